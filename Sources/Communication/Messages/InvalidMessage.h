#pragma once

#include "Message.h"

// A command no sensor knows: the sensor is expected to refuse it with "<NOK>".
class InvalidMessage : public Message
{
    Q_OBJECT
public:
    explicit InvalidMessage(quint64 DeviceSerial);
    void BeforeComposeHook() override;
};
