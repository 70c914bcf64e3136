/*
 * Declares a request whose reply comes back as a 64-bit number by signal, along with the sensor's
 * serial.
 */
#pragma once

#include "Message.h"

// Query: the sensor's own Bluetooth address.
class GetBtAddress : public Message
{
    Q_OBJECT
public:
    explicit GetBtAddress(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotBtAddress(quint64 DeviceSerial, quint64 btAddress);
};
