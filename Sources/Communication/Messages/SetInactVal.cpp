/*
 * Composes the inactivity word as a four-byte payload, with no check of its bits.
 */
#include "SetInactVal.h"

SetInactVal::SetInactVal(quint64 DeviceSerial, quint32 inactVal)
    : Message(DeviceSerial)
    , inactVal(inactVal)
{
}

void SetInactVal::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetInactVal>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(inactVal, index);
}
