/*
 * Asks which links of the sensor are live and emits the one-byte reply undecoded, so the receiver
 * tests the bits; a reply that cannot be parsed returns false without a signal.
 */
#include "GetConnectedInterfaces.h"

GetConnectedInterfaces::GetConnectedInterfaces(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetConnectedInterfaces::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetConnected>");
    responseToken = QByteArrayLiteral("<SndConnected>");
    expectedDataLength = 1;
}

bool GetConnectedInterfaces::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint8 value = parseUInt8(data, index, &ok);
    if (!ok)
        return false;
    emit gotConnectedInterfaces(DeviceSerial, value);
    return true;
}
