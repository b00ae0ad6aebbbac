<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="sk_SK">
<context>
    <name>Database</name>
    <message>
        <source>Nedostatok voľného miesta na disku.</source>
        <translation>Nicht genügend freier Speicherplatz auf dem Datenträger.</translation>
    </message>
</context>
</TS>
