/*
 * Asks a sensor for a four-byte flash address and emits it still packed in one number.
 */
#include "GetLastAddress.h"

GetLastAddress::GetLastAddress(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetLastAddress::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetLastAddr>");
    responseToken = QByteArrayLiteral("<SndLastAddr>");
    expectedDataLength = 4;
}

bool GetLastAddress::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    // The first byte is the highest: 01 00 02 03 gives 0x01000203, unit 1, block 2, page 3.
    const quint32 value = parseUInt32(data, index, &ok);
    if (!ok)
        return false;
    emit gotLastAdress(DeviceSerial, value);
    return true;
}
