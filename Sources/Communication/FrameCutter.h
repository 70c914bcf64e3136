#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QVector>

// Cuts complete protocol frames off the front of a link's receive buffer. Pure logic: no
// objects, no threads, no logging.
//
// A frame runs from the start of the buffer up to and including the first end tag
// "</msg>\r\n" that follows a start tag "<msg>"; bytes in front of the start tag travel with
// the frame they precede. An end tag with no start tag before it closes a stale head, which is
// handed over as a frame of its own once a start tag is in the buffer too.
//
// Binary reply data may hold the end tag's bytes. The cutter is therefore told the replies the
// link is waiting for (reply token and exact data length): when the bytes after a start tag and
// its number byte are such a token, the end tag is only looked for behind that many data bytes.
class FrameCutter
{
public:
    struct AwaitedReply
    {
        QByteArray token;
        int dataLength = 0;
    };
    using AwaitedReplies = QVector<AwaitedReply>;

    // The most a receive buffer keeps once its complete frames are cut off: what a peer sends
    // without ever closing a frame cannot grow it beyond this. Complete frames never count
    // against it, however many one read brings.
    static constexpr int kMaxBufferSize = 83968;

    static const QByteArray& startTag();
    static const QByteArray& endTag();

    // Takes the next complete frame off the front of `buffer` into `frame`; false (and the
    // buffer unchanged) when the buffer holds none yet.
    static bool takeFrame(QByteArray& buffer, const AwaitedReplies& awaited, QByteArray* frame);
    // Takes every complete frame off the front of `buffer`, in order, as takeFrame one after
    // the other would.
    static QByteArrayList takeFrames(QByteArray& buffer, const AwaitedReplies& awaited);

    // Keeps `buffer` within `maxSize` bytes: first whatever lies in front of the last start tag
    // goes, then, if that is not enough, all but the last few bytes (which may be the beginning
    // of a tag). Returns the number of bytes dropped.
    static int bound(QByteArray& buffer, int maxSize = kMaxBufferSize);
};
