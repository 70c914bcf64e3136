#pragma once

#include "Message.h"

// The sensor's idle switch-off time. Acknowledged with "<OK>".
class SetIdleOffTime : public Message
{
    Q_OBJECT
public:
    SetIdleOffTime(quint64 DeviceSerial, quint8 idleOffTime);
    void BeforeComposeHook() override;

private:
    quint8 idleOffTime;
};
