#pragma once

#include "Message.h"

// Erases every recording in the sensor's flash; erasing takes longer than other commands.
// Acknowledged with "<OK>".
class DeleteMeasurements : public Message
{
    Q_OBJECT
public:
    explicit DeleteMeasurements(quint64 DeviceSerial);
    void BeforeComposeHook() override;
};
