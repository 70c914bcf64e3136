#pragma once

#include <QByteArray>
#include <QVector>

// One entry of a sensor's event log.
struct EventLogEntry
{
    quint32 rtcTime = 0; // the sensor's clock
    quint16 eventId = 0; // an EventIDs value
    quint16 eventArgument = 0;
};

// Reads the event log, 10-byte entries at 0, 10, ..., 2030 of each log page: u32 time, u16 event
// id, u16 argument, CRC over these 8 bytes. An entry whose CRC fails is skipped, and so is an
// entry of only 0x00 or only 0xFF bytes: all zeros pass the CRC (the CRC of zeros is zero), but
// they are cleared or erased flash, not an event.
class EventLogReader
{
public:
    static QVector<EventLogEntry> readPage(const QByteArray& data, int start, int end);
};
