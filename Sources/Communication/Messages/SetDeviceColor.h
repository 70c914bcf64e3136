#pragma once

#include "Message.h"

// The sensor's LED colour, given as 0xRRGGBB; the highest byte of `color` is not sent.
class SetDeviceColor : public Message
{
    Q_OBJECT
public:
    SetDeviceColor(quint64 DeviceSerial, quint32 color);
    void BeforeComposeHook() override;

private:
    quint32 color;
};
