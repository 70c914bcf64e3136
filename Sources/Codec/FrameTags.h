#pragma once

#include <QByteArray>

// The tags that open and close every frame of the device protocol in both directions:
// "<msg>", message number (1 byte), token, payload, "</msg>\r\n".
namespace FrameTags {

inline const QByteArray& start()
{
    static const QByteArray tag = QByteArrayLiteral("<msg>");
    return tag;
}

inline const QByteArray& end()
{
    static const QByteArray tag = QByteArrayLiteral("</msg>\r\n");
    return tag;
}

} // namespace FrameTags
