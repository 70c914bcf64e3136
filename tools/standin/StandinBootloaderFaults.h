#pragma once

#include <QString>

namespace Standin {

// The ways a stand-in boot loader can be told to misbehave, chosen per run. Packet numbers
// count the data packets of a transfer from 1, as the host numbers them.
struct StandinBootloaderFaults
{
    // This packet arrives with a damaged byte, so its CRC fails and it is refused (0x15):
    // `corruptCount` times, -1 for every time.
    int corruptPacket = -1;
    int corruptCount = 1;
    // The acknowledgement of this packet is lost: the boot loader keeps the packet but the host
    // hears nothing, `missingAckCount` times, -1 for every time.
    int missingAckPacket = -1;
    int missingAckCount = 1;
    // The image fails the boot loader's own check after the transfer (as a flash write error
    // would make it); the sensor restarts into the firmware it had.
    bool badImage = false;
    // After the reset the sensor does not come back, neither as sensor nor as boot loader.
    bool neverReturns = false;
    // The reset is not answered (the answer lost on the line): the boot loader stays silent
    // for this many milliseconds, then restarts the sensor all the same. 0: answered.
    int silentResetMs = 0;

    // The command-line form: "corrupt-packet=N[/COUNT]", "missing-ack=N[/COUNT]", "bad-image",
    // "never-returns", "silent-reset=MS"; COUNT "*" for every time.
    bool add(const QString& spec, QString* error);
};

} // namespace Standin
