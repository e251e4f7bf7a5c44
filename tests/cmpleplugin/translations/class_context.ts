<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>cmplePlugin</name>
    <message>
        <source>小于等于(D)</source>
        <translation>cmplePlugin: less or equal</translation>
    </message>
</context>
</TS>
