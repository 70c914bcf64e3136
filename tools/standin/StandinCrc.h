#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Standin {

// CRC-16/ARC: polynomial 0x8005 bit-reflected (0xA001), initial value 0, no final XOR.
// "123456789" gives 0xBB3D.
quint16 crc16Arc(const char* data, int length);
inline quint16 crc16Arc(const QByteArray& data)
{
    return crc16Arc(data.constData(), data.size());
}

} // namespace Standin
