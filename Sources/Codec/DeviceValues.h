#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

// The values a sensor sends and records, read from and written to bytes. Every multi-byte field
// is big-endian. A reader advances `index` past what it read; on a short read `ok` is false, the
// result 0 (or "-" for a text) and `index` unchanged. `ok` may be null.
namespace DeviceValues {

quint8 readUInt8(const QByteArray& data, quint64& index, bool* ok);
quint16 readUInt16(const QByteArray& data, quint64& index, bool* ok);
quint32 readUInt32(const QByteArray& data, quint64& index, bool* ok);
quint64 readUInt64(const QByteArray& data, quint64& index, bool* ok);
quint64 readUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok);
// 16 bytes of Latin-1 text up to the first zero byte.
QString readFirmware(const QByteArray& data, quint64& index, bool* ok);

// The sample widths a track may announce.
bool isScalarWidth(int byteWidth);
// A 1, 2, 4, 5 or 8 byte value (two's complement when isSigned, except the 5-byte form, which is
// always unsigned) times scale. Any other width reads nothing and gives 0.
double readScalar(quint8 byteWidth, bool isSigned, double scale, const QByteArray& data,
    quint64& index, bool* ok);
// The value of readScalar before its scaling, from bytes that hold all byteWidth of it; the width
// must be one of isScalarWidth. Inline, for readers that take many values of known widths.
Q_ALWAYS_INLINE double decodeScalar(const uchar* bytes, quint8 byteWidth, bool isSigned)
{
    switch (byteWidth) {
    case 1:
        return isSigned ? double(qint8(bytes[0])) : double(bytes[0]);
    case 2: {
        const quint16 raw = qFromBigEndian<quint16>(bytes);
        return isSigned ? double(qint16(raw)) : double(raw);
    }
    case 4: {
        const quint32 raw = qFromBigEndian<quint32>(bytes);
        return isSigned ? double(qint32(raw)) : double(raw);
    }
    case 5: // always unsigned
        return double((quint64(bytes[0]) << 32) | qFromBigEndian<quint32>(bytes + 1));
    default: {
        const quint64 raw = qFromBigEndian<quint64>(bytes);
        return isSigned ? double(qint64(raw)) : double(raw);
    }
    }
}

// Writes the low `width` bytes of value at index (growing data when needed) and advances index.
void writeBigEndian(QByteArray& data, quint64 value, int width, int& index);

} // namespace DeviceValues
