#pragma once

#include "Message.h"

// The radio's EUI. Acknowledged with "<OK>".
class SetDecaEUI : public Message
{
    Q_OBJECT
public:
    SetDecaEUI(quint64 DeviceSerial, quint64 decaEUI, quint32 retryTime);
    void BeforeComposeHook() override;

private:
    quint64 decaEUI;
};
