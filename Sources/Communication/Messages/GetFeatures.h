/*
 * Declares a request for a 64-bit set of flags, passed on whole by signal with the serial of the
 * sensor.
 */
#pragma once

#include "Message.h"

// Query: the sensor's feature set (DeviceFeatures bits).
class GetFeatures : public Message
{
    Q_OBJECT
public:
    explicit GetFeatures(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotDeviceFeatures(quint64 DeviceSerial, quint64 deviceFeatures);
};
