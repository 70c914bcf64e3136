/*
 * Composes the LED colour as four bytes, the first one zero.
 */
#include "SetDeviceColor.h"

SetDeviceColor::SetDeviceColor(quint64 DeviceSerial, quint32 color)
    : Message(DeviceSerial)
    , color(color)
{
}

void SetDeviceColor::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetDeviceColor>");
    payLoad.resize(4);
    int index = 0;
    // For 0xFF8040 the bytes are 00, FF, 80, 40.
    composeUInt8(0, index);
    composeUInt8(quint8(color >> 16), index);
    composeUInt8(quint8(color >> 8), index);
    composeUInt8(quint8(color), index);
}
