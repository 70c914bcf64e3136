<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Measurement</source>
        <translation>Messung</translation>
    </message>
    <message>
        <source>Unknown Track (ID=</source>
        <translation>Unbekannte Spur (ID=</translation>
    </message>
    <message>
        <source>Pressure</source>
        <translation>Druck</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>Altitude</source>
        <translation>Höhe</translation>
    </message>
    <message>
        <source>Pressure Median</source>
        <translation>Druck Median</translation>
    </message>
    <message>
        <source>Pressure Filt</source>
        <translation>Druck gefiltert</translation>
    </message>
    <message>
        <source>Battery Voltage</source>
        <translation>Batteriespannung</translation>
    </message>
    <message>
        <source>Charging State</source>
        <translation>Ladezustand</translation>
    </message>
    <message>
        <source>Battery Charge Current</source>
        <translation>Ladestrom</translation>
    </message>
    <message>
        <source>Inactivity</source>
        <translation>Inaktivität</translation>
    </message>
    <message>
        <source>Low Activity</source>
        <translation>Geringe Aktivität</translation>
    </message>
    <message>
        <source>Walking</source>
        <translation>Gehen</translation>
    </message>
    <message>
        <source>March With Backpack</source>
        <translation>Marsch mit Rucksack</translation>
    </message>
    <message>
        <source>Material Handling</source>
        <translation>Materialtransport</translation>
    </message>
    <message>
        <source>Moderate Activity</source>
        <translation>Mäßige Aktivität</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Laufen</translation>
    </message>
    <message>
        <source>Sport</source>
        <translation>Sport</translation>
    </message>
    <message>
        <source>Intense Activity</source>
        <translation>Intensive Aktivität</translation>
    </message>
</context>
</TS>
