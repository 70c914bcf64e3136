#include "StandinCrc.h"

namespace Standin {

quint16 crc16Arc(const char* data, int length)
{
    quint16 crc = 0;
    if (!data)
        return crc;
    for (int i = 0; i < length; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

} // namespace Standin
