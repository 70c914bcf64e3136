#pragma once

#include "Codec/Crc16.h"

#include <QByteArray>

// Field access shared by the record readers. Callers check the bounds first.
namespace RecordBytes {

// The unsigned big-endian value of `width` bytes (at most 8) at p.
inline quint64 readBigEndian(const char* p, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(p[i]);
    return value;
}

inline quint64 readBigEndian(const QByteArray& data, int at, int width)
{
    return readBigEndian(data.constData() + at, width);
}

// Whether the CRC-16/ARC of `length` bytes at p equals the two bytes after them (high byte
// first).
inline bool crcHolds(const char* p, int length)
{
    return Crc16::arc(p, length) == quint16(readBigEndian(p + length, 2));
}

// The same inside data; false when the bytes and their CRC are not all there.
inline bool crcHolds(const QByteArray& data, int at, int length)
{
    return at >= 0 && length >= 0 && at + length + 2 <= data.size()
        && crcHolds(data.constData() + at, length);
}

} // namespace RecordBytes
