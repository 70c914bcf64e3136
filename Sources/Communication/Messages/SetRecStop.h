#pragma once

#include "Message.h"

// Planned stop of a recording on the sensor's clock (seconds since 1970-01-01 UTC). Acknowledged
// with "<OK>".
class SetRecStop : public Message
{
    Q_OBJECT
public:
    SetRecStop(quint64 DeviceSerial, quint32 unixStopTime);
    void BeforeComposeHook() override;

private:
    quint32 unixStopTime;
};
