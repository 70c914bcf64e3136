#pragma once

// Input helpers of the fuzz targets that need nothing but Qt Core: a quiet Qt process and read
// splits taken from the input itself.

#include <QByteArray>
#include <QCoreApplication>
#include <QVector>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Fuzz {

inline void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

// A core application and a message handler that drops the log lines (the readers and loaders log
// every damaged record; printing them would slow the run down to a crawl). Crashes and sanitizer
// reports still go to standard error.
inline void startQuietApplication()
{
    static int argc = 1;
    static char argv0[] = "orvani-fuzz";
    static char* argv[] = {argv0, nullptr};
    if (QCoreApplication::instance())
        return;
    qInstallMessageHandler(dropMessage);
    new QCoreApplication(argc, argv);
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// The input cut into pieces of the lengths its first bytes choose (1 to 64 bytes each), the
// way a link hands over what one read delivered. The first byte says how many of the following
// bytes are split lengths (0: the rest in one piece).
inline QVector<QByteArray> readSplits(const uint8_t* data, size_t size)
{
    QVector<QByteArray> pieces;
    if (size == 0)
        return pieces;
    const size_t lengthBytes = std::min<size_t>(data[0] % 16, size - 1);
    const uint8_t* lengths = data + 1;
    size_t at = 1 + lengthBytes;
    size_t next = 0;
    while (at < size) {
        const size_t piece = lengthBytes > 0 ? 1 + lengths[next++ % lengthBytes] % 64 : size - at;
        const size_t take = std::min(piece, size - at);
        pieces.append(bytes(data + at, take));
        at += take;
    }
    return pieces;
}

} // namespace Fuzz
