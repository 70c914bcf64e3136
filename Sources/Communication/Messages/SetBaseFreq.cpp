/*
 * Composes the base frequency as a two-byte payload.
 */
#include "SetBaseFreq.h"

SetBaseFreq::SetBaseFreq(quint64 DeviceSerial, int FreqToSet)
    : Message(DeviceSerial)
    , FreqToSet(FreqToSet)
{
}

void SetBaseFreq::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<SetBaseFreq>");
    payLoad.resize(2);
    int index = 0;
    // The cast wraps larger values: 70000 becomes 4464.
    composeUInt16(quint16(FreqToSet), index);
}
