/*
 * Composes the clock time fixed at construction; a later send does not refresh it.
 */
#include "SetTime.h"

SetTime::SetTime(quint64 DeviceSerial, quint32 unixTime)
    : Message(DeviceSerial)
    , unixTime(unixTime)
{
}

void SetTime::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetTime>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(unixTime, index);
}
