<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QObject</name>
    <message>
        <source>大于等于(D)</source>
        <translation>Greater or equal (D)</translation>
    </message>
</context>
</TS>
