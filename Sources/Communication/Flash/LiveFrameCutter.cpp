#include "LiveFrameCutter.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

namespace {

// Room for a frame of the largest size and what precedes it stays in the buffer while a piece
// is appended, so a piece never pushes out the start of an incomplete frame.
constexpr int kPieceSize = LiveFrameCutter::kBufferSize / 2;

} // namespace

LiveFrameCutter::ScanResult LiveFrameCutter::feed(
    const QByteArray& chunk, const FrameHandler& onFrame)
{
    ScanResult result;
    int from = 0;
    do {
        const int piece = qMin(kPieceSize, chunk.size() - from);
        m_buffer.append(chunk.constData() + from, piece);
        if (m_buffer.size() > kBufferSize)
            m_buffer.remove(0, m_buffer.size() - kBufferSize);
        cut(onFrame, &result);
        from += piece;
    } while (from < chunk.size());
    return result;
}

void LiveFrameCutter::cut(const FrameHandler& onFrame, ScanResult* result)
{
    int i = 0;
    while (i + 3 < m_buffer.size()) {
        const char* b = m_buffer.constData();
        if (quint8(b[i]) != 0xAA || quint8(b[i + 1]) != 0x55) {
            ++i;
            continue;
        }
        const int length = quint8(b[i + 2]);
        qCDebug(ovLive) << " found AA55 at " << i << ", length is: " << length;
        const int endMark = i + 3 + length;
        if (endMark + 1 >= m_buffer.size() || quint8(b[endMark]) != 0xBB
            || quint8(b[endMark + 1]) != 0x66) {
            ++i;
            continue;
        }
        qCDebug(ovUpload) << " found BB66 at " << endMark;
        qCDebug(ovLive) << " packet start at " << i << " packet length: " << length;
        const bool stored = onFrame(m_buffer, i + 3, length);
        if (stored)
            ++result->framesParsed;
        else
            ++result->frameErrors;
        result->lastResult = stored;
        qCDebug(ovLive) << " remove from 0 to " << endMark + 1;
        // Everything up to the frame's end mark goes, noise before the frame included.
        m_buffer.remove(0, endMark + kMarkSize);
        i = 0;
    }
}
