/*
 * Asks for the radio's network id and emits the eight-byte reply as one 64-bit number.
 */
#include "GetDecaNID.h"

#include "Log/LoggingCategories.h"

GetDecaNID::GetDecaNID(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetDecaNID::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetDecaNID>");
    responseToken = QByteArrayLiteral("<SndDecaNID>");
    // Eight bytes, as parseUInt64 reads below; the length and the parse call must be changed
    // together.
    expectedDataLength = 8;
}

bool GetDecaNID::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    qCDebug(ovDevice) << "Got GetDecaNID  " << value;
    emit gotDecaNID(DeviceSerial, value);
    return true;
}
