/*
 * Fills two tables in flash by looking for the first entry that is still all 0xFF and programming
 * the new record there. A measurement entry is written in two steps: openMeasurement() hands out a
 * slot number, and closeMeasurement() needs that number later to complete the entry. No position
 * is cached between calls, so the flash contents alone decide which slot comes next.
 */
#include "StandinTables.h"

#include "StandinProtocol.h"
#include "StandinRecords.h"

namespace Standin {

// Slot 105 at 102 entries a page lies on page 1; the callers use the remainder, 3, for the byte
// offset, 3 * 20 = 60.
FlashAddress StandinTables::slotPage(FlashAddress first, int slot, int entriesPerPage)
{
    return FlashAddress(first.lun, first.block, quint8(slot / entriesPerPage));
}

int StandinTables::freeSlot(FlashAddress first, int entrySize, int entriesPerPage) const
{
    const QByteArray erased(entrySize, char(0xFF));
    for (int page = 0; page < FlashAddress::kPages; ++page) {
        const FlashAddress address(first.lun, first.block, quint8(page));
        // On an erased page the first slot is free, so the page need not be read.
        if (m_flash->isErased(address))
            return page * entriesPerPage;
        const QByteArray bytes = m_flash->readPage(address);
        for (int i = 0; i < entriesPerPage; ++i) {
            if (bytes.mid(i * entrySize, entrySize) == erased)
                return page * entriesPerPage + i;
        }
    }
    return -1;
}

int StandinTables::openMeasurement(quint64 measurementId, FlashAddress start, bool damage)
{
    const int slot = freeSlot(kMatStart, kMatEntrySize, kMatEntriesPerPage);
    if (slot < 0)
        return -1;
    QByteArray bytes = encodeMatStart(measurementId, start.packed());
    if (damage)
        spoilCrc(bytes, bytes.size() - 2);
    m_flash->program(slotPage(kMatStart, slot, kMatEntriesPerPage),
        (slot % kMatEntriesPerPage) * kMatEntrySize, bytes);
    return slot;
}

void StandinTables::closeMeasurement(int slot, FlashAddress stop, bool damage)
{
    // The -1 of a full table may be passed in and writes nothing.
    if (slot < 0)
        return;
    QByteArray bytes = encodeMatStop(stop.packed());
    if (damage)
        spoilCrc(bytes, bytes.size() - 2);
    // The stop part starts 14 bytes into the entry opened earlier: for slot 105, byte 74 of page
    // 1.
    m_flash->program(slotPage(kMatStart, slot, kMatEntriesPerPage),
        (slot % kMatEntriesPerPage) * kMatEntrySize + 14, bytes);
}

bool StandinTables::appendEvent(quint32 time, quint16 eventId, quint16 argument, bool damage)
{
    const int slot = freeSlot(kEventLogStart, kEventEntrySize, kEventEntriesPerPage);
    if (slot < 0)
        return false;
    QByteArray bytes = encodeEvent(time, eventId, argument);
    if (damage)
        spoilCrc(bytes, bytes.size() - 2);
    m_flash->program(slotPage(kEventLogStart, slot, kEventEntriesPerPage),
        (slot % kEventEntriesPerPage) * kEventEntrySize, bytes);
    return true;
}

} // namespace Standin
