#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// A heart-rate belt that a sensor found in a Bluetooth LE scan.
struct BtleScanEntry
{
    QString address; // twelve upper-case hexadecimal digits
    QString connectionType; // "t2" or "t3"
    QString rssi; // signal strength in dBm, with its minus sign
    QString name;
};

// Reads the text of a pushed scan result. Each belt is an entry like
//   C4A8B1E2F301,t2 RSSI:-67 TYPE:CONN NAME:Belt A 0101
// and anything between and around entries is ignored. A NUL byte ends the text.
class BtleScanReader
{
public:
    static QVector<BtleScanEntry> readEntries(const QByteArray& text);
};
