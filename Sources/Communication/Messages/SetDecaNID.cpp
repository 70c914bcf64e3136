/*
 * Composes the radio's network id as an eight-byte payload.
 */
#include "SetDecaNID.h"

SetDecaNID::SetDecaNID(quint64 DeviceSerial, quint64 decaNID, quint32 retryTime)
    : Message(DeviceSerial)
    , decaNID(decaNID)
{
    // Zero keeps the retry time the base class set.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

void SetDecaNID::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetDecaNID>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(decaNID, index);
}
