#pragma once

#include "Communication/Messages/Message.h"

#include <QByteArray>
#include <QByteArrayList>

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

// Cuts complete frames off the front of a link's receive buffer the way the receive path does:
// while the buffer holds a start and an end tag, everything up to and including the first end
// tag is one frame.
inline QByteArrayList takeFrames(QByteArray& buffer)
{
    static const QByteArray startTag("<msg>");
    static const QByteArray endTag("</msg>\r\n");
    QByteArrayList frames;
    for (;;) {
        const int end = buffer.indexOf(endTag);
        if (end < 0 || !buffer.contains(startTag))
            break;
        frames.append(buffer.left(end + endTag.size()));
        buffer.remove(0, end + endTag.size());
    }
    return frames;
}

// A device serial no other test of the process has used, so its message numbers start at 0.
inline quint64 freshSerial()
{
    static quint64 next = 0x5A00000000000000ULL;
    return ++next;
}

} // namespace ProtocolTest
