#pragma once

#include "Message.h"

// Inactivity detection word of the motion unit, passed through unchanged. Acknowledged with "<OK>".
class SetInactVal : public Message
{
    Q_OBJECT
public:
    SetInactVal(quint64 DeviceSerial, quint32 inactVal);
    void BeforeComposeHook() override;

private:
    quint32 inactVal;
};
