/*
 * Asks for the sensor's feature bits and emits the eight-byte reply as one 64-bit number.
 */
#include "GetFeatures.h"

#include "Log/LoggingCategories.h"

GetFeatures::GetFeatures(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetFeatures::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetFeatures>");
    responseToken = QByteArrayLiteral("<SndFeatures>");
    expectedDataLength = 8;
}

bool GetFeatures::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    qCDebug(ovDevice) << "Got GetFeatures  " << value;
    // The bits go out as they came; testing single features is left to the receiver, so new bits
    // need no change here.
    emit gotDeviceFeatures(DeviceSerial, value);
    return true;
}
