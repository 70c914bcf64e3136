/*
 * Composes a two-byte command that names one feature by its index and gives its new state.
 */
#include "SetFeature.h"

#include "DisplayTexts.h"

SetFeature::SetFeature(
    quint64 DeviceSerial, FeatureFlagIndex featureIndex, bool valueToSet, quint32 retryTime)
    : Message(DeviceSerial)
    , featureIndex(featureIndex)
    , valueToSet(valueToSet)
{
    Description = DisplayTexts::featureName(featureIndex);
    // Zero keeps the base class's retry time.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

void SetFeature::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetFeature>");
    payLoad.resize(2);
    int index = 0;
    composeUInt8(quint8(featureIndex), index);
    // The state travels as 1 or 0.
    composeUInt8(valueToSet ? 1 : 0, index);
}
