/*
 * Asks for the firmware revision and emits it as text.
 */
#include "GetFirmware.h"

GetFirmware::GetFirmware(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetFirmware::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetFirmware>");
    responseToken = QByteArrayLiteral("<SndFirmware>");
    // Twelve digits and four letters, one byte each, make 16; parseFirmware turns them into the
    // string.
    expectedDataLength = 16;
}

bool GetFirmware::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const QString value = parseFirmware(data, index, &ok);
    if (!ok)
        return false;
    emit gotFirmwareRevision(DeviceSerial, value);
    return true;
}
