/*
 * Composes all feature bits as one eight-byte payload, so bits left at 0 are sent too.
 */
#include "SetFeatures.h"

#include "Log/LoggingCategories.h"

SetFeatures::SetFeatures(quint64 DeviceSerial, quint64 featuresToSet, quint32 retryTime)
    : Message(DeviceSerial)
    , featuresToSet(featuresToSet)
{
    // Zero keeps the base class's retry time.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

void SetFeatures::BeforeComposeHook()
{
    qCDebug(ovDevice) << " SetFeatures::BeforeComposeHook() ";
    CommandToken = QByteArrayLiteral("<SetFeatures>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(featuresToSet, index);
}
