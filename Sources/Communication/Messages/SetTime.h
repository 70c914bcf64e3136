#pragma once

#include "Message.h"

// Sets the sensor's clock, in seconds since 1970-01-01 UTC, taken when the command is made.
// Acknowledged with "<OK>".
class SetTime : public Message
{
    Q_OBJECT
public:
    SetTime(quint64 DeviceSerial, quint32 unixTime);
    void BeforeComposeHook() override;

private:
    quint32 unixTime;
};
