#pragma once

#include <QByteArray>

#include <functional>

// Cuts live frames out of a sensor's raw stream: AA 55, a length byte L, L bytes of sample
// packets, BB 66 (L + 5 bytes). Bytes between frames are skipped. The unparsed rest is kept
// in a buffer of at most kBufferSize bytes, so an incomplete frame at the end of a chunk is
// completed by the next chunk. The oldest bytes drop off the front when the buffer is full.
class LiveFrameCutter
{
public:
    static constexpr int kBufferSize = 2048;
    static constexpr int kMarkSize = 2;

    // Called for each complete frame with the buffer, the position of its first payload byte
    // and the payload length; answers whether the frame's packets were stored.
    using FrameHandler
        = std::function<bool(const QByteArray& buffer, int payloadOffset, int length)>;

    struct ScanResult
    {
        int framesParsed = 0; // frames whose handler answered true
        int frameErrors = 0; // frames whose handler answered false
        bool lastResult = false; // the handler's answer for the last frame of the chunk
    };

    // Appends a chunk and hands over every frame that is complete. A chunk larger than the
    // room in the buffer is taken in pieces, cutting between them, so a large chunk full of
    // frames loses none of them to the buffer limit.
    ScanResult feed(const QByteArray& chunk, const FrameHandler& onFrame);

    const QByteArray& buffer() const { return m_buffer; }
    void clear() { m_buffer.clear(); }

private:
    void cut(const FrameHandler& onFrame, ScanResult* result);

    QByteArray m_buffer;
};
