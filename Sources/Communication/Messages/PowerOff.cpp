/*
 * Composes the power-off command, which is its token with an empty payload.
 */
#include "PowerOff.h"

PowerOff::PowerOff(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void PowerOff::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<PowerOff>");
    payLoad.clear();
}
