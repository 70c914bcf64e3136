/*
 * Asks for the sensor's Bluetooth address and emits the eight-byte reply as one 64-bit number.
 */
#include "GetBtAddress.h"

#include "Log/LoggingCategories.h"

GetBtAddress::GetBtAddress(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetBtAddress::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetBtAddr>");
    responseToken = QByteArrayLiteral("<SndBtAddr>");
    expectedDataLength = 8;
}

bool GetBtAddress::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    // Base 16 is for the log only; the signal carries the plain number, and formatting is left to
    // its receiver.
    qCDebug(ovDevice) << "Got bt address: " << QString::number(value, 16);
    emit gotBtAddress(DeviceSerial, value);
    return true;
}
