#pragma once

#include "Message.h"

// Empties the sensor's track list. Acknowledged with "<OK>".
class ResetTracks : public Message
{
    Q_OBJECT
public:
    explicit ResetTracks(quint64 DeviceSerial);
    void BeforeComposeHook() override;
};
