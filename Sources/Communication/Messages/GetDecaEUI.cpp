/*
 * Asks for the radio's EUI and emits the eight-byte reply as one 64-bit number.
 */
#include "GetDecaEUI.h"

#include "Log/LoggingCategories.h"

GetDecaEUI::GetDecaEUI(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetDecaEUI::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetDecaEUI>");
    responseToken = QByteArrayLiteral("<SndDecaEUI>");
    expectedDataLength = 8;
}

bool GetDecaEUI::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    // On a failed parse the signal is left out and false tells the caller that the reply was not
    // usable.
    if (!ok)
        return false;
    qCDebug(ovDevice) << "Got GetDecaEUI  " << value;
    emit gotDecaEUI(DeviceSerial, value);
    return true;
}
