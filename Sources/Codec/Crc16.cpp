#include "Crc16.h"

namespace {

// The CRC of every byte value, and of every byte value followed by one to seven zero bytes: a
// page's samples are checked eight bytes per step (the eight table lookups of a step do not
// wait on each other) instead of one byte per step, each waiting on the one before.
struct Crc16ArcTables
{
    quint16 entries[8][256] = {};
    constexpr Crc16ArcTables()
    {
        for (int value = 0; value < 256; ++value) {
            quint16 crc = quint16(value);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
            entries[0][value] = crc;
        }
        for (int slice = 1; slice < 8; ++slice) {
            for (int value = 0; value < 256; ++value) {
                const quint16 before = entries[slice - 1][value];
                entries[slice][value] = quint16((before >> 8) ^ entries[0][before & 0xFF]);
            }
        }
    }
};

constexpr Crc16ArcTables kCrc16Arc;

} // namespace

namespace Crc16 {

quint16 arc(const char* data, int size)
{
    if (!data)
        return 0;
    const auto& t = kCrc16Arc.entries;
    quint16 crc = 0;
    const auto* bytes = reinterpret_cast<const quint8*>(data);
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint8* b = bytes + i;
        crc = quint16(t[7][(crc ^ b[0]) & 0xFF] ^ t[6][(crc >> 8) ^ b[1]] ^ t[5][b[2]]
            ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
    }
    for (; i < size; ++i)
        crc = quint16((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

bool holds(const QByteArray& data, qint64 at, qint64 length)
{
    if (at < 0 || length < 0 || at + length + 2 > data.size())
        return false;
    const char* p = data.constData() + at;
    const quint16 stored = quint16((quint8(p[length]) << 8) | quint8(p[length + 1]));
    return arc(p, int(length)) == stored;
}

} // namespace Crc16
