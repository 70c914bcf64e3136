/*
 * Composes the belt's address as an eight-byte payload, the full 64-bit value handed to the
 * constructor.
 */
#include "SetBtleAddress.h"

SetBtleAddress::SetBtleAddress(quint64 DeviceSerial, quint64 btleAddress)
    : Message(DeviceSerial)
    , btleAddress(btleAddress)
{
}

void SetBtleAddress::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetBtleAddr>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(btleAddress, index);
}
