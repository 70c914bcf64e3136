#pragma once

#include <QtGlobal>

// One page of a sensor's flash memory: logical unit, block and page. The flash has 2 logical
// units of 4096 blocks of 64 pages. The packed form holds the logical unit in bits 24 to 31, the
// block in bits 8 to 23 and the page in bits 0 to 7, so packed valid addresses compare in flash
// order.
class FlashAddress
{
public:
    // Exclusive upper bounds.
    static constexpr quint8 kMaxLun = 2;
    static constexpr quint16 kMaxBlock = 4096;
    static constexpr quint8 kMaxPage = 64;
    static constexpr quint32 kPagesPerLun = quint32(kMaxBlock) * kMaxPage;

    FlashAddress(quint8 lun, quint16 block, quint8 page);
    explicit FlashAddress(quint32 packed);

    // Stores the address when it is in range; otherwise (0, 0, 0) and not valid.
    void InitAddress(quint8 lun, quint16 block, quint8 page);

    bool isValid() const { return valid; }
    quint8 getLun() const { return lun; }
    quint16 getBlock() const { return block; }
    quint8 getPage() const { return page; }
    quint32 toQuint32() const;

    // Steps forward; the last page of the flash wraps to the first. An invalid address counts
    // forward from (0, 0, 0) and stays marked invalid.
    void incrementAddressByOnePage();
    void incrementAddressByPage(int n);
    void incrementAddressByOneBlock();

    // Pages between the two addresses, whichever is asked.
    quint32 pagesTo(FlashAddress other) const;

private:
    void nextLun();

    quint8 lun = 0;
    quint16 block = 0;
    quint8 page = 0;
    bool valid = false;
};
