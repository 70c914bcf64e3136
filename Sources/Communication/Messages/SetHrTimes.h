/*
 * Carries four belt timing values from the constructor to one command's payload.
 */
#pragma once

#include "Message.h"

// Heart-rate belt connection timing. Acknowledged with "<OK>".
class SetHrTimes : public Message
{
    Q_OBJECT
public:
    SetHrTimes(quint64 DeviceSerial, quint8 delayBetweenSingleAttempt,
        quint8 numberOfSingleAttempts, quint8 delayBetweenBursts, quint8 timeoutAfterSecNoHr);
    void BeforeComposeHook() override;

private:
    quint8 delayBetweenSingleAttempt;
    quint8 numberOfSingleAttempts;
    // Takes the constructor's delayBetweenBursts as it is, with no conversion.
    quint8 delayBetweenBursts10s;
    quint8 timeoutAfterSecNoHr;
};
