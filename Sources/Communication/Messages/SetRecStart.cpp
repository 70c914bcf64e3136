/*
 * Composes the planned start time as a four-byte payload of unsigned seconds, sent as the caller
 * gave it.
 */
#include "SetRecStart.h"

SetRecStart::SetRecStart(quint64 DeviceSerial, quint32 unixStartTime)
    : Message(DeviceSerial)
    , unixStartTime(unixStartTime)
{
}

void SetRecStart::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetRecStart>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(unixStartTime, index);
}
