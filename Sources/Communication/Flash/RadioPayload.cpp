/*
 * Turns a recorded radio payload into its sequence number, tag id and packets.
 */
#include "RadioPayload.h"

#include <algorithm>

bool RadioPayload::decode(const QByteArray& blob, RadioPayload* payload)
{
    if (blob.size() < 3)
        return false;
    QByteArray bytes = blob;
    std::reverse(bytes.begin(), bytes.end());
    char* b = bytes.data();
    // A blob ending in 05 01 02 gives sequence number 0x0102 and tag 5.
    std::swap(b[0], b[1]);
    payload->sequenceNumber = quint16((quint8(bytes.at(0)) << 8) | quint8(bytes.at(1)));
    payload->tagId = quint8(bytes.at(2));
    payload->packets = bytes.mid(3);
    return true;
}
