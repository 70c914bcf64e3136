#pragma once

#include "Datalayer/FlashAddress.h"
#include "Message.h"

// Erases a range of flash blocks on one sensor, both ends included, one "<DeleteBlock>" per
// block: after each "<OK>" it steps to the next block (block 4095 of unit 0 is followed by
// block 0 of unit 1) and queues itself again. A refusal or the last time-out stops the erase at
// that block; the blocks before it stay erased.
class DeleteFlashBlock : public Message
{
    Q_OBJECT
public:
    DeleteFlashBlock(quint64 DeviceSerial, FlashAddress startAddress, FlashAddress stopAddress);

    // Differences of the packed addresses (lun << 24 | block << 8 | page): the sending engine's
    // measure of open work.
    quint32 iterationsNeeded() override;
    quint32 iterationsLeft() override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;

    FlashAddress getCurrentAddress() const { return currentAddress; }

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
};
