#pragma once

#include "Message.h"

// Query: whether the sensor is charging (any byte other than 0).
class GetIsCharging : public Message
{
    Q_OBJECT
public:
    explicit GetIsCharging(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotIsCharging(quint64 DeviceSerial, bool isCharging);
};
