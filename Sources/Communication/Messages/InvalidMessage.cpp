/*
 * Composes a bare, unknown command token that is retried quickly.
 */
#include "InvalidMessage.h"

InvalidMessage::InvalidMessage(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
    // Replaces the 3000 ms that Init() has just set.
    setRetryTime(100);
}

void InvalidMessage::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<FooBarz>");
    payLoad.clear();
}
