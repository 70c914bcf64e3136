#pragma once

#include <QByteArray>

namespace Standin {

struct Request
{
    quint8 number = 0;
    QByteArray token; // with its angle brackets, e.g. "<GetState>"
    QByteArray payload; // bytes between token and end token
};

// Cuts request frames out of the bytes a link receives. Requests may arrive in pieces or several
// at once, with stray bytes in front. A known command has a fixed payload length, so its frame is
// taken by length (a payload may itself contain "</msg>\r\n"); an unknown command, or a known
// one whose end token is not where its length puts it, ends at the next end token.
class StandinRequestReader
{
public:
    // Payload length of a known command, -1 for a command the sensor does not know.
    static int payloadLength(const QByteArray& token);

    void append(const QByteArray& bytes);
    // Takes the next complete request out of the buffer; false when none is complete yet.
    // With `takeShort`, a known command whose payload is shorter than its length is taken up to
    // the end token that is already there (a link does this when no more bytes came for a while,
    // so a malformed request gets its refusal instead of waiting for the next request).
    bool next(Request* request, bool takeShort = false);
    // True when the buffer holds an unfinished request and an end token: next(r, true) may cut it.
    bool hasShortCandidate() const;
    int buffered() const { return m_buffer.size(); }

    static constexpr int kMaxTokenLength = 40;
    // A frame that never ends must not grow the buffer without bound.
    static constexpr int kMaxBuffered = 64 * 1024;

private:
    QByteArray m_buffer;
};

} // namespace Standin
