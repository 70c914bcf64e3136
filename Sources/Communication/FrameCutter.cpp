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

} // namespace

bool FrameCutter::takeFrame(QByteArray& buffer, const AwaitedReplies& awaited, QByteArray* frame)
{
    const int start = buffer.indexOf(startTag());
    if (start < 0)
        return false;
    const int firstEnd = buffer.indexOf(endTag());
    if (firstEnd >= 0 && firstEnd < start) {
        // A stale head: an end tag nothing opened.
        const int length = firstEnd + endTag().size();
        *frame = buffer.left(length);
        buffer.remove(0, length);
        return true;
    }
    const int from = endSearchFrom(buffer, start, awaited);
    if (from > buffer.size())
        return false; // the awaited data is not all here yet
    const int end = buffer.indexOf(endTag(), from);
    if (end < 0)
        return false;
    const int length = end + endTag().size();
    *frame = buffer.left(length);
    buffer.remove(0, length);
    return true;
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
