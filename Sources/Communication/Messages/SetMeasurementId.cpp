/*
 * Composes the measurement id as an eight-byte payload, under a token that shortens the name to
 * MeasID.
 */
#include "SetMeasurementId.h"

SetMeasurementId::SetMeasurementId(quint64 DeviceSerial, quint64 MeasurementId)
    : Message(DeviceSerial)
    , MeasurementId(MeasurementId)
{
}

void SetMeasurementId::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetMeasID>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(MeasurementId, index);
}
