/*
 * Sets the token and an empty payload in the compose hook.
 */
#include "StreamPing.h"

StreamPing::StreamPing(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void StreamPing::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<StreamPing>");
    payLoad.clear();
}
