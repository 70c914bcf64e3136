/*
 * Asks a newly connected link for its eight-byte serial number and keeps the answer in the message
 * itself.
 */
#include "GetSerial.h"

#include "Log/LoggingCategories.h"

GetSerial::GetSerial(QString Identifier)
    : Message(Identifier)
{
}

void GetSerial::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetSerial>");
    responseToken = QByteArrayLiteral("<SndSerial>");
    expectedDataLength = 8;
}

bool GetSerial::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint64 serial = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    // Stored before the base class emits messageDone, so that signal already carries the new
    // serial.
    DeviceSerial = serial;
    qCDebug(ovDevice) << "Got serialnumber: " << QString::number(serial, 16);
    return true;
}
