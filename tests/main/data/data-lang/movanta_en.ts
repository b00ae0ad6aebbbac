<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="sk_SK">
<context>
    <name>Database</name>
    <message>
        <source>Nedostatok voľného miesta na disku.</source>
        <translation>Not enough free space on the disk.</translation>
    </message>
</context>
</TS>
