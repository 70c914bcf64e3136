#pragma once

#include <QByteArray>
#include <QVector>

// One entry of a sensor's measurement table: a recording and the pages it occupies.
struct MeasurementTableEntry
{
    enum Status {
        Complete, // closed recording: start and stop as written
        Open, // still running (stop part erased or damaged): stop is the last flash page
        OutsideFlash // addresses that are not pages of the flash, or a stop before the start
    };

    quint64 measurementId = 0;
    quint32 startAddress = 0; // packed address of the header page
    quint32 stopAddress = 0; // packed address of the last page
    Status status = Complete;
    int endOffset = 0; // end of the entry within its page (20 for the first)
};

// Reads the measurement table, 20-byte entries at 0, 20, ..., 2020 of each table page:
//   u64 measurement id, u32 start address, CRC over these 12 bytes,
//   u32 stop address, CRC over these 4 bytes (written when the recording ends).
// An entry with a damaged start part, id 0 or start 0 is no entry; a closed entry with stop 0
// neither. The addresses drive page uploads, so they are checked against the flash before
// anything uses them: entries with addresses outside the flash come back marked OutsideFlash.
class MeasurementTableReader
{
public:
    static QVector<MeasurementTableEntry> readPage(const QByteArray& data, int start, int end);
};
