/*
 * Decodes measurement table entries and sorts them into complete, open or outside the flash,
 * dropping those without a usable id or start.
 */
#include "MeasurementTableReader.h"

#include "FlashLayout.h"
#include "RecordBytes.h"

QVector<MeasurementTableEntry> MeasurementTableReader::readPage(
    const QByteArray& data, int start, int end)
{
    QVector<MeasurementTableEntry> entries;
    end = qMin(end, data.size());
    constexpr int size = FlashLayout::kMeasurementTableEntrySize;
    for (int at = qMax(start, 0); at + size <= end; at += size) {
        MeasurementTableEntry entry;
        entry.measurementId = RecordBytes::readBigEndian(data, at, 8);
        entry.startAddress = quint32(RecordBytes::readBigEndian(data, at + 8, 4));
        // The stop address is at 14 because the first CRC takes bytes 12 and 13; its own CRC
        // follows at 18.
        entry.stopAddress = quint32(RecordBytes::readBigEndian(data, at + 14, 4));
        entry.endOffset = at + size - start;
        // Zero bytes pass the CRC, so a cleared entry has to be caught by its zero fields.
        if (!RecordBytes::crcHolds(data, at, 12) || entry.startAddress == 0
            || entry.measurementId == 0)
            continue;
        if (RecordBytes::crcHolds(data, at + 14, 4)) {
            if (entry.stopAddress == 0)
                continue;
            entry.status = MeasurementTableEntry::Complete;
        } else {
            entry.status = MeasurementTableEntry::Open;
            entry.stopAddress = FlashLayout::lastAddress().toQuint32();
        }
        // Packed addresses order by LUN, block, then page, so comparing them as numbers finds a
        // stop before its start. Such entries are still returned, marked.
        if (!FlashLayout::isInFlash(entry.startAddress)
            || !FlashLayout::isInFlash(entry.stopAddress) || entry.stopAddress < entry.startAddress)
            entry.status = MeasurementTableEntry::OutsideFlash;
        entries.append(entry);
    }
    return entries;
}
