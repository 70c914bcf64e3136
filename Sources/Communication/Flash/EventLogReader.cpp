/*
 * Walks a log page in fixed steps and collects the entries that hold a real event, in page order.
 */
#include "EventLogReader.h"

#include "FlashLayout.h"
#include "RecordBytes.h"

namespace {

bool uniform(const char* p, int length, char value)
{
    for (int i = 0; i < length; ++i) {
        if (p[i] != value)
            return false;
    }
    return true;
}

} // namespace

QVector<EventLogEntry> EventLogReader::readPage(const QByteArray& data, int start, int end)
{
    QVector<EventLogEntry> entries;
    end = qMin(end, data.size());
    constexpr int size = FlashLayout::kEventLogEntrySize;
    // Only whole entries are read: from 0 to 2048 the last starts at 2030, and the 8 bytes after
    // it are left over.
    for (int at = qMax(start, 0); at + size <= end; at += size) {
        const char* p = data.constData() + at;
        if (uniform(p, size, char(0x00)) || uniform(p, size, char(0xFF)))
            continue;
        // The CRC covers the 8 bytes of time, id and argument and fills the last two.
        if (!RecordBytes::crcHolds(p, 8))
            continue;
        EventLogEntry entry;
        entry.rtcTime = quint32(RecordBytes::readBigEndian(p, 4));
        entry.eventId = quint16(RecordBytes::readBigEndian(p + 4, 2));
        entry.eventArgument = quint16(RecordBytes::readBigEndian(p + 6, 2));
        entries.append(entry);
    }
    return entries;
}
