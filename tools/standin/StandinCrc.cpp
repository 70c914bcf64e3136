/*
 * Computes the checksums one bit at a time, without lookup tables. Each call starts a fresh
 * register, so data must be passed whole and cannot be continued from an earlier result.
 */
#include "StandinCrc.h"

namespace Standin {

quint16 crc16Arc(const char* data, int length)
{
    quint16 crc = 0;
    if (!data)
        return crc;
    for (int i = 0; i < length; ++i) {
        // The cast stops a negative char from sign-extending into the upper byte.
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

} // namespace Standin

namespace Standin {

quint16 crc16Xmodem(const QByteArray& data)
{
    quint16 crc = 0;
    for (const char c : data) {
        // Shifts go left here, so each byte enters at the top.
        crc ^= quint16(quint8(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

} // namespace Standin
