#pragma once

#include "Message.h"

// Query: bluetooth LE address of the heart-rate belt the sensor is paired with.
class GetBtleAddress : public Message
{
    Q_OBJECT
public:
    explicit GetBtleAddress(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotBtleAddress(quint64 DeviceSerial, quint64 btleAddress);
};
