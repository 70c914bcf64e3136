/*
 * Declares a request for one 16-bit reading, handed on by signal together with the sensor's
 * serial.
 */
#pragma once

#include "Message.h"

// Query: battery voltage in mV.
class GetBatVoltage : public Message
{
    Q_OBJECT
public:
    explicit GetBatVoltage(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotBatVoltage(quint64 DeviceSerial, quint16 batVoltage);
};
