#pragma once

#include "Message.h"

// Motion interrupt configuration word of the motion unit, passed through unchanged. Acknowledged
// with "<OK>".
class SetMotionIRQ : public Message
{
    Q_OBJECT
public:
    SetMotionIRQ(quint64 DeviceSerial, quint32 motionIRQ);
    void BeforeComposeHook() override;

private:
    quint32 motionIRQ;
};
