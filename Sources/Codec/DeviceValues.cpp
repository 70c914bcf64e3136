/*
 * Turns big-endian bytes into numbers or text and writes numbers back. The fixed-width reads share
 * one template; readScalar makes its own bounds check and leaves decoding to decodeScalar. A
 * reader checks the whole field before moving index, so consecutive reads can share one index.
 */
#include "DeviceValues.h"

#include <QtEndian>

namespace {

// Shifts bytes in from the high end: 01 2C at width 2 gives 0x01, then 0x012C = 300. T must hold
// width bytes, or the high ones are lost.
template <typename T> T readBigEndian(const QByteArray& data, quint64& index, int width, bool* ok)
{
    if (quint64(data.size()) < index + quint64(width)) {
        if (ok)
            *ok = false;
        return 0;
    }
    // Read through a plain pointer: this runs for every value of an upload.
    const uchar* bytes = reinterpret_cast<const uchar*>(data.constData()) + index;
    T value = 0;
    for (int i = 0; i < width; ++i)
        value = T((value << 8) | bytes[i]);
    index += quint64(width);
    if (ok)
        *ok = true;
    return value;
}

} // namespace

namespace DeviceValues {

quint8 readUInt8(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian<quint8>(data, index, 1, ok);
}

quint16 readUInt16(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian<quint16>(data, index, 2, ok);
}

quint32 readUInt32(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian<quint32>(data, index, 4, ok);
}

quint64 readUInt64(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian<quint64>(data, index, 8, ok);
}

quint64 readUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian<quint64>(data, index, 5, ok);
}

QString readFirmware(const QByteArray& data, quint64& index, bool* ok)
{
    constexpr int width = 16;
    if (quint64(data.size()) < index + width) {
        if (ok)
            *ok = false;
        return QStringLiteral("-");
    }
    const QByteArray field = data.mid(int(index), width);
    index += width;
    if (ok)
        *ok = true;
    // A text filling all 16 bytes has no zero byte and is taken whole; a leading zero gives an
    // empty text, not "-".
    const int zero = field.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? field : field.left(zero));
}

bool isScalarWidth(int byteWidth)
{
    return byteWidth == 1 || byteWidth == 2 || byteWidth == 4 || byteWidth == 5 || byteWidth == 8;
}

double readScalar(quint8 byteWidth, bool isSigned, double scale, const QByteArray& data,
    quint64& index, bool* ok)
{
    // This runs for every value of an upload: one bounds check and one load, not a read of its
    // own per width (each an out-of-line call with its own check).
    if (!isScalarWidth(byteWidth))
        return 0;
    if (quint64(data.size()) < index + byteWidth) {
        if (ok)
            *ok = false;
        return 0;
    }
    // decodeScalar checks no bounds, so the size test must come first. Signed FF 9C gives -100,
    // which a scale of 0.01 makes -1.
    const double value = decodeScalar(
        reinterpret_cast<const uchar*>(data.constData()) + index, byteWidth, isSigned);
    index += byteWidth;
    if (ok)
        *ok = true;
    return value * scale;
}

void writeBigEndian(QByteArray& data, quint64 value, int width, int& index)
{
    if (data.size() < index + width)
        data.resize(index + width);
    // Fills backwards because the lowest byte goes last: 300 at width 2 puts 2C at index + 1, then
    // 01 at index.
    for (int i = width - 1; i >= 0; --i) {
        data[index + i] = char(quint8(value & 0xFF));
        value >>= 8;
    }
    index += width;
}

} // namespace DeviceValues
