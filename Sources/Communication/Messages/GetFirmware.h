#pragma once

#include "Message.h"

// Query: firmware revision text: twelve digits of build date and time, then the four-letter device
// type code.
class GetFirmware : public Message
{
    Q_OBJECT
public:
    explicit GetFirmware(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotFirmwareRevision(quint64 DeviceSerial, QString firmwareRevision);
};
