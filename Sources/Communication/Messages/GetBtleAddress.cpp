/*
 * Asks for the paired belt's address and emits the eight-byte reply as one 64-bit number.
 */
#include "GetBtleAddress.h"

#include "Log/LoggingCategories.h"

GetBtleAddress::GetBtleAddress(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetBtleAddress::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetBtleAddr>");
    responseToken = QByteArrayLiteral("<SndBtleAddr>");
    expectedDataLength = 8;
}

bool GetBtleAddress::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    // Logged in decimal, while GetBtAddress logs in hex: convert one before comparing the two in a
    // log.
    qCDebug(ovDevice) << "Got Btle Address: " << value;
    emit gotBtleAddress(DeviceSerial, value);
    return true;
}
