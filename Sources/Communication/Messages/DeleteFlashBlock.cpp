#include "DeleteFlashBlock.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

DeleteFlashBlock::DeleteFlashBlock(
    quint64 DeviceSerial, FlashAddress startAddress, FlashAddress stopAddress)
    : Message(DeviceSerial)
    , currentAddress(startAddress)
    , startAddress(startAddress)
    , stopAddress(stopAddress)
{
    CommandToken = QByteArrayLiteral("<DeleteBlock>");
}

quint32 DeleteFlashBlock::iterationsNeeded()
{
    return stopAddress.toQuint32() - startAddress.toQuint32();
}

quint32 DeleteFlashBlock::iterationsLeft()
{
    return stopAddress.toQuint32() - currentAddress.toQuint32();
}

void DeleteFlashBlock::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<DeleteBlock>");
    responseToken = QByteArrayLiteral("<OK>");
    expectedDataLength = 0;
    AddressToPayLoad(currentAddress);
}

void DeleteFlashBlock::successfullyParsedHook()
{
    qCDebug(ovDevice).nospace() << " Deleted flash lun / block: " << currentAddress.getLun() << "/"
                       << currentAddress.getBlock();
    // Blocks compare by their packed addresses with the page left out, so a stop address
    // whose page part is not that of the start still ends the range at its block.
    const quint32 current = currentAddress.toQuint32() >> 8;
    const quint32 stop = stopAddress.toQuint32() >> 8;
    if (current < stop) {
        currentAddress.incrementAddressByOneBlock();
        doReschedule = true;
        isDone = false;
    } else {
        doReschedule = false;
        isDone = true;
    }
}
