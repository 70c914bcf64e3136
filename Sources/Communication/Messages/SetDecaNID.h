#pragma once

#include "Message.h"

// The radio's network id. Acknowledged with "<OK>".
class SetDecaNID : public Message
{
    Q_OBJECT
public:
    SetDecaNID(quint64 DeviceSerial, quint64 decaNID, quint32 retryTime);
    void BeforeComposeHook() override;

private:
    quint64 decaNID;
};
