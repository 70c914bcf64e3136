/*
 * Composes the idle time as a one-byte payload, so 255 is the largest value it carries.
 */
#include "SetIdleOffTime.h"

SetIdleOffTime::SetIdleOffTime(quint64 DeviceSerial, quint8 idleOffTime)
    : Message(DeviceSerial)
    , idleOffTime(idleOffTime)
{
}

void SetIdleOffTime::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetIdleOffTime>");
    payLoad.resize(1);
    int index = 0;
    composeUInt8(idleOffTime, index);
}
