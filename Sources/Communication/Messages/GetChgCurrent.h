/*
 * Declares a request for a single unsigned byte, reported by signal with the serial of the sensor
 * asked.
 */
#pragma once

#include "Message.h"

// Query: charging current.
class GetChgCurrent : public Message
{
    Q_OBJECT
public:
    explicit GetChgCurrent(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotChargingCurrent(quint64 DeviceSerial, quint8 chargingCurrent);
};
