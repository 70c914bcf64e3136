#pragma once

#include "Message.h"

// Base sampling frequency in Hz (its low 16 bits travel). Acknowledged with "<OK>".
class SetBaseFreq : public Message
{
    Q_OBJECT
public:
    SetBaseFreq(quint64 DeviceSerial, int FreqToSet);
    void BeforeComposeHook() override;

private:
    int FreqToSet;
};
