/*
 * Composes the motion interrupt word as a four-byte payload, with no check of its bits.
 */
#include "SetMotionIRQ.h"

SetMotionIRQ::SetMotionIRQ(quint64 DeviceSerial, quint32 motionIRQ)
    : Message(DeviceSerial)
    , motionIRQ(motionIRQ)
{
}

void SetMotionIRQ::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetMotionIRQ>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(motionIRQ, index);
}
