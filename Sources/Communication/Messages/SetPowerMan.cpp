/*
 * Composes the chosen power manager as a two-byte payload.
 */
#include "SetPowerMan.h"

// Delegates with serial 0, so both members still hold defined values.
SetPowerMan::SetPowerMan()
    : SetPowerMan(0, DEFAULT_POWER_MANAGER)
{
}

SetPowerMan::SetPowerMan(quint64 DeviceSerial, PowerManagers powerManagerToSet)
    : Message(DeviceSerial)
    , PowerManToSet(powerManagerToSet)
{
}

void SetPowerMan::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetPowerMan>");
    payLoad.resize(2);
    int index = 0;
    composeUInt16(quint16(PowerManToSet), index);
}
