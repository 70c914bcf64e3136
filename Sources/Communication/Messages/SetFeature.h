#pragma once

#include "FirmwareCommon/common.h"
#include "Message.h"

// Switches one feature bit of the sensor on or off. The feature's name becomes the message's
// description, so time-out lines say which feature was meant.
class SetFeature : public Message
{
    Q_OBJECT
public:
    // retryTime 0 keeps the default interval.
    SetFeature(
        quint64 DeviceSerial, FeatureFlagIndex featureIndex, bool valueToSet, quint32 retryTime);
    void BeforeComposeHook() override;

private:
    FeatureFlagIndex featureIndex;
    bool valueToSet;
};
