#pragma once

#include "Datalayer/FlashAddress.h"

// Where a sensor keeps what the host reads from its flash, and the sizes of its records. A page
// holds 2048 bytes; the measurement table fills block (0, 1), the event log block (0, 2), and the
// recordings follow from block (0, 3) on. Every record carries CRC-16/ARC checksums (high byte
// first, right after the bytes they cover), and erased flash reads 0xFF.
namespace FlashLayout {

constexpr int kPageSize = 2048;

constexpr int kMeasurementTableEntrySize = 20;
constexpr int kEventLogEntrySize = 10;

// A page request asks for at most this many pages; each comes back in a reply of its own.
constexpr int kPagesAtOnce = 40;

inline FlashAddress measurementTableStart()
{
    return FlashAddress(0, 1, 0);
}
// The table reader goes on at most up to this page (the first page of the event log).
inline FlashAddress measurementTableStop()
{
    return FlashAddress(0, 2, 0);
}
inline FlashAddress eventLogStart()
{
    return FlashAddress(0, 2, 0);
}
inline FlashAddress eventLogStop()
{
    return FlashAddress(0, 3, 0);
}
// The last page of the flash; the measurement table names it as the stop of a recording that
// has not been closed.
inline FlashAddress lastAddress()
{
    return FlashAddress(
        FlashAddress::kMaxLun - 1, FlashAddress::kMaxBlock - 1, FlashAddress::kMaxPage - 1);
}

// The page's place in the whole flash counting from the first page of LUN 0 (0 for (0, 0, 0)),
// from any packed address: 64 bits, since an address out of range (a reply of another firmware,
// a damaged reply) would overflow 32.
inline qint64 pageIndex(quint32 packed)
{
    const qint64 lun = (packed >> 24) & 0xFF;
    const qint64 block = (packed >> 8) & 0xFFFF;
    const qint64 page = packed & 0xFF;
    return lun * FlashAddress::kPagesPerLun + block * FlashAddress::kMaxPage + page;
}

// The absolute page number the upload's progress counts in: every part counted from one.
inline quint32 absolutePageNumber(const FlashAddress& address)
{
    return quint32(pageIndex(address.toQuint32()))
        + FlashAddress::kPagesPerLun + FlashAddress::kMaxPage + 1;
}

// Whether a packed address names a page of the flash.
inline bool isInFlash(quint32 packed)
{
    return (packed >> 24) < FlashAddress::kMaxLun
        && ((packed >> 8) & 0xFFFF) < FlashAddress::kMaxBlock
        && (packed & 0xFF) < FlashAddress::kMaxPage;
}

} // namespace FlashLayout
