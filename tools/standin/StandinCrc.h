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

// CRC-16/XMODEM of the boot loader's packets: polynomial 0x1021, initial value 0, not reflected,
// no final XOR. "123456789" gives 0x31C3.
quint16 crc16Xmodem(const QByteArray& data);

// CRC-32 (IEEE 802.3, as zip uses it) of the stand-in firmware images. "123456789" gives
// 0xCBF43926.
quint32 crc32(const QByteArray& data);

} // namespace Standin
