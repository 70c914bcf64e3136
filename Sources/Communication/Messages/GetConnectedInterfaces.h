#pragma once

#include "Message.h"

// Query: the sensor's live links as bits: bit 0 USB, bit 1 Bluetooth.
class GetConnectedInterfaces : public Message
{
    Q_OBJECT
public:
    explicit GetConnectedInterfaces(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotConnectedInterfaces(quint64 DeviceSerial, quint8 connectedInterfaces);
};
