#include "FrameCutter.h"

#include "Codec/FrameTags.h"

#include <algorithm>

const QByteArray& FrameCutter::startTag()
{
    return FrameTags::start();
}

const QByteArray& FrameCutter::endTag()
{
    return FrameTags::end();
}

namespace {

bool startsWithAt(const QByteArray& data, int at, const QByteArray& token)
{
    return !token.isEmpty() && at >= 0 && data.size() - at >= token.size()
        && std::equal(token.cbegin(), token.cend(), data.cbegin() + at);
}

// Where the end tag of the frame starting at `start` may begin at the earliest.
int endSearchFrom(const QByteArray& buffer, int start, const FrameCutter::AwaitedReplies& awaited)
{
    const int tokenAt = start + FrameCutter::startTag().size() + 1; // behind the number byte
    for (const FrameCutter::AwaitedReply& reply : awaited) {
        if (reply.dataLength > 0 && startsWithAt(buffer, tokenAt, reply.token))
            return tokenAt + reply.token.size() + reply.dataLength;
    }
    return start + FrameCutter::startTag().size();
}

// The length of the next complete frame from `from` in `buffer`, or -1 when it holds none yet.
int nextFrameLength(const QByteArray& buffer, int from, const FrameCutter::AwaitedReplies& awaited)
{
    const int start = buffer.indexOf(FrameCutter::startTag(), from);
    if (start < 0)
        return -1;
    // A stale head: an end tag nothing opened, before the start tag. Only the bytes in front of
    // the start tag are searched: a page's data may hold no end tag for 2 KB.
    const QByteArray& endTag = FrameCutter::endTag();
    const QByteArray head = QByteArray::fromRawData(
        buffer.constData() + from, std::min(start - from + endTag.size() - 1, buffer.size() - from));
    const int firstEnd = head.indexOf(endTag);
    if (firstEnd >= 0 && firstEnd < start - from)
        return firstEnd + endTag.size();
    const int dataEnd = endSearchFrom(buffer, start, awaited);
    if (dataEnd > buffer.size())
        return -1; // the awaited data is not all here yet
    const int end = buffer.indexOf(FrameCutter::endTag(), dataEnd);
    if (end < 0)
        return -1;
    return end + FrameCutter::endTag().size() - from;
}

} // namespace

bool FrameCutter::takeFrame(QByteArray& buffer, const AwaitedReplies& awaited, QByteArray* frame)
{
    const int length = nextFrameLength(buffer, 0, awaited);
    if (length < 0)
        return false;
    *frame = buffer.left(length);
    buffer.remove(0, length);
    return true;
}

QByteArrayList FrameCutter::takeFrames(QByteArray& buffer, const AwaitedReplies& awaited)
{
    // The frames are copied out where they lie and the buffer is shortened once at the end: a
    // read of many pages would otherwise move the rest of the buffer forward once per frame.
    QByteArrayList frames;
    int taken = 0;
    for (int length; (length = nextFrameLength(buffer, taken, awaited)) >= 0; taken += length)
        frames.append(buffer.mid(taken, length));
    if (taken > 0)
        buffer.remove(0, taken);
    return frames;
}

int FrameCutter::bound(QByteArray& buffer, int maxSize)
{
    if (buffer.size() <= maxSize)
        return 0;
    const int before = buffer.size();
    const int lastStart = buffer.lastIndexOf(startTag());
    if (lastStart > 0 && before - lastStart <= maxSize) {
        buffer.remove(0, lastStart);
    } else {
        const int keep = std::min(maxSize, int(std::max(startTag().size(), endTag().size())) - 1);
        buffer.remove(0, before - keep);
    }
    return before - buffer.size();
}
