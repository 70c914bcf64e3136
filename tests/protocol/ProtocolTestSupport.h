#pragma once

#include "Communication/Messages/Message.h"

#include <QByteArray>

// Frame helpers shared by the protocol tests. They spell the wire format out independently of
// Message::Compose, so a fault in the framing code is not mirrored here.
namespace ProtocolTest {

inline QByteArray frame(quint8 number, const QByteArray& token, const QByteArray& data = {})
{
    return QByteArrayLiteral("<msg>") + char(number) + token + data
        + QByteArrayLiteral("</msg>\r\n");
}

inline QByteArray refusal(quint8 number, quint8 errorByte)
{
    return frame(number, QByteArrayLiteral("<NOK>"), QByteArray(1, char(errorByte)));
}

// Number byte of a written request frame.
inline quint8 numberOf(const QByteArray& request)
{
    return quint8(request.at(5));
}

inline QByteArray hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// A device serial no other test of the process has used, so its message numbers start at 0.
inline quint64 freshSerial()
{
    static quint64 next = 0x5A00000000000000ULL;
    return ++next;
}

} // namespace ProtocolTest
