<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk_SK" sourcelanguage="en_US">
<context>
    <name>QWizard</name>
    <message>
        <source>&amp;Next</source>
        <translation>Ď&amp;alej</translation>
    </message>
</context>
</TS>
