#pragma once

#include <QByteArray>
#include <QString>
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

// Writes the low `width` bytes of value at index (growing data when needed) and advances index.
void writeBigEndian(QByteArray& data, quint64 value, int width, int& index);

} // namespace DeviceValues
