/*
 * Composes the command that empties the track list; its payload stays empty.
 */
#include "ResetTracks.h"

ResetTracks::ResetTracks(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void ResetTracks::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<ResetTracks>");
    payLoad.clear();
}
