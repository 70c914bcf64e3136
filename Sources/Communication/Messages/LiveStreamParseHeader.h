#pragma once

#include "ParseHeader.h"

// Listens to a device's live stream until the recording header shows up in it (the sensor
// repeats it), reports it once and is done. Never sends anything.
class LiveStreamParseHeader : public ParseHeader
{
    Q_OBJECT
public:
    explicit LiveStreamParseHeader(quint64 DeviceSerial);
    void BeforeComposeHook() override;

public slots:
    // Runs on the controller's parse thread for every raw chunk from the device.
    bool tryToParseStream(const QByteArray& data) override;
};
