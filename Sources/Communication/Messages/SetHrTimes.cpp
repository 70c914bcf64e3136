/*
 * Composes four one-byte settings into a single command, so the belt timing is sent as a whole.
 */
#include "SetHrTimes.h"

SetHrTimes::SetHrTimes(quint64 DeviceSerial, quint8 delayBetweenSingleAttempt,
    quint8 numberOfSingleAttempts, quint8 delayBetweenBursts, quint8 timeoutAfterSecNoHr)
    : Message(DeviceSerial)
    , delayBetweenSingleAttempt(delayBetweenSingleAttempt)
    , numberOfSingleAttempts(numberOfSingleAttempts)
    , delayBetweenBursts10s(delayBetweenBursts)
    , timeoutAfterSecNoHr(timeoutAfterSecNoHr)
{
}

void SetHrTimes::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetHrTimes>");
    payLoad.resize(4);
    int index = 0;
    // The order of these calls sets the byte order of the payload; it differs from no other list
    // here: constructor and fields match it.
    composeUInt8(delayBetweenSingleAttempt, index);
    composeUInt8(numberOfSingleAttempts, index);
    composeUInt8(delayBetweenBursts10s, index);
    composeUInt8(timeoutAfterSecNoHr, index);
}
