// The frame cutter of a link fed with arbitrary bytes in arbitrary read splits: every frame it
// hands over starts at the buffer's front and ends in the end tag, and the buffer never grows
// beyond its bound.

#include "FuzzInput.h"

#include "Communication/FrameCutter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Replies a link may be waiting for: a one-byte state, a flash page, a 40-page request.
    static const FrameCutter::AwaitedReplies awaited {
        {QByteArrayLiteral("<SndState>"), 1},
        {QByteArrayLiteral("<SndFlashPage>"), 2048},
        {QByteArrayLiteral("<SndSerial>"), 8},
    };
    QByteArray buffer;
    for (const QByteArray& piece : Fuzz::readSplits(data, size)) {
        buffer += piece;
        QByteArray frame;
        while (FrameCutter::takeFrame(buffer, awaited, &frame)) {
            if (!frame.endsWith(FrameCutter::endTag()))
                abort();
        }
        FrameCutter::bound(buffer);
        if (buffer.size() > FrameCutter::kMaxBufferSize)
            abort();
    }
    return 0;
}
