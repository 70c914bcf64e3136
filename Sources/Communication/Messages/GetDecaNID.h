/*
 * Declares a request for a 64-bit network id, which its signal reports beside the serial of the
 * sensor.
 */
#pragma once

#include "Message.h"

// Query: the radio's network id.
class GetDecaNID : public Message
{
    Q_OBJECT
public:
    explicit GetDecaNID(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotDecaNID(quint64 DeviceSerial, quint64 decaNID);
};
