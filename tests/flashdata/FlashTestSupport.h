#pragma once

// Recordings from the stand-in sensor's generator and a sink that keeps what a packet reader
// hands over, for the flash and stream tests.

#include "Communication/Flash/SamplePacketSink.h"
#include "Codec/Crc16.h"

#include "StandinFlash.h"
#include "StandinRecorder.h"
#include "StandinTrackSpec.h"

#include <QByteArray>
#include <QHash>
#include <QVector>

namespace FlashTest {

inline QByteArray hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

inline void appendBe(QByteArray& out, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char(quint8(value >> (8 * i))));
}

// CRC-16/ARC of the bytes from `from` to the end, appended high byte first.
inline void appendCrc(QByteArray& out, int from = 0)
{
    appendBe(out, Crc16::arc(out.constData() + from, out.size() - from), 2);
}

// A sample packet: flags and their CRC, sample number, the values, and the sample CRC.
inline QByteArray packet(quint16 flags, quint32 sample, const QByteArray& values, bool withSampleCrc)
{
    QByteArray p;
    appendBe(p, flags, 2);
    appendCrc(p);
    QByteArray body;
    appendBe(body, sample, 4);
    body += values;
    if (withSampleCrc)
        appendCrc(body);
    return p + body;
}

// A recording header: static part and one dynamic header per (serial, track entries).
inline QByteArray recordingHeader(quint64 id, quint16 frequency, const QVector<QPair<quint64, QByteArray>>& devices)
{
    QByteArray h;
    appendBe(h, 0xDD88, 2);
    appendBe(h, quint64(devices.size()), 2);
    appendBe(h, frequency, 2);
    appendBe(h, id, 8);
    appendBe(h, 1600000000, 4);
    appendCrc(h);
    const int dynamicStart = h.size();
    for (const auto& device : devices) {
        appendBe(h, device.first, 8);
        appendBe(h, quint64(device.second.size() / 6), 2);
        h += device.second;
    }
    appendCrc(h, dynamicStart);
    return h;
}

inline QByteArray trackEntry(quint16 id, quint8 width, quint16 downSampling, quint8 config)
{
    QByteArray t;
    appendBe(t, id, 2);
    appendBe(t, width, 1);
    appendBe(t, downSampling, 2);
    appendBe(t, config, 1);
    return t;
}

inline QByteArray page(const QByteArray& content = QByteArray())
{
    return content + QByteArray(2048 - content.size(), char(0xFF));
}

struct TrackSet
{
    const char* name;
    quint16 baseFrequency;
    QVector<Standin::TrackConfig> tracks;
};

// Track sets the tests run through: vectors, scalars with down-sampling and a track that is
// not transmitted, quaternions, and sixteen transmitted tracks (every flag bit).
inline QVector<TrackSet> trackSets()
{
    return {
        {"motion vectors", 100, {{0x0113, 1, true, 2}, {0x0123, 1, true, 2}, {0x0133, 1, true, 2}}},
        {"scalars, down-sampled, hidden track", 50,
            {{0x0110, 1, true, 0}, {0x0111, 2, true, 0}, {0x0120, 1, false, 0},
                {0x0112, 0, true, 0}, {0x0210, 10, true, 0}, {0x0211, 25, true, 0},
                {0x0610, 50, true, 0}}},
        {"quaternions and altitude", 200,
            {{0x0140, 1, true, 5}, {0x0141, 2, true, 5}, {0x0113, 1, true, 4},
                {0x0212, 20, true, 0}}},
        {"sixteen tracks", 100,
            {{0x0110, 1, true, 1}, {0x0111, 1, true, 1}, {0x0112, 1, true, 1}, {0x0113, 3, true, 1},
                {0x0120, 1, true, 1}, {0x0121, 1, true, 1}, {0x0122, 1, true, 1},
                {0x0123, 5, true, 1}, {0x0130, 1, true, 1}, {0x0131, 1, true, 1},
                {0x0132, 1, true, 1}, {0x0133, 4, true, 1}, {0x0140, 2, true, 5},
                {0x0210, 10, true, 0}, {0x0211, 10, true, 0}, {0x0212, 10, true, 0}}},
    };
}

// A recording written by the stand-in's recorder into a flash of its own.
struct Recording
{
    Standin::StandinFlash flash;
    Standin::StandinTruth truth;

    QByteArray pageAt(quint32 linear) const
    {
        return flash.readPage(Standin::FlashAddress::fromLinear(linear));
    }
    quint32 startLinear() const
    {
        return Standin::FlashAddress::fromPacked(truth.startAddress).linear();
    }
    quint32 stopLinear() const
    {
        return Standin::FlashAddress::fromPacked(truth.stopAddress).linear();
    }
};

// Records `ms` of the known motion. `spoil` picks records to write with a broken CRC.
inline void record(Recording* out, const TrackSet& set, bool withSampleCrc, qint64 ms,
    quint64 serial = 0x1122334455667788ULL, quint64 measurementId = 0xABCDEF0123ULL,
    Standin::StandinRecorder::SpoilCheck spoil = {})
{
    Standin::StandinRecorder::Setup setup;
    setup.serial = serial;
    setup.firmware = withSampleCrc ? "190513120000V4KQ" : "170101000000V4KQ";
    setup.measurementId = measurementId;
    setup.timeStamp = 1600000000;
    setup.baseFrequency = set.baseFrequency;
    setup.withSampleCrc = withSampleCrc;
    setup.tracks = set.tracks;
    setup.start = Standin::FlashAddress(0, 3, 0);
    if (!spoil)
        spoil = [](Standin::StandinFaults::CrcTarget) { return false; };
    Standin::StandinRecorder recorder(&out->flash, setup, spoil);
    recorder.advanceTo(ms);
    recorder.finish();
    out->truth = recorder.truth();
}

// Keeps the values a reader hands over, one value per (local track, sample number), decoded
// column by column as the stand-in's track table says.
class TruthSink : public SamplePacketSink
{
public:
    explicit TruthSink(const Standin::StandinTruth& truth)
    {
        for (int i = 0; i < truth.tracks.size(); ++i) {
            const Standin::TruthTrack& t = truth.tracks.at(i);
            if (t.dataWidth == 0)
                continue;
            Standin::StandinTrackSpec spec;
            Standin::StandinTrackSpec::lookup(t.trackId, &spec);
            Local local;
            local.truthIndex = i;
            local.width = t.dataWidth;
            for (int c = 0; c < spec.columns(); ++c)
                local.columns.append({spec.columnWidth(c), spec.columnSigned(c)});
            locals.append(local);
        }
    }

    int valueWidth(int index) const override
    {
        return index < locals.size() ? locals.at(index).width : -1;
    }

    void storeValue(
        int index, quint32 sampleNumber, const QByteArray& data, quint64& offset) override
    {
        Local& local = locals[index];
        QVector<qint64> raw;
        for (const auto& column : qAsConst(local.columns)) {
            quint64 u = 0;
            for (int b = 0; b < column.first; ++b)
                u = (u << 8) | quint8(data.at(int(offset) + b));
            qint64 v = qint64(u);
            if (column.second && column.first < 8 && ((u >> (column.first * 8 - 1)) & 1))
                v -= qint64(1) << (column.first * 8);
            raw.append(v);
            offset += quint64(column.first);
        }
        local.samples.insert(sampleNumber, raw);
        ++stored;
    }

    struct Local
    {
        int truthIndex = -1;
        int width = 0;
        QVector<QPair<int, bool>> columns; // width, signed
        QHash<quint32, QVector<qint64>> samples;
    };
    QVector<Local> locals;
    int stored = 0;
};

} // namespace FlashTest
