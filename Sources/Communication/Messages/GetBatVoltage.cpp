/*
 * Asks for the battery voltage and emits the two-byte reply as one unsigned number.
 */
#include "GetBatVoltage.h"

#include "Log/LoggingCategories.h"

GetBatVoltage::GetBatVoltage(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetBatVoltage::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetBatVoltage>");
    responseToken = QByteArrayLiteral("<SndBatVoltage>");
    expectedDataLength = 2;
}

bool GetBatVoltage::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint16 value = parseUInt16(data, index, &ok);
    // A failed parse returns before the signal, so a receiver is not handed a value that was not
    // read.
    if (!ok)
        return false;
    qCDebug(ovDevice) << "Got BatVoltage: " << value;
    emit gotBatVoltage(DeviceSerial, value);
    return true;
}
