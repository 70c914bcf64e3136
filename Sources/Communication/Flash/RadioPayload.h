#pragma once

#include <QByteArray>

// A payload that a sensor with the ultra-wideband radio received from another sensor (a tag)
// and recorded in a track of its own (63 bytes). Reversed as a whole and with its first two
// bytes swapped it reads: u16 sequence number, u8 tag id, then sample packets of the tag.
struct RadioPayload
{
    static constexpr int kSize = 63;

    quint16 sequenceNumber = 0;
    quint8 tagId = 0;
    QByteArray packets;

    // False when the payload is too short for its sequence number and tag id.
    static bool decode(const QByteArray& blob, RadioPayload* payload);
};
