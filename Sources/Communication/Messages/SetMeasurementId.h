#pragma once

#include "Message.h"

// The measurement id; the sensor writes it into the recording header. Acknowledged with "<OK>".
class SetMeasurementId : public Message
{
    Q_OBJECT
public:
    SetMeasurementId(quint64 DeviceSerial, quint64 MeasurementId);
    void BeforeComposeHook() override;

private:
    quint64 MeasurementId;
};
