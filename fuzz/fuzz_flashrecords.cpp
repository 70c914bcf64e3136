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

// Tracks of the widths a recording has (1, 2, 4, 5 and 8 bytes; some indexes without track).
class WidthSink : public SamplePacketSink
{
public:
    int valueWidth(int index) const override
    {
        static const int widths[SamplePacketReader::kMaxTracks]
            = {2, 2, 2, 4, 1, 5, 8, -1, 2, 2, 2, 63, -1, 4, 2, 1};
        return widths[index];
    }
    void storeValue(int index, quint32, const QByteArray& data, quint64& offset) override
    {
        const int width = valueWidth(index);
        if (width < 0 || offset + quint64(width) > quint64(data.size()))
            abort(); // the reader promised the bytes are there
        offset += quint64(width);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::startQuietApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString reader = QStringLiteral(ORVANI_FUZZ_READER);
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
            WidthSink sink;
            packets.parse(payload.packets, 0, payload.packets.size(), true, sink);
        }
    } else if (reader == QLatin1String("samplepackets")) {
        SamplePacketReader packets;
        WidthSink sink;
        if (size == 0)
            return 0;
        const bool withCrc = data[0] & 1;
        packets.parse(input, 1, qMax(0, input.size() - 1), withCrc, sink);
    } else if (reader == QLatin1String("livestream")) {
        // Live frames in arbitrary read splits, their packets into tracks.
        LiveFrameCutter cutter;
        SamplePacketReader packets;
        WidthSink sink;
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
