#pragma once

#include <QByteArray>
#include <QtGlobal>

// The checksum of the device protocol and of every record in a sensor's flash: CRC-16/ARC
// (polynomial 0x8005 reflected, initial value 0, no final XOR), stored high byte first right
// after the bytes it covers.
namespace Crc16 {

quint16 arc(const char* data, int size);

// Whether the CRC of `length` bytes at `at` equals the two bytes after them; false when the bytes
// and their CRC are not all inside data.
bool holds(const QByteArray& data, qint64 at, qint64 length);

} // namespace Crc16
