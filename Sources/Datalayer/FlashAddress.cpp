#include "FlashAddress.h"

#include "Log/LoggingCategories.h"

FlashAddress::FlashAddress(quint8 lun, quint16 block, quint8 page)
{
    InitAddress(lun, block, page);
}

FlashAddress::FlashAddress(quint32 packed)
{
    InitAddress(quint8(packed >> 24), quint16(packed >> 8), quint8(packed));
}

void FlashAddress::InitAddress(quint8 lun, quint16 block, quint8 page)
{
    if (block < kMaxBlock && page < kMaxPage && lun < kMaxLun) {
        this->lun = lun;
        this->block = block;
        this->page = page;
        valid = true;
        return;
    }
    this->lun = 0;
    this->block = 0;
    this->page = 0;
    valid = false;
    qCDebug(ovData).nospace() << "Tried to initalize FlashAddress from invalid address "
                                 "(lun,block,page): "
                              << lun << "," << block << "," << page;
}

quint32 FlashAddress::toQuint32() const
{
    return (quint32(lun) << 24) | (quint32(block) << 8) | quint32(page);
}

void FlashAddress::nextLun()
{
    if (lun == 0) {
        lun = 1;
        return;
    }
    lun = 0;
    qCDebug(ovData) << "Flash address overflow.";
}

void FlashAddress::incrementAddressByOnePage()
{
    if (page + 1 < kMaxPage) {
        ++page;
        return;
    }
    page = 0;
    if (block + 1 < kMaxBlock) {
        ++block;
        return;
    }
    block = 0;
    nextLun();
}

void FlashAddress::incrementAddressByPage(int n)
{
    for (int i = 0; i < n; ++i)
        incrementAddressByOnePage();
}

void FlashAddress::incrementAddressByOneBlock()
{
    if (block + 1 < kMaxBlock) {
        ++block;
        return;
    }
    block = 0;
    nextLun();
}

quint32 FlashAddress::pagesTo(FlashAddress other) const
{
    const bool otherIsUpper = other.toQuint32() >= toQuint32();
    const FlashAddress& upper = otherIsUpper ? other : *this;
    const FlashAddress& lower = otherIsUpper ? *this : other;
    // Unsigned arithmetic: a smaller block or page of the upper address borrows from the
    // larger unit, which gives the difference of the linear page numbers.
    return (quint32(upper.lun) - lower.lun) * kPagesPerLun
        + (quint32(upper.block) - lower.block) * kMaxPage + (quint32(upper.page) - lower.page);
}
