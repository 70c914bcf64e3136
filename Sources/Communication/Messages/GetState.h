#pragma once

#include "Message.h"

#include "Datalayer/OrvaniteDevice.h"

// Query: the device state as the sensor reports it, passed on without a range check.
class GetState : public Message
{
    Q_OBJECT
public:
    explicit GetState(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    // STATE_INIT 0 to STATE_NOT_CONNECTED 7, or whatever other number the sensor sent.
    void gotDeviceState(quint64 DeviceSerial, OrvaniteDevice::DeviceState state);
};
