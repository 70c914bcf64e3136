#pragma once

#include "Message.h"

// Bluetooth LE address of the heart-rate belt the sensor pairs with. Acknowledged with "<OK>".
class SetBtleAddress : public Message
{
    Q_OBJECT
public:
    SetBtleAddress(quint64 DeviceSerial, quint64 btleAddress);
    void BeforeComposeHook() override;

private:
    quint64 btleAddress;
};
