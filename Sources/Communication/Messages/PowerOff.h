#pragma once

#include "Message.h"

// Switches the sensor off. Acknowledged with "<OK>".
class PowerOff : public Message
{
    Q_OBJECT
public:
    explicit PowerOff(quint64 DeviceSerial);
    void BeforeComposeHook() override;
};
