#pragma once

#include "Message.h"

// Planned start of a recording on the sensor's clock (seconds since 1970-01-01 UTC). Acknowledged
// with "<OK>".
class SetRecStart : public Message
{
    Q_OBJECT
public:
    SetRecStart(quint64 DeviceSerial, quint32 unixStartTime);
    void BeforeComposeHook() override;

private:
    quint32 unixStartTime;
};
