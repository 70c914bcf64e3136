#pragma once

#include "Message.h"

// Makes the sensor keep its current settings over power cycles. Acknowledged with "<OK>".
class StoreSettings : public Message
{
    Q_OBJECT
public:
    explicit StoreSettings(quint64 DeviceSerial);
    void BeforeComposeHook() override;
};
