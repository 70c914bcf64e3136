/*
 * Declares a request for a 64-bit identifier, reported by signal with the serial of the sensor.
 */
#pragma once

#include "Message.h"

// Query: the radio's EUI.
class GetDecaEUI : public Message
{
    Q_OBJECT
public:
    explicit GetDecaEUI(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotDecaEUI(quint64 DeviceSerial, quint64 decaEUI);
};
