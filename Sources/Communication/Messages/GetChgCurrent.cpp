/*
 * Asks for the charging current and emits the one-byte reply just as it was read.
 */
#include "GetChgCurrent.h"

#include "Log/LoggingCategories.h"

GetChgCurrent::GetChgCurrent(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetChgCurrent::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetChgCurrent>");
    responseToken = QByteArrayLiteral("<SndChgCurrent>");
    // One byte, matching parseUInt8 below and the signal's quint8; a wider value needs all three
    // changed together.
    expectedDataLength = 1;
}

bool GetChgCurrent::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint8 value = parseUInt8(data, index, &ok);
    if (!ok)
        return false;
    qCDebug(ovDevice) << "Got ChgCurrent: " << value;
    emit gotChargingCurrent(DeviceSerial, value);
    return true;
}
