/*
 * Composes the radio's EUI as an eight-byte payload.
 */
#include "SetDecaEUI.h"

SetDecaEUI::SetDecaEUI(quint64 DeviceSerial, quint64 decaEUI, quint32 retryTime)
    : Message(DeviceSerial)
    , decaEUI(decaEUI)
{
    // Zero keeps the retry time the base class set.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

void SetDecaEUI::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetDecaEUI>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(decaEUI, index);
}
