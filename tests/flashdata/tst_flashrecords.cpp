// The pure readers of flash and stream records: recording header, sample packets, measurement
// table, event log, live frames and scan results. Recordings come from the stand-in sensor's
// generator; table, log and a few headers and packets are spelled out as fixtures.

#include "FlashTestSupport.h"
#include "OrvaniTest.h"

#include "Communication/Flash/BtleScanReader.h"
#include "Communication/Flash/EventLogReader.h"
#include "Communication/Flash/FlashLayout.h"
#include "Communication/Flash/LiveFrameCutter.h"
#include "Communication/Flash/MeasurementTableReader.h"
#include "Communication/Flash/RadioPayload.h"
#include "Communication/Flash/RecordingHeaderReader.h"
#include "Communication/Flash/SamplePacketReader.h"

#include "StandinRecords.h"
#include "StandinSensor.h"

#include <QScopeGuard>

using namespace FlashTest;
using Standin::StandinFaults;

Q_DECLARE_METATYPE(RecordingHeaderReader::Result)

namespace {

// One device 0102030405060708, base frequency 100, measurement 0x1234, time stamp 0x5F5E1000,
// tracks 0x0113 (6 bytes, every sample, mode 2) and 0x0210 (not transmitted, every 10th).
const char* const kHeaderFixture = "dd 88 00 01 00 64 00 00 00 00 00 00 12 34 5f 5e 10 00 e8 ce"
                                   " 01 02 03 04 05 06 07 08 00 02"
                                   " 01 13 06 00 01 02 02 10 00 00 0a 00 e2 9a";

QByteArray staticHeader(quint16 devices, quint16 baseFrequency = 100, quint64 id = 0x77)
{
    QByteArray h;
    appendBe(h, 0xDD88, 2);
    appendBe(h, devices, 2);
    appendBe(h, baseFrequency, 2);
    appendBe(h, id, 8);
    appendBe(h, 1600000000, 4);
    appendCrc(h);
    return h;
}

QByteArray dynamicHeader(quint64 serial, const QVector<RecordingHeaderTrack>& tracks)
{
    QByteArray d;
    appendBe(d, serial, 8);
    appendBe(d, quint64(tracks.size()), 2);
    for (const RecordingHeaderTrack& t : tracks) {
        appendBe(d, t.trackID, 2);
        appendBe(d, t.dataWidth, 1);
        appendBe(d, t.downSampling, 2);
        appendBe(d, t.configIndex, 1);
    }
    return d;
}

QByteArray withCrc(QByteArray bytes)
{
    appendCrc(bytes);
    return bytes;
}

// A sink of fixed widths that records (index, sample, raw bytes).
class ListSink : public SamplePacketSink
{
public:
    explicit ListSink(QVector<int> widths)
        : widths(std::move(widths))
    {
    }
    int valueWidth(int index) const override
    {
        return index < widths.size() ? widths.at(index) : -1;
    }
    void storeValue(
        int index, quint32 sampleNumber, const QByteArray& data, quint64& offset) override
    {
        values.append({index, sampleNumber, data.mid(int(offset), widths.at(index))});
        offset += quint64(widths.at(index));
    }
    struct Value
    {
        int index;
        quint32 sample;
        QByteArray bytes;
    };
    QVector<int> widths;
    QVector<Value> values;
};

// Every data page of a recording through one reader; the reader's verdict per page.
QVector<bool> parseRecording(
    const Recording& r, SamplePacketReader& reader, SamplePacketSink& sink, bool withSampleCrc)
{
    QVector<bool> results;
    for (quint32 n = r.startLinear() + 1; n <= r.stopLinear(); ++n) {
        const QByteArray page = r.pageAt(n);
        results.append(reader.parse(page, 0, page.size(), withSampleCrc, sink));
    }
    return results;
}

// Every sample of the truth, per track, is in the sink with its raw values; nothing else is.
void compareWithTruth(const Standin::StandinTruth& truth, const TruthSink& sink)
{
    int expected = 0;
    for (const TruthSink::Local& local : sink.locals) {
        const Standin::TruthTrack& t = truth.tracks.at(local.truthIndex);
        int present = 0;
        for (int i = 0; i < t.sampleCount(); ++i) {
            if (truth.damagedSamples.contains(t.sampleNumbers.at(i)))
                continue;
            ++present;
            const auto it = local.samples.constFind(t.sampleNumbers.at(i));
            QVERIFY2(it != local.samples.constEnd(),
                qPrintable(QStringLiteral("track %1 lacks sample %2")
                               .arg(t.trackId, 0, 16)
                               .arg(t.sampleNumbers.at(i))));
            QCOMPARE(it.value(), t.rawAt(i));
        }
        QCOMPARE(local.samples.size(), present);
        expected += present;
    }
    QCOMPARE(sink.stored, expected);
}

} // namespace

class TestFlashRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void headerFixture();
    void headerFromGenerator_data();
    void headerFromGenerator();
    void headerDamaged_data();
    void headerDamaged();
    void headerTwoDevices();
    void headerWithoutDevices();
    void headerCountsBeyondTheData_data();
    void headerCountsBeyondTheData();

    void packetsFromGenerator_data();
    void packetsFromGenerator();
    void packetWithDamagedSampleCrc();
    void packetWithDamagedFlags();
    void packetFixture_data();
    void packetFixture();
    void packetsOutOfOrder();
    void packetFlagsATrackWithoutTrack();
    void packetWiderThan255Bytes();
    void packetCutOffByTheEnd();
    void firmwareRevision_data();
    void firmwareRevision();
    void radioPayload();

    void measurementTable_data();
    void measurementTable();
    void measurementTableFixture();

    void eventLog_data();
    void eventLog();

    void liveFramesSplitAtEveryPosition();
    void liveFrameCases();
    void liveChunkLargerThanTheBuffer();

    void btleScanText_data();
    void btleScanText();
};

void TestFlashRecords::initTestCase()
{
    // The readers' debug lines are many; the checks below look at results.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

// --- recording header -------------------------------------------------------------------

void TestFlashRecords::headerFixture()
{
    const QByteArray bytes = hex(kHeaderFixture);
    for (int offset : {0, 100}) {
        const QByteArray data = page(QByteArray(offset, char(0xFF)) + bytes);
        RecordingHeader h;
        QCOMPARE(
            RecordingHeaderReader::read(data, offset, &h), RecordingHeaderReader::Result::Valid);
        QCOMPARE(h.offset, offset);
        QCOMPARE(h.length, bytes.size());
        QCOMPARE(h.baseFrequency, quint16(100));
        QCOMPARE(h.measurementID, quint64(0x1234));
        QCOMPARE(h.timeStamp, quint32(0x5F5E1000));
        QCOMPARE(h.numberOfDevices, quint16(1));
        QCOMPARE(h.devices.size(), 1);
        QCOMPARE(h.devices.at(0).serial, quint64(0x0102030405060708ULL));
        const QVector<RecordingHeaderTrack>& t = h.devices.at(0).tracks;
        QCOMPARE(t.size(), 2);
        QCOMPARE(t.at(0).trackID, quint16(0x0113));
        QCOMPARE(t.at(0).dataWidth, quint8(6));
        QCOMPARE(t.at(0).downSampling, quint16(1));
        QCOMPARE(t.at(0).configIndex, quint8(2));
        QCOMPARE(t.at(1).trackID, quint16(0x0210));
        QCOMPARE(t.at(1).dataWidth, quint8(0));
        QCOMPARE(t.at(1).downSampling, quint16(10));
        QCOMPARE(t.at(1).configIndex, quint8(0));
    }
}

void TestFlashRecords::headerFromGenerator_data()
{
    QTest::addColumn<int>("set");
    for (int i = 0; i < trackSets().size(); ++i)
        QTest::newRow(trackSets().at(i).name) << i;
}

void TestFlashRecords::headerFromGenerator()
{
    QFETCH(int, set);
    Recording r;
    record(&r, trackSets().at(set), true, 100);
    RecordingHeader h;
    QCOMPARE(RecordingHeaderReader::read(r.pageAt(r.startLinear()), 0, &h),
        RecordingHeaderReader::Result::Valid);
    QCOMPARE(h.baseFrequency, r.truth.baseFrequency);
    QCOMPARE(h.measurementID, r.truth.measurementId);
    QCOMPARE(h.timeStamp, r.truth.timeStamp);
    QCOMPARE(h.devices.size(), 1);
    QCOMPARE(h.devices.at(0).serial, r.truth.serial);
    QCOMPARE(h.devices.at(0).tracks.size(), r.truth.tracks.size());
    for (int i = 0; i < r.truth.tracks.size(); ++i) {
        const RecordingHeaderTrack& got = h.devices.at(0).tracks.at(i);
        const Standin::TruthTrack& want = r.truth.tracks.at(i);
        QCOMPARE(got.trackID, want.trackId);
        QCOMPARE(got.dataWidth, want.dataWidth);
        QCOMPARE(got.downSampling, want.downSampling);
        QCOMPARE(got.configIndex, want.configIndex);
    }
}

void TestFlashRecords::headerDamaged_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<RecordingHeaderReader::Result>("result");
    using R = RecordingHeaderReader::Result;
    QTest::newRow("start pattern") << 1 << R::NotAHeader;
    QTest::newRow("base frequency") << 5 << R::NotAHeader;
    QTest::newRow("static CRC") << 19 << R::NotAHeader;
    QTest::newRow("device serial") << 22 << R::DynamicCrcFailed;
    QTest::newRow("track width") << 32 << R::DynamicCrcFailed;
    QTest::newRow("dynamic CRC") << 42 << R::DynamicCrcFailed;
    QTest::newRow("track count grows past the page") << 28 << R::Incomplete;
}

void TestFlashRecords::headerDamaged()
{
    QFETCH(int, byte);
    QFETCH(RecordingHeaderReader::Result, result);
    QByteArray data = page(hex(kHeaderFixture));
    data[byte] = char(data.at(byte) ^ 0x40);
    RecordingHeader h;
    QCOMPARE(RecordingHeaderReader::read(data, 0, &h), result);
    QVERIFY(h.devices.isEmpty());
    QCOMPARE(h.length, 0);
}

void TestFlashRecords::headerTwoDevices()
{
    const QByteArray dynamic = dynamicHeader(0xA, {{0x0113, 6, 1, 2}})
        + dynamicHeader(0xB, {{0x0123, 6, 1, 2}, {0x0210, 4, 10, 0}});
    const QByteArray bytes = staticHeader(2) + withCrc(dynamic);
    RecordingHeader h;
    QCOMPARE(RecordingHeaderReader::read(page(bytes), 0, &h), RecordingHeaderReader::Result::Valid);
    QCOMPARE(h.length, bytes.size());
    QCOMPARE(h.devices.size(), 2);
    QCOMPARE(h.devices.at(0).serial, quint64(0xA));
    QCOMPARE(h.devices.at(0).tracks.size(), 1);
    QCOMPARE(h.devices.at(1).serial, quint64(0xB));
    QCOMPARE(h.devices.at(1).tracks.size(), 2);
    QCOMPARE(h.devices.at(1).tracks.at(1).trackID, quint16(0x0210));

    // The dynamic CRC covers both dynamic headers.
    QByteArray spoiled = page(bytes);
    spoiled[20 + 3] = char(spoiled.at(20 + 3) ^ 1);
    QCOMPARE(RecordingHeaderReader::read(spoiled, 0, &h),
        RecordingHeaderReader::Result::DynamicCrcFailed);
}

void TestFlashRecords::headerWithoutDevices()
{
    RecordingHeader h;
    QCOMPARE(RecordingHeaderReader::read(page(staticHeader(0) + hex("00 00")), 0, &h),
        RecordingHeaderReader::Result::Valid);
    QCOMPARE(h.devices.size(), 0);
    QCOMPARE(h.baseFrequency, quint16(100));
    QCOMPARE(RecordingHeaderReader::read(page(staticHeader(0) + hex("00 01")), 0, &h),
        RecordingHeaderReader::Result::DynamicCrcFailed);
}

void TestFlashRecords::headerCountsBeyondTheData_data()
{
    QTest::addColumn<QByteArray>("data");
    // Counts that would drive billions of steps if they were trusted.
    QTest::newRow("65535 devices") << page(staticHeader(0xFFFF));
    QTest::newRow("65535 tracks") << page(staticHeader(1) + hex("00 00 00 00 00 00 00 01 ff ff"));
    QTest::newRow("65535 devices of 65535 tracks, zeros")
        << (staticHeader(0xFFFF) + QByteArray(64 * 1024, char(0)));
    // Tracks that fit the data but not one page.
    QTest::newRow("400 tracks in 4 kB")
        << (staticHeader(1) + hex("00 00 00 00 00 00 00 01 01 90") + QByteArray(4096, char(0)));
    QTest::newRow("ends inside a dynamic header") << (staticHeader(1) + hex("00 00 00 00"));
    QTest::newRow("ends before the dynamic CRC")
        << (staticHeader(1) + hex("00 00 00 00 00 00 00 01 00 00"));
}

void TestFlashRecords::headerCountsBeyondTheData()
{
    QFETCH(QByteArray, data);
    RecordingHeader h;
    QCOMPARE(RecordingHeaderReader::read(data, 0, &h), RecordingHeaderReader::Result::Incomplete);
    QVERIFY(h.devices.isEmpty());
}

// --- sample packets ---------------------------------------------------------------------

void TestFlashRecords::packetsFromGenerator_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<bool>("withSampleCrc");
    for (int i = 0; i < trackSets().size(); ++i) {
        for (bool crc : {true, false}) {
            QTest::newRow(qPrintable(QString::fromLatin1(trackSets().at(i).name)
                + (crc ? QStringLiteral(", sample CRC") : QStringLiteral(", no sample CRC"))))
                << i << crc;
        }
    }
}

void TestFlashRecords::packetsFromGenerator()
{
    QFETCH(int, set);
    QFETCH(bool, withSampleCrc);
    Recording r;
    record(&r, trackSets().at(set), withSampleCrc, 8000);
    QVERIFY(r.stopLinear() > r.startLinear() + 2); // several data pages

    SamplePacketReader reader;
    TruthSink sink(r.truth);
    const QVector<bool> results = parseRecording(r, reader, sink, withSampleCrc);
    QVERIFY(!results.contains(false));
    compareWithTruth(r.truth, sink);
    QCOMPARE(reader.getPacketsDroppedByCrc(), quint32(0));
    QCOMPARE(reader.getSamplesOutOfOrderCount(), quint32(0));
}

void TestFlashRecords::packetWithDamagedSampleCrc()
{
    int seen = 0;
    Recording r;
    record(&r, trackSets().at(0), true, 2000, 1, 2, [&seen](StandinFaults::CrcTarget target) {
        return target == StandinFaults::CrcTarget::SampleData && seen++ == 57;
    });
    QCOMPARE(r.truth.damagedSamples.size(), 1);

    OrvaniTest::expectMessage(
        QtCriticalMsg, QStringLiteral("sample dropped due to crc16 mismatch!"));
    SamplePacketReader reader;
    TruthSink sink(r.truth);
    parseRecording(r, reader, sink, true);
    QCOMPARE(reader.getPacketsDroppedByCrc(), quint32(1));
    // Only the damaged packet is missing; the reader went on behind it.
    compareWithTruth(r.truth, sink);
    for (const TruthSink::Local& local : qAsConst(sink.locals))
        QVERIFY(!local.samples.contains(*r.truth.damagedSamples.cbegin()));
}

void TestFlashRecords::packetWithDamagedFlags()
{
    // The same recording twice, the second with the flags CRC of one packet spoiled: that
    // packet ends its page, the other pages are whole.
    constexpr int damagedPacket = 150;
    Recording clean;
    record(&clean, trackSets().at(1), false, 4000);
    int seen = 0;
    Recording spoiled;
    record(&spoiled, trackSets().at(1), false, 4000, 0x1122334455667788ULL, 0xABCDEF0123ULL,
        [&seen](StandinFaults::CrcTarget target) {
            return target == StandinFaults::CrcTarget::SampleFlags && seen++ == damagedPacket;
        });
    QCOMPARE(spoiled.truth.damagedSamples.size(), 1);
    const quint32 damagedSample = *spoiled.truth.damagedSamples.cbegin();

    for (quint32 n = clean.startLinear() + 1; n <= clean.stopLinear(); ++n) {
        SamplePacketReader cleanReader;
        SamplePacketReader spoiledReader;
        TruthSink cleanSink(clean.truth);
        TruthSink spoiledSink(spoiled.truth);
        cleanReader.parse(clean.pageAt(n), 0, 2048, false, cleanSink);
        spoiledReader.parse(spoiled.pageAt(n), 0, 2048, false, spoiledSink);
        bool damagedHere = false;
        for (const TruthSink::Local& local : qAsConst(cleanSink.locals))
            damagedHere = damagedHere || local.samples.contains(damagedSample);
        for (int t = 0; t < cleanSink.locals.size(); ++t) {
            QHash<quint32, QVector<qint64>> expected = cleanSink.locals.at(t).samples;
            for (auto it = expected.begin(); damagedHere && it != expected.end();)
                it = it.key() >= damagedSample ? expected.erase(it) : it + 1;
            QCOMPARE(spoiledSink.locals.at(t).samples, expected);
        }
    }
}

void TestFlashRecords::packetFixture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("withSampleCrc");
    // Flags 00 03 and their CRC, sample 42, 01 02 for local track 0, FF FE for track 1, and the
    // CRC over the eight bytes from the sample number on.
    QTest::newRow("sample CRC") << hex("00 03 01 40 00 00 00 2a 01 02 ff fe 8a 79") << true;
    QTest::newRow("no sample CRC") << hex("00 03 01 40 00 00 00 2a 01 02 ff fe") << false;
}

void TestFlashRecords::packetFixture()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, withSampleCrc);
    const QByteArray data = page(bytes + bytes);
    SamplePacketReader reader;
    ListSink sink({2, 2});
    QVERIFY(reader.parse(data, 0, data.size(), withSampleCrc, sink));
    QCOMPARE(sink.values.size(), 4); // both packets, then the erased rest ends the page
    QCOMPARE(sink.values.at(0).index, 0);
    QCOMPARE(sink.values.at(0).sample, quint32(42));
    QCOMPARE(sink.values.at(0).bytes, hex("01 02"));
    QCOMPARE(sink.values.at(1).index, 1);
    QCOMPARE(sink.values.at(1).bytes, hex("ff fe"));
    QCOMPARE(sink.values.at(2).sample, quint32(42));
    QCOMPARE(reader.getPacketsStored(), quint64(2));

    // An erased page holds nothing.
    ListSink none({2, 2});
    QVERIFY(!reader.parse(page(), 0, 2048, withSampleCrc, none));
    QVERIFY(none.values.isEmpty());
}

void TestFlashRecords::packetsOutOfOrder()
{
    QByteArray data;
    for (quint32 n : {10, 11, 5, 6})
        data += packet(1, n, hex("00 07"), false);
    // One line per packet out of order, in the chunk category, with the number it came after.
    OrvaniTest::expectMessage(QtCriticalMsg,
        QStringLiteral(" uploaded Samplenumbers out of order for the 1 time. maxSampleNumber: 11"));
    SamplePacketReader reader;
    ListSink sink({2});
    QVERIFY(reader.parse(data, 0, data.size(), false, sink));
    QCOMPARE(sink.values.size(), 4);
    QCOMPARE(reader.getSamplesOutOfOrderCount(), quint32(1));
    QCOMPARE(reader.getMaxSampleNumber(), quint32(6));

    // The check spans calls.
    const QByteArray later = packet(1, 3, hex("00 07"), false);
    OrvaniTest::expectMessage(QtCriticalMsg,
        QStringLiteral(" uploaded Samplenumbers out of order for the 2 time. maxSampleNumber: 6"));
    reader.parse(later, 0, later.size(), false, sink);
    QCOMPARE(reader.getSamplesOutOfOrderCount(), quint32(2));
}

void TestFlashRecords::packetFlagsATrackWithoutTrack()
{
    // Bit 15 flagged with fifteen tracks known: the value's width is unknown, so nothing of it
    // or behind it can be located, in either regime.
    for (bool crc : {true, false}) {
        const QByteArray data = page(packet(1, 1, hex("00 01"), crc)
            + packet(0x8001, 2, hex("00 02 00 03"), crc) + packet(1, 3, hex("00 04"), crc));
        SamplePacketReader reader;
        ListSink sink(QVector<int>(15, 2));
        QVERIFY(reader.parse(data, 0, data.size(), crc, sink));
        QCOMPARE(sink.values.size(), 1);
        QCOMPARE(sink.values.at(0).sample, quint32(1));
        QCOMPARE(reader.getPacketsDroppedByCrc(), quint32(0));
    }
}

void TestFlashRecords::packetWiderThan255Bytes()
{
    // Sixteen quaternion-sized values: 256 value bytes under one sample CRC.
    QByteArray values;
    for (int i = 0; i < 16 * 16; ++i)
        values.append(char(i));
    const QByteArray data
        = page(packet(0xFFFF, 9, values, true) + packet(1, 10, values.left(16), true));
    SamplePacketReader reader;
    ListSink sink(QVector<int>(16, 16));
    QVERIFY(reader.parse(data, 0, data.size(), true, sink));
    QCOMPARE(sink.values.size(), 17);
    QCOMPARE(sink.values.at(15).bytes, values.mid(240, 16));
    QCOMPARE(sink.values.at(16).sample, quint32(10));
    QCOMPARE(reader.getPacketsDroppedByCrc(), quint32(0));
}

void TestFlashRecords::packetCutOffByTheEnd()
{
    // Without sample CRC the values read before the end stay; with it the cut packet cannot be
    // checked and is left alone. The bytes after `length` (here a frame's end mark) are never
    // read as values.
    const QByteArray full = packet(3, 7, hex("00 01 00 02"), false);
    const QByteArray data = full + hex("bb 66");
    SamplePacketReader reader;
    ListSink sink({2, 2});
    QVERIFY(reader.parse(data, 0, full.size() - 1, false, sink));
    QCOMPARE(sink.values.size(), 1);
    QCOMPARE(sink.values.at(0).bytes, hex("00 01"));

    const QByteArray checked = packet(3, 7, hex("00 01 00 02"), true);
    ListSink none({2, 2});
    QVERIFY(!reader.parse(checked + hex("bb 66"), 0, checked.size() - 1, true, none));
    QVERIFY(none.values.isEmpty());
    QCOMPARE(reader.getPacketsDroppedByCrc(), quint32(0));
}

void TestFlashRecords::firmwareRevision_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<quint64>("revision");
    QTest::addColumn<bool>("sampleCrc");
    QTest::newRow("newer") << "190513120000V4KQ" << quint64(190513120000ULL) << true;
    QTest::newRow("the day itself") << "170704000000V4KQ" << quint64(170704000000ULL) << false;
    QTest::newRow("one second later") << "170704000001M4KQ" << quint64(170704000001ULL) << true;
    QTest::newRow("older") << "161224093000G5KQ" << quint64(161224093000ULL) << false;
    QTest::newRow("offline device") << "DEVICE_OFFLINE" << quint64(0) << false;
    QTest::newRow("short") << "1907" << quint64(0) << false;
    QTest::newRow("empty") << "" << quint64(0) << false;
}

void TestFlashRecords::firmwareRevision()
{
    QFETCH(QString, firmware);
    QFETCH(quint64, revision);
    QFETCH(bool, sampleCrc);
    QCOMPARE(SamplePacketReader::firmwareRevision(firmware), revision);
    QCOMPARE(SamplePacketReader::hasSampleCrc(revision), sampleCrc);
}

void TestFlashRecords::radioPayload()
{
    // As received: bytes 59 down to 0 are the tag's packet bytes reversed, byte 60 the tag id,
    // bytes 61 and 62 the sequence number's high and low byte.
    QByteArray packets;
    for (int i = 0; i < 60; ++i)
        packets.append(char(i + 1));
    QByteArray blob = packets;
    std::reverse(blob.begin(), blob.end());
    blob += hex("03 00 07");
    QCOMPARE(blob.size(), RadioPayload::kSize);

    RadioPayload payload;
    QVERIFY(RadioPayload::decode(blob, &payload));
    QCOMPARE(payload.sequenceNumber, quint16(7));
    QCOMPARE(payload.tagId, quint8(3));
    QCOMPARE(payload.packets, packets);
    QVERIFY(!RadioPayload::decode(hex("00 07"), &payload));
}

// --- measurement table ------------------------------------------------------------------

namespace {

enum EntryDamage { Intact = 0, StartCrc = 1, StopCrc = 2, StopErased = 4 };

QByteArray matEntry(quint64 id, quint32 start, quint32 stop, int damage = Intact)
{
    QByteArray e;
    appendBe(e, id, 8);
    appendBe(e, start, 4);
    appendCrc(e);
    if (damage & StartCrc)
        e[13] = char(e.at(13) ^ 1);
    if (damage & StopErased)
        return e + QByteArray(6, char(0xFF));
    QByteArray s;
    appendBe(s, stop, 4);
    appendCrc(s);
    if (damage & StopCrc)
        s[5] = char(s.at(5) ^ 1);
    return e + s;
}

quint32 packed(int lun, int block, int page)
{
    return FlashAddress(quint8(lun), quint16(block), quint8(page)).toQuint32();
}

} // namespace

using Entries = QVector<MeasurementTableEntry>;

void TestFlashRecords::measurementTable_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVector<quint64>>("ids");
    QTest::addColumn<QVector<quint32>>("starts");
    QTest::addColumn<QVector<quint32>>("stops");
    QTest::addColumn<QVector<int>>("statuses");
    const quint32 last = packed(1, 4095, 63);
    using E = MeasurementTableEntry;

    QTest::newRow("closed and open")
        << page(matEntry(5, packed(0, 3, 0), packed(0, 10, 63))
               + matEntry(2, packed(0, 11, 0), 0, StopErased))
        << QVector<quint64> {5, 2} << QVector<quint32> {packed(0, 3, 0), packed(0, 11, 0)}
        << QVector<quint32> {packed(0, 10, 63), last} << QVector<int> {E::Complete, E::Open};
    QTest::newRow("damaged stop part is an open recording")
        << page(matEntry(9, packed(0, 3, 0), packed(0, 9, 0), StopCrc)) << QVector<quint64> {9}
        << QVector<quint32> {packed(0, 3, 0)} << QVector<quint32> {last} << QVector<int> {E::Open};
    QTest::newRow("erased") << page() << QVector<quint64> {} << QVector<quint32> {}
                            << QVector<quint32> {} << QVector<int> {};
    QTest::newRow("cleared to zero")
        << QByteArray(2048, char(0)) << QVector<quint64> {} << QVector<quint32> {}
        << QVector<quint32> {} << QVector<int> {};
    QTest::newRow("no entries: id 0, start 0, stop 0, damaged start")
        << page(matEntry(0, packed(0, 3, 0), packed(0, 4, 0)) + matEntry(3, 0, packed(0, 4, 0))
               + matEntry(4, packed(0, 3, 0), 0)
               + matEntry(6, packed(0, 3, 0), packed(0, 4, 0), StartCrc))
        << QVector<quint64> {} << QVector<quint32> {} << QVector<quint32> {} << QVector<int> {};
    QTest::newRow("addresses outside the flash")
        << page(matEntry(7, 0x05000300, packed(0, 9, 0)) + matEntry(8, packed(0, 3, 0), 0x00000340)
               + matEntry(10, packed(0, 9, 0), packed(0, 3, 0))
               + matEntry(11, 0xFFFFFFFE, 0, StopErased))
        << QVector<quint64> {7, 8, 10, 11}
        << QVector<quint32> {0x05000300, packed(0, 3, 0), packed(0, 9, 0), 0xFFFFFFFE}
        << QVector<quint32> {packed(0, 9, 0), 0x00000340, packed(0, 3, 0), last}
        << QVector<int> {E::OutsideFlash, E::OutsideFlash, E::OutsideFlash, E::OutsideFlash};

    QByteArray full;
    QVector<quint64> ids;
    QVector<quint32> starts;
    QVector<quint32> stops;
    for (int i = 0; i < 102; ++i) {
        full += matEntry(quint64(100 + i), packed(0, 3 + i, 0), packed(0, 3 + i, 63));
        ids.append(quint64(100 + i));
        starts.append(packed(0, 3 + i, 0));
        stops.append(packed(0, 3 + i, 63));
    }
    QTest::newRow("full page") << page(full) << ids << starts << stops
                               << QVector<int>(102, E::Complete);
}

void TestFlashRecords::measurementTable()
{
    QFETCH(QByteArray, data);
    QFETCH(QVector<quint64>, ids);
    QFETCH(QVector<quint32>, starts);
    QFETCH(QVector<quint32>, stops);
    QFETCH(QVector<int>, statuses);
    const Entries entries = MeasurementTableReader::readPage(data, 0, data.size());
    QCOMPARE(entries.size(), ids.size());
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries.at(i).measurementId, ids.at(i));
        QCOMPARE(entries.at(i).startAddress, starts.at(i));
        QCOMPARE(entries.at(i).stopAddress, stops.at(i));
        QCOMPARE(int(entries.at(i).status), statuses.at(i));
    }
}

void TestFlashRecords::measurementTableFixture()
{
    // Id 5 from (0, 3, 0) to (0, 10, 63), both parts with their CRCs, inside a reply frame: the
    // entries are read from the page's start, and the end offsets count from there.
    const QByteArray entry = hex("00 00 00 00 00 00 00 05 00 00 03 00 f0 cc 00 00 0a 3f b0 46");
    const QByteArray frame
        = QByteArray("<msg>\x07<SndFlashPage>") + page(entry + entry) + QByteArray("</msg>\r\n");
    const int start = frame.indexOf('>', 6) + 1;
    const Entries entries = MeasurementTableReader::readPage(frame, start, start + 2048);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).measurementId, quint64(5));
    QCOMPARE(entries.at(0).startAddress, quint32(0x300));
    QCOMPARE(entries.at(0).stopAddress, quint32(0xA3F));
    QCOMPARE(entries.at(0).endOffset, 20);
    QCOMPARE(entries.at(1).endOffset, 40);
}

// --- event log --------------------------------------------------------------------------

namespace {

QByteArray logEntry(quint32 time, quint16 id, quint16 argument)
{
    QByteArray e;
    appendBe(e, time, 4);
    appendBe(e, id, 2);
    appendBe(e, argument, 2);
    appendCrc(e);
    return e;
}

} // namespace

void TestFlashRecords::eventLog_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVector<quint32>>("times");
    QTest::addColumn<QVector<quint16>>("ids");
    QTest::addColumn<QVector<quint16>>("arguments");

    // Time 1000, power state changed, argument 1 (active): spelled out with its CRC.
    QTest::newRow("fixture") << page(hex("00 00 03 e8 00 08 00 01 26 20"))
                             << QVector<quint32> {1000} << QVector<quint16> {8}
                             << QVector<quint16> {1};
    QTest::newRow("erased") << page() << QVector<quint32> {} << QVector<quint16> {}
                            << QVector<quint16> {};
    QTest::newRow("cleared to zero: zeros pass the CRC but are no event") << QByteArray(
        2048, char(0)) << QVector<quint32> {} << QVector<quint16> {} << QVector<quint16> {};
    QByteArray damaged = logEntry(5, 1, 0);
    damaged[9] = char(damaged.at(9) ^ 1);
    QTest::newRow("damaged entry between two")
        << page(logEntry(1, 1, 0) + damaged + QByteArray(10, char(0)) + logEntry(7, 64, 5))
        << QVector<quint32> {1, 7} << QVector<quint16> {1, 64} << QVector<quint16> {0, 5};

    QByteArray full;
    QVector<quint32> times;
    for (int i = 0; i < 204; ++i) {
        full += logEntry(quint32(i + 1), 32, 3900);
        times.append(quint32(i + 1));
    }
    QTest::newRow("full page, last entry at 2030")
        << page(full) << times << QVector<quint16>(204, 32) << QVector<quint16>(204, 3900);
}

void TestFlashRecords::eventLog()
{
    QFETCH(QByteArray, data);
    QFETCH(QVector<quint32>, times);
    QFETCH(QVector<quint16>, ids);
    QFETCH(QVector<quint16>, arguments);
    const QVector<EventLogEntry> entries = EventLogReader::readPage(data, 0, data.size());
    QCOMPARE(entries.size(), times.size());
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries.at(i).rtcTime, times.at(i));
        QCOMPARE(entries.at(i).eventId, ids.at(i));
        QCOMPARE(entries.at(i).eventArgument, arguments.at(i));
    }
}

// --- live frames ------------------------------------------------------------------------

namespace {

QByteArray liveFrame(const QByteArray& payload)
{
    return hex("aa 55") + char(quint8(payload.size())) + payload + hex("bb 66");
}

QByteArray filler(int size, char first)
{
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b.append(char(first + i));
    return b;
}

struct CutLog
{
    QByteArrayList payloads;
    LiveFrameCutter::FrameHandler handler()
    {
        return [this](const QByteArray& buffer, int offset, int length) {
            payloads.append(buffer.mid(offset, length));
            return true;
        };
    }
};

} // namespace

void TestFlashRecords::liveFramesSplitAtEveryPosition()
{
    // Noise, a 12-byte frame, an empty frame, a 200-byte frame holding AA 55 and BB 66 bytes,
    // more noise that looks like a start mark, and a last frame.
    const QByteArrayList payloads
        = {filler(12, 'a'), QByteArray(), hex("aa 55 03 bb 66") + filler(195, 0), filler(7, 'x')};
    const QByteArray stream = hex("01 02 03") + liveFrame(payloads.at(0))
        + liveFrame(payloads.at(1)) + liveFrame(payloads.at(2)) + hex("aa 55 ff 00")
        + liveFrame(payloads.at(3));

    for (int split = 0; split <= stream.size(); ++split) {
        LiveFrameCutter cutter;
        CutLog log;
        cutter.feed(stream.left(split), log.handler());
        cutter.feed(stream.mid(split), log.handler());
        QCOMPARE(log.payloads, payloads);
        QVERIFY2(cutter.buffer().isEmpty(), qPrintable(QString::number(split)));
    }

    LiveFrameCutter cutter;
    CutLog log;
    for (char byte : stream)
        cutter.feed(QByteArray(1, byte), log.handler());
    QCOMPARE(log.payloads, payloads);
}

void TestFlashRecords::liveFrameCases()
{
    {
        // Two frames in one chunk: both, in order; the scan reports them.
        LiveFrameCutter cutter;
        int calls = 0;
        const auto result = cutter.feed(liveFrame(filler(12, 0)) + liveFrame(filler(200, 0)),
            [&calls](const QByteArray&, int, int) { return ++calls == 1; });
        QCOMPARE(calls, 2);
        QCOMPARE(result.framesParsed, 1);
        QCOMPARE(result.frameErrors, 1);
        QCOMPARE(result.lastResult, false);
        QVERIFY(cutter.buffer().isEmpty());
    }
    {
        // A frame split after its 7th byte: nothing until the rest arrives.
        LiveFrameCutter cutter;
        CutLog log;
        const QByteArray frame = liveFrame(filler(12, 0));
        QCOMPARE(cutter.feed(frame.left(7), log.handler()).framesParsed, 0);
        QCOMPARE(cutter.buffer(), frame.left(7));
        QCOMPARE(cutter.feed(frame.mid(7), log.handler()).framesParsed, 1);
        QCOMPARE(log.payloads.size(), 1);
    }
    {
        // A buffer ending in AA 55 keeps both bytes; noise without a frame stays until the
        // buffer is full.
        LiveFrameCutter cutter;
        CutLog log;
        cutter.feed(hex("10 20 aa 55"), log.handler());
        QCOMPARE(cutter.buffer(), hex("10 20 aa 55"));
        cutter.feed(QByteArray(3000, char(0x11)), log.handler());
        QCOMPARE(cutter.buffer().size(), LiveFrameCutter::kBufferSize);
        QVERIFY(log.payloads.isEmpty());
    }
}

void TestFlashRecords::liveChunkLargerThanTheBuffer()
{
    // A link that delivers a burst at once: 8 kB of frames in one chunk, none lost to the
    // buffer limit.
    QByteArray burst;
    QByteArrayList payloads;
    for (int i = 0; burst.size() < 8000; ++i) {
        payloads.append(filler(30 + i % 50, char(i)));
        burst += liveFrame(payloads.last());
    }
    LiveFrameCutter cutter;
    CutLog log;
    const auto result = cutter.feed(burst, log.handler());
    QCOMPARE(log.payloads, payloads);
    QCOMPARE(result.framesParsed, payloads.size());
    QVERIFY(cutter.buffer().isEmpty());
}

// --- Bluetooth LE scan text -------------------------------------------------------------

void TestFlashRecords::btleScanText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("found"); // address|type|rssi|name per belt

    QTest::newRow("one belt") << QByteArray("C4A8B1E2F301,t2 RSSI:-67 TYPE:CONN NAME:Belt A 0101")
                              << QStringList {"C4A8B1E2F301|t2|-67|Belt A 0101"};
    QTest::newRow("the stand-in's two belts, one a line")
        << Standin::StandinSensor::defaultBtleScanText()
        << QStringList {"C4A8B1E2F301|t2|-67|Belt A 0101", "D0F3E2A1B4C5|t3|-81|Belt B 0202"};
    QTest::newRow("text around and between entries")
        << QByteArray("scan:0011AABBCCDD,t3   RSSI:-5\tTYPE:CONN NAME:HRM-X_1\r\n##"
                      "FFEEDDCCBBAA,t2 RSSI:-100 TYPE:CONN NAME:")
        << QStringList {"0011AABBCCDD|t3|-5|HRM-X_1", "FFEEDDCCBBAA|t2|-100|"};
    QTest::newRow("lower-case address, type t4: no belt") << QByteArray(
        "c4a8b1e2f301,t2 RSSI:-67 TYPE:CONN NAME:A\nC4A8B1E2F301,t4 RSSI:-67 TYPE:CONN NAME:B")
                                                          << QStringList {};
    QTest::newRow("a NUL ends the text") << (QByteArray("C4A8B1E2F301,t2 RSSI:-67 TYPE:CONN NAME:A")
        + QByteArray(1, '\0') + QByteArray("D0F3E2A1B4C5,t3 RSSI:-1 TYPE:CONN NAME:B"))
                                         << QStringList {"C4A8B1E2F301|t2|-67|A"};
    QTest::newRow("empty") << QByteArray() << QStringList {};
}

void TestFlashRecords::btleScanText()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, found);
    QStringList got;
    for (const BtleScanEntry& e : BtleScanReader::readEntries(text))
        got.append(e.address + '|' + e.connectionType + '|' + e.rssi + '|' + e.name);
    QCOMPARE(got, found);
}

ORVANI_TEST_MAIN(TestFlashRecords)
#include "tst_flashrecords.moc"
