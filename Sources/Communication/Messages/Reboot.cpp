/*
 * Composes a restart command whose two-byte payload holds the low 16 bits of the code.
 */
#include "Reboot.h"

Reboot::Reboot(quint64 DeviceSerial, int RebootCodeToSet)
    : Message(DeviceSerial)
    , RebootCode(RebootCodeToSet)
{
}

void Reboot::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<Reboot>");
    payLoad.resize(2);
    int index = 0;
    composeUInt16(quint16(RebootCode), index);
}
