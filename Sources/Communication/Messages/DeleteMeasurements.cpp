/*
 * Composes the "<DelMeas>" command with an empty payload and a longer retry time.
 */
#include "DeleteMeasurements.h"

DeleteMeasurements::DeleteMeasurements(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
    setRetryTime(10000);
}

void DeleteMeasurements::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<DelMeas>");
    payLoad.clear();
}
