#pragma once

#include "Message.h"

// Writes the whole feature set (DeviceFeatures bits) at once. Acknowledged with "<OK>".
class SetFeatures : public Message
{
    Q_OBJECT
public:
    SetFeatures(quint64 DeviceSerial, quint64 featuresToSet, quint32 retryTime);
    void BeforeComposeHook() override;

private:
    quint64 featuresToSet;
};
