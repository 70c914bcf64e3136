#pragma once

#include <QtGlobal>

namespace Standin {

// A page of the sensor's flash: logical unit 0..1, block 0..4095, page 0..63.
// On the wire it is packed as lun << 24 | block << 8 | page, or sent as u8 lun, u16 block, u8 page.
struct FlashAddress
{
    static constexpr int kLuns = 2;
    static constexpr int kBlocks = 4096;
    static constexpr int kPages = 64;
    static constexpr quint32 kPageCount = quint32(kLuns) * kBlocks * kPages;

    quint8 lun = 0;
    quint16 block = 0;
    quint8 page = 0;

    constexpr FlashAddress() = default;
    constexpr FlashAddress(quint8 l, quint16 b, quint8 p)
        : lun(l)
        , block(b)
        , page(p)
    {
    }

    constexpr bool isValid() const { return lun < kLuns && block < kBlocks && page < kPages; }
    constexpr quint32 packed() const { return quint32(lun) << 24 | quint32(block) << 8 | page; }
    static constexpr FlashAddress fromPacked(quint32 v)
    {
        return FlashAddress(quint8(v >> 24), quint16(v >> 8), quint8(v));
    }
    static constexpr bool packedIsValid(quint32 v)
    {
        return (v >> 24) < kLuns && ((v >> 8) & 0xFFFF) < kBlocks && (v & 0xFF) < kPages;
    }

    // Position of the page counted from (0, 0, 0); the flash is one run of pages.
    constexpr quint32 linear() const { return (quint32(lun) * kBlocks + block) * kPages + page; }
    static constexpr FlashAddress fromLinear(quint32 n)
    {
        return FlashAddress(quint8(n / (quint32(kBlocks) * kPages)),
            quint16((n / kPages) % kBlocks), quint8(n % kPages));
    }
    static constexpr FlashAddress last()
    {
        return FlashAddress(kLuns - 1, kBlocks - 1, kPages - 1);
    }

    constexpr bool operator==(const FlashAddress& o) const { return packed() == o.packed(); }
    constexpr bool operator!=(const FlashAddress& o) const { return packed() != o.packed(); }
};

// Fixed places of the flash layout.
constexpr FlashAddress kMatStart(0, 1, 0);
constexpr FlashAddress kEventLogStart(0, 2, 0);
constexpr FlashAddress kFirstRecordingPage(0, 3, 0);

} // namespace Standin
