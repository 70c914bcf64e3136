#pragma once

#include "Message.h"

// Starts a Bluetooth LE scan on the sensor; the belts it finds arrive later in a pushed
// "<PushBtleScan>" frame for a listener. Acknowledged with "<OK>".
class StartBtleScan : public Message
{
    Q_OBJECT
public:
    explicit StartBtleScan(quint64 DeviceSerial);
    void BeforeComposeHook() override;
};
