#pragma once

#include "Datalayer/FlashAddress.h"
#include "Message.h"

// Reads one flash page while the sensor's communication-test feature is on, which makes every
// page read as the pattern 0, 1, ..., 255, 0, 1, ...: the self-tests measure a link with it. A
// page that breaks the pattern fails the message.
class GetFlashPageTest : public Message
{
    Q_OBJECT
public:
    GetFlashPageTest(quint64 DeviceSerial, FlashAddress startAddress, FlashAddress stopAddress);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

private:
    FlashAddress currentAddress;
    FlashAddress stopAddress;
};
