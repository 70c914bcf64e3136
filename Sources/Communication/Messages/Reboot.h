#pragma once

#include "Message.h"

// Restarts the sensor into its firmware or its boot loader (a RebootCodes value). Acknowledged with
// "<OK>".
class Reboot : public Message
{
    Q_OBJECT
public:
    Reboot(quint64 DeviceSerial, int RebootCodeToSet);
    void BeforeComposeHook() override;

private:
    int RebootCode;
};
