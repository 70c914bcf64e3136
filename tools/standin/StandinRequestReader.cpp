/*
 * Finds request frames in a byte stream that may arrive split, joined or damaged. append()
 * collects bytes in m_buffer; next() drops what precedes a start token, checks the command token,
 * then cuts the frame by its known length or at the next end token. One append() may complete
 * several requests, so a caller has to repeat next() until it returns false. An incomplete frame
 * stays buffered for a later call.
 */
#include "StandinRequestReader.h"

#include "StandinProtocol.h"

#include <QHash>

namespace Standin {

int StandinRequestReader::payloadLength(const QByteArray& token)
{
    // 0 marks a known command without payload. A token not listed gives -1, which makes next()
    // search for the end token instead.
    static const QHash<QByteArray, int> lengths = {
        {"<GetSerial>", 0},
        {"<GetFirmware>", 0},
        {"<GetState>", 0},
        {"<GetBatVoltage>", 0},
        {"<GetIsCharging>", 0},
        {"<GetChgCurrent>", 0},
        {"<GetLastAddr>", 0},
        {"<GetFeatures>", 0},
        {"<GetBtleAddr>", 0},
        {"<GetBtAddr>", 0},
        {"<GetDecaEUI>", 0},
        {"<GetDecaNID>", 0},
        {"<GetConnected>", 0},
        {"<GetCurVal>", 2},
        {"<SetTime>", 4},
        {"<SetRecStart>", 4},
        {"<SetRecEnd>", 4},
        {"<SetMeasID>", 8},
        {"<SetBaseFreq>", 2},
        {"<AddTrack>", 14},
        {"<ResetTracks>", 0},
        {"<SetFeature>", 2},
        {"<SetFeatures>", 8},
        {"<SetDeviceColor>", 4},
        {"<SetPowerMan>", 2},
        {"<SetIdleOffTime>", 1},
        {"<SetInactVal>", 4},
        {"<SetMotionIRQ>", 4},
        {"<SetHrTimes>", 4},
        {"<SetBtleAddr>", 8},
        {"<SetDecaEUI>", 8},
        {"<SetDecaNID>", 8},
        {"<StoreSettings>", 0},
        {"<DelMeas>", 0},
        {"<PowerOff>", 0},
        {"<Reboot>", 2},
        {"<StreamPing>", 0},
        {"<StartBtleScan>", 0},
        {"<GetComTest>", 0},
        {"<GetFlashPage>", 4},
        {"<GetFlashPages>", 8},
        {"<DeleteBlock>", 4},
    };
    return lengths.value(token, -1);
}

void StandinRequestReader::append(const QByteArray& bytes)
{
    m_buffer.append(bytes);
    // The oldest bytes go first, so a frame cut this way loses its start token and is later
    // skipped as stray bytes.
    if (m_buffer.size() > kMaxBuffered)
        m_buffer.remove(0, m_buffer.size() - kMaxBuffered);
}

bool StandinRequestReader::hasShortCandidate() const
{
    const int at = m_buffer.indexOf(startToken());
    return at >= 0 && m_buffer.indexOf(endToken(), at) >= 0;
}

bool StandinRequestReader::next(Request* request, bool takeShort)
{
    const QByteArray start = startToken();
    const QByteArray end = endToken();
    for (;;) {
        const int at = m_buffer.indexOf(start);
        if (at < 0) {
            // Keep a tail that may be the beginning of a start token.
            if (m_buffer.size() > start.size() - 1)
                m_buffer.remove(0, m_buffer.size() - (start.size() - 1));
            return false;
        }
        m_buffer.remove(0, at);
        // The request number takes the byte after the start token and may itself equal '>', so the
        // search for the token's end begins behind it.
        const int tokenStart = start.size() + 1;
        if (m_buffer.size() <= tokenStart)
            return false;
        const int close = m_buffer.indexOf('>', tokenStart);
        // Without a '>', `close` is -1 and the last test cannot hold. The second test then rejects
        // only once the buffer exceeds the longest token; until that point more bytes may still
        // complete it.
        if (m_buffer.at(tokenStart) != '<'
            || (close < 0 && m_buffer.size() > tokenStart + kMaxTokenLength)
            || close - tokenStart + 1 > kMaxTokenLength) {
            m_buffer.remove(0, start.size()); // not a request: look for the next start token
            continue;
        }
        if (close < 0)
            return false;
        const QByteArray token = m_buffer.mid(tokenStart, close - tokenStart + 1);
        const int payloadStart = close + 1;
        const int length = payloadLength(token);
        int payloadEnd = -1;
        if (length >= 0) {
            // "<SetBaseFreq>" carries 2 bytes. With only 1 byte before its end token the buffer is
            // one byte short, so next() waits; with takeShort the search below yields the 1-byte
            // payload.
            if (m_buffer.size() < payloadStart + length + end.size()) {
                if (!takeShort)
                    return false;
            } else if (m_buffer.mid(payloadStart + length, end.size()) == end)
                payloadEnd = payloadStart + length;
        }
        if (payloadEnd < 0) {
            payloadEnd = m_buffer.indexOf(end, payloadStart);
            if (payloadEnd < 0)
                return false;
        }
        request->number = quint8(m_buffer.at(start.size()));
        request->token = token;
        request->payload = m_buffer.mid(payloadStart, payloadEnd - payloadStart);
        // Comes last, because the offsets above count from the start token at the front of the
        // buffer.
        m_buffer.remove(0, payloadEnd + end.size());
        return true;
    }
}

} // namespace Standin
