/*
 * Composes the planned stop time as four bytes; the token says RecEnd, not RecStop.
 */
#include "SetRecStop.h"

SetRecStop::SetRecStop(quint64 DeviceSerial, quint32 unixStopTime)
    : Message(DeviceSerial)
    , unixStopTime(unixStopTime)
{
}

void SetRecStop::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetRecEnd>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(unixStopTime, index);
}
