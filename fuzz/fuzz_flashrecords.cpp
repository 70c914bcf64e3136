// One flash or stream record reader (ORVANI_FUZZ_READER) fed with arbitrary bytes.

#include "FuzzInput.h"

#include "Communication/Flash/BtleScanReader.h"
#include "Communication/Flash/EventLogReader.h"
#include "Communication/Flash/LiveFrameCutter.h"
#include "Communication/Flash/MeasurementTableReader.h"
#include "Communication/Flash/RadioPayload.h"
#include "Communication/Flash/RecordingHeaderReader.h"
#include "Communication/Flash/SamplePacketReader.h"
#include "Communication/Flash/SamplePacketSink.h"

#include <cstdlib>

namespace {

// Local tracks of the widths the input announces, as a recording header may announce any: the
// input's first kMaxTracks bytes, one per local track (0xFF: no track at that index). Each value
// takes its announced width.
class WidthSink : public SamplePacketSink
{
public:
    static constexpr size_t kWidthBytes = SamplePacketReader::kMaxTracks;
    static constexpr quint8 kNoTrack = 0xFF;

    // The widths from the front of the input, which then begins behind them; false when the
    // input is too short to announce them.
    bool takeWidths(const uint8_t*& data, size_t& size)
    {
        if (size < kWidthBytes)
            return false;
        for (size_t i = 0; i < kWidthBytes; ++i)
            widths[i] = data[i] == kNoTrack ? -1 : int(data[i]);
        data += kWidthBytes;
        size -= kWidthBytes;
        return true;
    }
    int valueWidth(int index) const override { return widths[index]; }
    void storeValue(int index, quint32, const QByteArray& data, quint64& offset) override
    {
        const int width = valueWidth(index);
        if (width < 0 || offset + quint64(width) > quint64(data.size()))
            abort(); // the reader promised the bytes are there
        offset += quint64(width);
    }

private:
    int widths[SamplePacketReader::kMaxTracks] = {};
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::startQuietApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reader = QStringLiteral(ORVANI_FUZZ_READER);
    // The readers of sample packets take their tracks' widths from the input first.
    WidthSink sink;
    if ((reader == QLatin1String("radiopayload") || reader == QLatin1String("samplepackets")
            || reader == QLatin1String("livestream"))
        && !sink.takeWidths(data, size))
        return 0;
    const QByteArray input = Fuzz::bytes(data, size);
    if (reader == QLatin1String("recordingheader")) {
        for (int offset = 0; offset + RecordingHeaderReader::kSearchMargin < input.size(); ++offset) {
            RecordingHeader header;
            if (RecordingHeaderReader::read(input, offset, &header) == RecordingHeaderReader::Result::Valid
                && header.offset + header.length > input.size())
                abort();
        }
    } else if (reader == QLatin1String("measurementtable")) {
        MeasurementTableReader::readPage(input, 0, input.size());
    } else if (reader == QLatin1String("eventlog")) {
        EventLogReader::readPage(input, 0, input.size());
    } else if (reader == QLatin1String("btlescan")) {
        BtleScanReader::readEntries(input);
    } else if (reader == QLatin1String("radiopayload")) {
        RadioPayload payload;
        if (RadioPayload::decode(input, &payload)) {
            SamplePacketReader packets;
            packets.parse(payload.packets, 0, payload.packets.size(), true, sink);
        }
    } else if (reader == QLatin1String("samplepackets")) {
        SamplePacketReader packets;
        if (size == 0)
            return 0;
        const bool withCrc = data[0] & 1;
        packets.parse(input, 1, qMax(0, input.size() - 1), withCrc, sink);
    } else if (reader == QLatin1String("livestream")) {
        // Live frames in arbitrary read splits, their packets into tracks.
        LiveFrameCutter cutter;
        SamplePacketReader packets;
        for (const QByteArray& piece : Fuzz::readSplits(data, size)) {
            cutter.feed(piece, [&](const QByteArray& buffer, int payloadOffset, int length) {
                if (payloadOffset < 0 || length < 0 || payloadOffset + length > buffer.size())
                    abort();
                return packets.parse(buffer, quint64(payloadOffset), length, true, sink);
            });
            if (cutter.buffer().size() > LiveFrameCutter::kBufferSize)
                abort();
        }
    }
    return 0;
}
