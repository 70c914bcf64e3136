#include "Crc16.h"

namespace {

// The CRC of every byte value, so a page is checked a byte at a time rather than a bit at a time.
struct Crc16ArcTable
{
    quint16 entries[256] = {};
    constexpr Crc16ArcTable()
    {
        for (int value = 0; value < 256; ++value) {
            quint16 crc = quint16(value);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
            entries[value] = crc;
        }
    }
};

constexpr Crc16ArcTable kCrc16ArcTable;

} // namespace

namespace Crc16 {

quint16 arc(const char* data, int size)
{
    if (!data)
        return 0;
    quint16 crc = 0;
    const auto* bytes = reinterpret_cast<const quint8*>(data);
    for (int i = 0; i < size; ++i)
        crc = quint16((crc >> 8) ^ kCrc16ArcTable.entries[(crc ^ bytes[i]) & 0xFF]);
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
