/*
 * Asks a sensor for its one-byte charging flag and passes the answer on as a bool signal.
 */
#include "GetIsCharging.h"

#include "Log/LoggingCategories.h"

GetIsCharging::GetIsCharging(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetIsCharging::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetIsCharging>");
    responseToken = QByteArrayLiteral("<SndIsCharging>");
    // A reply with any other data length fails the message before tryToParseResponseData is
    // reached.
    expectedDataLength = 1;
}

bool GetIsCharging::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint8 value = parseUInt8(data, index, &ok);
    if (!ok)
        return false;
    qCDebug(ovDevice) << "Got IsCharging: " << value;
    emit gotIsCharging(DeviceSerial, value != 0);
    return true;
}
