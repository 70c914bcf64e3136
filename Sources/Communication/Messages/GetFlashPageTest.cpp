/*
 * Requests the flash page at the start address and checks its bytes against a counting pattern.
 */
#include "GetFlashPageTest.h"

#include "Communication/Flash/FlashLayout.h"

GetFlashPageTest::GetFlashPageTest(
    quint64 DeviceSerial, FlashAddress startAddress, FlashAddress stopAddress)
    : Message(DeviceSerial)
    , currentAddress(startAddress)
    , stopAddress(stopAddress)
{
    setRetryTime(3000);
}

void GetFlashPageTest::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetFlashPage>");
    responseToken = QByteArrayLiteral("<SndFlashPage>");
    expectedDataLength = FlashLayout::kPageSize;
    AddressToPayLoad(currentAddress);
}

bool GetFlashPageTest::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    for (int i = Start; i < End; ++i) {
        // The expected byte is the offset from Start cut to 8 bits: offset 255 expects 255, offset
        // 256 expects 0 again.
        if (quint8(data.at(i)) != quint8(i - Start))
            return false;
    }
    return true;
}
