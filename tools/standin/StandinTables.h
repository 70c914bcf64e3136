#pragma once

#include "StandinFlash.h"

namespace Standin {

// The two tables the sensor keeps in fixed flash blocks: the measurement table in block (0, 1)
// (20-byte entries, 102 a page) and the event log in block (0, 2) (10-byte entries, 204 a page).
// New entries go into the first slot that is still erased.
class StandinTables
{
public:
    explicit StandinTables(StandinFlash* flash)
        : m_flash(flash)
    {
    }

    // Writes the start part of a new table entry; returns its slot, -1 when the table is full.
    int openMeasurement(quint64 measurementId, FlashAddress start, bool damage);
    // Writes the stop part of the entry in `slot`.
    void closeMeasurement(int slot, FlashAddress stop, bool damage);
    // False when the log is full.
    bool appendEvent(quint32 time, quint16 eventId, quint16 argument, bool damage);

private:
    int freeSlot(FlashAddress first, int entrySize, int entriesPerPage) const;
    static FlashAddress slotPage(FlashAddress first, int slot, int entriesPerPage);

    StandinFlash* m_flash;
};

} // namespace Standin
