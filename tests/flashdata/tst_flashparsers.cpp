// The parsing messages called directly: recording headers reported by ParseHeader, and sample
// packets into tracks by ParseDataStream, with the firmware revision of the device record.

#include "FlashTestSupport.h"
#include "HostTracks.h"
#include "OrvaniTest.h"

#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/OrvaniteDevice.h"
#include "OrvaniHelper.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace FlashTest;

namespace {

// A packet of one value of local track 0.
QByteArray packet(quint32 sample, const QByteArray& value, bool withSampleCrc)
{
    return FlashTest::packet(1, sample, value, withSampleCrc);
}

// Local tracks as (track id, width); width 0: the catalogue's columns.
using TrackEntries = QVector<QPair<int, int>>;

// The categories of the critical lines logged while it lives, each as "category: text"; every
// line goes on to the handler it replaced.
class CriticalLines
{
public:
    CriticalLines()
    {
        seen().clear();
        previous() = qInstallMessageHandler(&CriticalLines::record);
    }
    ~CriticalLines() { qInstallMessageHandler(previous()); }
    CriticalLines(const CriticalLines&) = delete;
    CriticalLines& operator=(const CriticalLines&) = delete;
    QStringList lines() const { return seen(); }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtCriticalMsg)
            seen().append(QLatin1String(context.category) + QStringLiteral(": ") + message);
        previous()(type, context, message);
    }
    static QStringList& seen()
    {
        static QStringList lines;
        return lines;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

quint64 freshMeasurement()
{
    static quint64 next = 0x7700;
    return ++next;
}

QByteArray randomBytes(QRandomGenerator& random, int count)
{
    QByteArray bytes;
    for (int b = 0; b < count; ++b)
        bytes.append(char(random.bounded(256)));
    return bytes;
}

// Local tracks of a stream parser of a sensor whose packets carry the sample CRC or not, each
// track with a twin of its own that the test gives the same values one by one
// (Track::parseAndStoreSample).
struct TwinTracks
{
    TwinTracks(ParseDataStream& parser, const TrackEntries& entries, bool withSampleCrc)
    {
        parser.setFirmwareRevision(withSampleCrc ? 190513120000ULL : 170101000000ULL);
        for (const auto& entry : entries) {
            for (auto* set : {&parsed, &expected}) {
                std::unique_ptr<Track> track(Track::constructFromID(Track::TrackIDs(entry.first)));
                if (entry.second > 0)
                    track->setTrackWidth(quint8(entry.second));
                set->push_back(std::move(track));
            }
            parser.setLocalTrack(quint8(widths.size()), parsed.back().get());
            widths.append(parsed.back()->getTrackWidth());
        }
    }
    std::vector<std::unique_ptr<Track>> parsed;
    std::vector<std::unique_ptr<Track>> expected;
    QVector<int> widths;
};

// Compares the samples of a parsed track with its twin's, number for number and value for
// value; the caller looks at QTest::currentTestFailed().
void compareWithTwin(Track& track, Track& reference)
{
    const QVector<quint32> numbers = reference.getSampleNumbers();
    QCOMPARE(track.getSampleNumbers(), numbers);
    for (quint32 n : numbers) {
        if (reference.getType() == Vector) {
            QCOMPARE(track.getVectorSample(n, nullptr, nullptr, 0, {}),
                reference.getVectorSample(n, nullptr, nullptr, 0, {}));
        } else {
            QCOMPARE(track.getScalarSample(n, nullptr, nullptr, 0),
                reference.getScalarSample(n, nullptr, nullptr, 0));
        }
    }
}

} // namespace

class TestFlashParsers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void headersReportedInOrder();
    void headerReportsItsLastDevice();
    void headerWithoutDevices();
    void headerWithDamagedDynamicPart();

    void firmwareOfTheDeviceRecord();
    void packetsCountedWhenTheirCrcFails();
    void packetsOutOfOrderAreToldOneByOne();
    void announcedWidthsAndTheReadersPlace();
    void pagesStoreWhatValueByValueStores_data();
    void pagesStoreWhatValueByValueStores();
    void callsOfAnyLengthStoreEveryValue_data();
    void callsOfAnyLengthStoreEveryValue();
    void indexWhoseTrackWentAwayAndCameBack();
    void unknownTrackBetweenKnownOnes_data();
    void unknownTrackBetweenKnownOnes();

private:
    QTemporaryDir session; // device records are stored in it
};

void TestFlashParsers::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

// --- headers ------------------------------------------------------------------------------

void TestFlashParsers::headersReportedInOrder()
{
    const QByteArray tracks = trackEntry(0x0113, 6, 1, 2) + trackEntry(0x0210, 0, 10, 0);
    const QByteArray data = page(QByteArray(100, char(0xFF)) + recordingHeader(0xA1, 100, {{5, tracks}})
        + QByteArray(7, char(0)) + recordingHeader(0xA2, 200, {{5, tracks}}));
    ParseHeader parser(5);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(&parser, &ParseHeader::deviceTracksComplete);
    // Every report of one header comes before those of the next.
    QStringList order;
    connect(&parser, &ParseHeader::BaseFrequencyFound, this,
        [&order](quint64, quint64 id) { order.append("frequency " + QString::number(id, 16)); });
    connect(&parser, &ParseHeader::DeviceTrackFound, this,
        [&order](quint64, quint64 id, quint16 track) {
            order.append("track " + QString::number(id, 16) + " " + QString::number(track, 16));
        });
    connect(&parser, &ParseHeader::deviceTracksComplete, this,
        [&order](quint64, quint64 id) { order.append("complete " + QString::number(id, 16)); });

    QVERIFY(parser.FindAndParseStaticHeaders(data));
    QCOMPARE(order,
        QStringList({"frequency a1", "track a1 113", "track a1 210", "complete a1", "frequency a2",
            "track a2 113", "track a2 210", "complete a2"}));
    QCOMPARE(found.at(1),
        (QVariantList {quint64(5), quint64(0xA1), QVariant::fromValue(quint16(0x0210)),
            QVariant::fromValue(quint8(0)), QVariant::fromValue(quint16(10)),
            QVariant::fromValue(quint8(0))}));
    QCOMPARE(frequency.at(1).at(2).value<quint16>(), quint16(200));

    QVERIFY(!parser.FindAndParseStaticHeaders(page()));
    QVERIFY(!parser.FindAndParseStaticHeaders(data.mid(100, 16)));
    QCOMPARE(complete.count(), 2);
}

void TestFlashParsers::headerReportsItsLastDevice()
{
    // Two dynamic headers: the reports carry the serial and tracks of the second, and they are
    // the header's, not those of the device the bytes came from.
    const QByteArray data = recordingHeader(0xB1, 50,
        {{0xA, trackEntry(0x0113, 6, 1, 2)},
            {0xB, trackEntry(0x0123, 6, 1, 2) + trackEntry(0x0133, 6, 1, 2)}});
    ParseHeader parser(0xC);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(&parser, &ParseHeader::deviceTracksComplete);
    QVERIFY(parser.FindAndParseStaticHeaders(page(data)));
    QCOMPARE(frequency.at(0).at(0).toULongLong(), quint64(0xB));
    QCOMPARE(found.count(), 2);
    QCOMPARE(found.at(0).at(0).toULongLong(), quint64(0xB));
    QCOMPARE(found.at(0).at(2).value<quint16>(), quint16(0x0123));
    QCOMPARE(found.at(1).at(2).value<quint16>(), quint16(0x0133));
    QCOMPARE(complete.at(0), (QVariantList {quint64(0xB), quint64(0xB1)}));
}

void TestFlashParsers::headerWithoutDevices()
{
    ParseHeader parser(0xD);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(&parser, &ParseHeader::deviceTracksComplete);
    QVERIFY(parser.FindAndParseStaticHeaders(page(recordingHeader(0xC1, 25, {}))));
    QCOMPARE(frequency.at(0),
        (QVariantList {quint64(0xD), quint64(0xC1), QVariant::fromValue(quint16(25))}));
    QCOMPARE(found.count(), 0);
    QCOMPARE(complete.at(0), (QVariantList {quint64(0xD), quint64(0xC1)}));
}

void TestFlashParsers::headerWithDamagedDynamicPart()
{
    QByteArray data = recordingHeader(0xD1, 100, {{0xA, trackEntry(0x0113, 6, 1, 2)}});
    data[data.size() - 1] = char(data.at(data.size() - 1) ^ 1);
    ParseHeader parser(0xA);
    QSignalSpy frequency(&parser, &ParseHeader::BaseFrequencyFound);
    QSignalSpy found(&parser, &ParseHeader::DeviceTrackFound);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nov.Upload.debug=true"));
    auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); });
    QTest::ignoreMessage(QtDebugMsg,
        QRegularExpression(QStringLiteral("^Nr of dynamic headers parsed:\\s+1\\s+Headers ok\\?:\\s+false$")));
    QVERIFY(!parser.FindAndParseStaticHeaders(page(data)));
    QCOMPARE(frequency.count(), 0);
    QCOMPARE(found.count(), 0);
}

// --- sample packets into tracks -----------------------------------------------------------

void TestFlashParsers::firmwareOfTheDeviceRecord()
{
    // The device's record says whether its packets carry the sample CRC.
    OrvaniHelper* helper = OrvaniTest::useProgramSettings();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(session.path()).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    std::unique_ptr<OrvaniteDevice> newer(new OrvaniteDevice(0xE1, QStringLiteral("-")));
    std::unique_ptr<OrvaniteDevice> older(new OrvaniteDevice(0xE2, QStringLiteral("-")));
    newer->setFirmware(QStringLiteral("190513120000V4KQ"));
    older->setFirmware(QStringLiteral("170704000000V4KQ"));
    DevicesModel model; // lists the records, never owns them
    model.prependItem(newer.get());
    model.prependItem(older.get());
    helper->setDevicesModel(&model);
    auto unset = qScopeGuard([helper] { helper->setDevicesModel(nullptr); });

    QCOMPARE(helper->getDeviceFw(0xE1), QStringLiteral("190513120000V4KQ"));
    QCOMPARE(helper->getDeviceFw(0xE9), QStringLiteral("DEVICE_OFFLINE"));
    QCOMPARE(helper->getDeviceFwRevision(0xE9), quint64(0));

    for (quint64 serial : {quint64(0xE1), quint64(0xE2)}) {
        const bool crc = serial == 0xE1;
        ParseDataStream parser(serial, freshMeasurement());
        std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_TEMP));
        track->setTrackWidth(2);
        parser.setLocalTrack(0, track.get());
        const QByteArray data = page(packet(3, hex("09 c4"), crc) + packet(4, hex("09 c5"), crc));
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        QCOMPARE(parser.getFirmwareRevision(), crc ? 190513120000ULL : 170704000000ULL);
        QCOMPARE(track->getNumberOfSamples(), quint64(2));
        bool exact = false;
        QCOMPARE(track->getScalarSample(4, &exact, nullptr, 0), 25.01);
        QVERIFY(exact);
    }
}

void TestFlashParsers::packetsCountedWhenTheirCrcFails()
{
    ParseDataStream parser(0xE3, freshMeasurement());
    parser.setFirmwareRevision(190513120000ULL);
    std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_TEMP));
    track->setTrackWidth(2);
    parser.setLocalTrack(0, track.get());
    auto damaged = [](quint32 sample) {
        QByteArray bytes = packet(sample, hex("00 02"), true);
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x10);
        return bytes;
    };
    const QByteArray data = page(
        packet(1, hex("00 01"), true) + damaged(2) + packet(3, hex("00 03"), true) + damaged(4));
    // Every dropped sample is told, among the data's losses.
    const QString dropped = QStringLiteral("sample dropped due to crc16 mismatch!");
    OrvaniTest::expectMessage(QtCriticalMsg, dropped);
    OrvaniTest::expectMessage(QtCriticalMsg, dropped);
    CriticalLines critical;
    QVERIFY(parser.ParsePacket(data, 0, data.size()));
    QCOMPARE(parser.getPacketsDroppedByCrc(), quint32(2));
    QCOMPARE(track->getSampleNumbers(), (QVector<quint32> {1, 3}));
    const QString line = QStringLiteral("ov.Data: ") + dropped;
    QCOMPARE(critical.lines(), (QStringList {line, line}));
}

void TestFlashParsers::packetsOutOfOrderAreToldOneByOne()
{
    // A sensor without sample CRC: each packet numbered below the highest number so far is told
    // as it comes, among the chunks' ordering problems, and stored all the same.
    ParseDataStream parser(0xE3, freshMeasurement());
    parser.setFirmwareRevision(170101000000ULL);
    std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_TEMP));
    track->setTrackWidth(2);
    parser.setLocalTrack(0, track.get());
    QByteArray packets;
    for (quint32 sample : {10, 11, 5, 6, 3})
        packets += packet(sample, hex("00 01"), false);
    const QString first
        = QStringLiteral(" uploaded Samplenumbers out of order for the 1 time. maxSampleNumber: 11");
    const QString second
        = QStringLiteral(" uploaded Samplenumbers out of order for the 2 time. maxSampleNumber: 6");
    OrvaniTest::expectMessage(QtCriticalMsg, first);
    OrvaniTest::expectMessage(QtCriticalMsg, second);
    CriticalLines critical;
    QVERIFY(parser.ParsePacket(page(packets), 0, 2048));
    QCOMPARE(track->getSampleNumbers(), (QVector<quint32> {3, 5, 6, 10, 11}));
    QCOMPARE(critical.lines(),
        (QStringList {QStringLiteral("ov.Chunk: ") + first, QStringLiteral("ov.Chunk: ") + second}));
}

void TestFlashParsers::announcedWidthsAndTheReadersPlace()
{
    // Fuzz: random track lists whose widths are announced at random, random packets of those
    // widths from a sensor without sample CRC (nothing but the widths keeps the reader in
    // place). Every announced width the header accepts must keep every value under its
    // packet's sample number; a width it refuses must be one that loses the reader's place.
    struct Candidate
    {
        Track::TrackIDs id;
        bool vector;
    };
    const QVector<Candidate> candidates {{Track::MS5637_PRESS, false}, {Track::MS5637_TEMP, false},
        {Track::MPU9250_ACC_X_RAW, false}, {Track::MPU9250_ACC_XYZ_RAW, true},
        {Track::MPU9250_FUS_Q_DMP, true}};
    const quint8 scalarWidths[] = {1, 2, 4, 5, 8};
    QRandomGenerator random(20240519);
    int refused = 0;
    // A reader out of place reads sample numbers from anywhere.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("uploaded Samplenumbers out of order")));
    for (int round = 0; round < 400; ++round) {
        QVector<Candidate> chosen = candidates;
        std::shuffle(chosen.begin(), chosen.end(), random);
        chosen.resize(1 + int(random.bounded(4)));

        ParseDataStream parser(0xE4, freshMeasurement());
        parser.setFirmwareRevision(170101000000ULL);
        std::vector<std::unique_ptr<Track>> tracks;
        QVector<int> widths;
        bool readable = true;
        for (const Candidate& c : qAsConst(chosen)) {
            std::unique_ptr<Track> track(Track::constructFromID(c.id));
            const int columns = c.vector ? int(track->getTrackWidth()) : 0;
            // Half the time a width the track is made for, else any.
            int width = 1 + int(random.bounded(20));
            if (random.bounded(2))
                width = c.vector ? columns : scalarWidths[random.bounded(5)];
            track->setTrackWidth(quint8(width));
            readable = readable && ParseHeader::readableSampleWidth(quint16(c.id), quint8(width));
            parser.setLocalTrack(quint8(tracks.size()), track.get());
            tracks.push_back(std::move(track));
            widths.append(width);
        }
        refused += readable ? 0 : 1;

        // The first packet carries every track, the others a random choice.
        QByteArray data;
        QVector<QVector<quint32>> flagged(int(tracks.size()));
        const quint16 all = quint16((1u << tracks.size()) - 1);
        for (quint32 sample = 0; sample < 12; ++sample) {
            const quint16 flags = sample == 0 ? all : quint16(1 + random.bounded(int(all)));
            QByteArray values;
            for (int t = 0; t < widths.size(); ++t) {
                if (!(flags & (1u << t)))
                    continue;
                flagged[t].append(sample);
                for (int b = 0; b < widths.at(t); ++b)
                    values.append(char(random.bounded(256)));
            }
            data += FlashTest::packet(flags, sample, values, false);
        }
        const QByteArray whole = page(data);
        parser.ParsePacket(whole, 0, data.size());

        bool inPlace = true;
        for (size_t t = 0; t < tracks.size(); ++t)
            inPlace = inPlace && tracks.at(t)->getNumberOfSamples() == quint64(flagged.at(int(t)).size())
                && tracks.at(t)->getSampleNumbers() == flagged.at(int(t));
        QVERIFY2(inPlace == readable,
            qPrintable(QStringLiteral("round %1, widths announced %2: %3")
                           .arg(round)
                           .arg(QStringList([&] {
                               QStringList texts;
                               for (int t = 0; t < widths.size(); ++t)
                                   texts << QStringLiteral("%1:%2")
                                                .arg(chosen.at(t).id, 0, 16)
                                                .arg(widths.at(t));
                               return texts;
                           }())
                                    .join(QLatin1Char(' ')))
                           .arg(readable ? QStringLiteral("accepted, yet values lost their place")
                                         : QStringLiteral("refused, yet read in place"))));
    }
    QVERIFY(refused > 50 && refused < 350); // both kinds were tried
}

void TestFlashParsers::pagesStoreWhatValueByValueStores_data()
{
    // Local tracks, whether packets carry the sample CRC, and the local track that has a live
    // listener from the second page on (-1: none).
    QTest::addColumn<TrackEntries>("tracks");
    QTest::addColumn<bool>("withSampleCrc");
    QTest::addColumn<int>("live");
    QTest::newRow("scalars and columns interleaved")
        << TrackEntries {{Track::MPU9250_ACC_X_RAW, 2},
               {Track::MPU9250_ACC_XYZ_RAW, 0}, {Track::MS5637_PRESS, 4},
               {Track::MPU9250_GYR_XYZ_RAW, 0}}
        << true << -1;
    QTest::newRow("every scalar width, older firmware")
        << TrackEntries {{Track::MS5637_PRESS, 1}, {Track::MS5637_TEMP, 2},
               {Track::MPU9250_ACC_X_RAW, 4}, {Track::MPU9250_ACC_Y_RAW, 5},
               {Track::MPU9250_ACC_Z_RAW, 8}}
        << false << -1;
    QTest::newRow("values the track corrects")
        << TrackEntries {{Track::DSP_SQUAT_JUMP_TIME, 2},
               {Track::DSP_MEREL_COUNTS_X_TARGET, 2}, {Track::MPU9250_FUS_Q_DMP, 0},
               {Track::MPU9250_ACC_X_RAW, 2}}
        << true << -1;
    QTest::newRow("a listener comes between pages")
        << TrackEntries {{Track::MPU9250_ACC_X_RAW, 2},
               {Track::MPU9250_ACC_XYZ_RAW, 0}}
        << false << 1;
}

// Two pages of packets that flag changing sets of tracks, one sample number twice, the second
// page ending inside its last packet (its bytes after the end given too): every track holds what
// its own parsing of the same values one by one, in the order of the packets, stores.
void TestFlashParsers::pagesStoreWhatValueByValueStores()
{
    QFETCH(TrackEntries, tracks);
    QFETCH(bool, withSampleCrc);
    QFETCH(int, live);
    ParseDataStream parser(0xE5, freshMeasurement());
    TwinTracks twins(parser, tracks, withSampleCrc);
    auto& parsed = twins.parsed;
    auto& expected = twins.expected;
    const QVector<int>& widths = twins.widths;
    const int count = widths.size();
    const quint16 all = quint16((1u << count) - 1);
    QRandomGenerator random(20261216);
    int liveValues = 0;
    quint32 sample = 100;
    for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
        if (pageIndex == 1 && live >= 0) {
            parsed.at(size_t(live))->setDoEmitUpdates(true);
            expected.at(size_t(live))->setDoEmitUpdates(true);
        }
        QSignalSpy scalarLive(parsed.at(size_t(qMax(live, 0))).get(),
            QOverload<quint32, double>::of(&Track::newLiveValue));
        QSignalSpy vectorLive(parsed.at(size_t(qMax(live, 0))).get(),
            QOverload<quint32, QList<double>>::of(&Track::newLiveValue));
        QByteArray data;
        int end = 0;
        for (int k = 0; k < 40; ++k) {
            const quint16 flags = k % 3 == 0 ? all : quint16(1 + (k * 5 + pageIndex) % all);
            if (k != 7)
                ++sample; // packet 7 repeats the number of packet 6
            const bool last = pageIndex == 1 && k == 39;
            QByteArray values;
            bool first = true;
            for (int t = 0; t < count; ++t) {
                if (!(flags & (1u << t)))
                    continue;
                const QByteArray value = randomBytes(random, widths.at(t));
                values += value;
                // The page ends one byte into the second value of the last packet: without the
                // sample CRC the first value is kept, with it the whole packet goes.
                if (!last || (first && !withSampleCrc)) {
                    quint64 offset = 0;
                    expected.at(size_t(t))->parseAndStoreSample(sample, value, offset);
                    liveValues += pageIndex == 1 && t == live ? 1 : 0;
                }
                first = false;
            }
            const int start = data.size();
            data += FlashTest::packet(flags, sample, values, withSampleCrc);
            end = last ? start + 8 + widths.at(0) + 1 : data.size();
        }
        QVERIFY(parser.ParsePacket(page(data), 0, end));
        // Live values are timed updates (at most one every Track::kLiveValueIntervalMs): the
        // page's samples bring at least one, never more than one each.
        if (live >= 0 && pageIndex == 1) {
            const int emitted = scalarLive.count() + vectorLive.count();
            QVERIFY2(emitted >= 1 && emitted <= liveValues,
                qPrintable(QStringLiteral("%1 live values for %2 samples").arg(emitted).arg(liveValues)));
        }
    }
    for (int t = 0; t < count; ++t) {
        QVERIFY(expected.at(size_t(t))->getSampleNumbers().size() > 20);
        compareWithTwin(*parsed.at(size_t(t)), *expected.at(size_t(t)));
        if (QTest::currentTestFailed())
            return;
    }
}

void TestFlashParsers::callsOfAnyLengthStoreEveryValue_data()
{
    // Local tracks, whether packets carry the sample CRC, the packets of the one call, and
    // whether every packet flags every track (else the first track alone in every other one).
    QTest::addColumn<TrackEntries>("tracks");
    QTest::addColumn<bool>("withSampleCrc");
    QTest::addColumn<int>("packets");
    QTest::addColumn<bool>("allFlagged");
    // Packets of one byte of value and no sample CRC: the most samples a byte count can hold.
    QTest::newRow("smallest packets") << TrackEntries {{Track::MS5637_PRESS, 1}} << false << 1000
                                      << true;
    // More samples of a track than one call makes room for at a time.
    QTest::newRow("scalar, long call")
        << TrackEntries {{Track::MPU9250_ACC_X_RAW, 2}} << false << 9000 << true;
    QTest::newRow("three columns, long call")
        << TrackEntries {{Track::MPU9250_ACC_XYZ_RAW, 0}} << true << 9000 << true;
    QTest::newRow("tracks flagged apart, long call")
        << TrackEntries {{Track::MPU9250_GYR_XYZ_RAW, 0}, {Track::MS5637_TEMP, 2},
               {Track::MPU9250_MAG_X_RAW, 4}}
        << true << 9000 << false;
}

// One call over a buffer of many packets (a live frame, a radio payload or a page of any size):
// every track holds what value-by-value parsing stores, however many samples the call holds.
void TestFlashParsers::callsOfAnyLengthStoreEveryValue()
{
    QFETCH(TrackEntries, tracks);
    QFETCH(bool, withSampleCrc);
    QFETCH(int, packets);
    QFETCH(bool, allFlagged);
    ParseDataStream parser(0xE6, freshMeasurement());
    TwinTracks twins(parser, tracks, withSampleCrc);
    const QVector<int>& widths = twins.widths;
    const quint16 all = quint16((1u << widths.size()) - 1);
    QRandomGenerator random(20261217);
    QByteArray data;
    for (int k = 0; k < packets; ++k) {
        const quint16 flags = allFlagged || k % 2 == 0 ? all : 1;
        const quint32 sample = quint32(1000 + k);
        QByteArray values;
        for (int t = 0; t < widths.size(); ++t) {
            if (!(flags & (1u << t)))
                continue;
            const QByteArray value = randomBytes(random, widths.at(t));
            values += value;
            quint64 offset = 0;
            twins.expected.at(size_t(t))->parseAndStoreSample(sample, value, offset);
        }
        data += FlashTest::packet(flags, sample, values, withSampleCrc);
    }
    QVERIFY(parser.ParsePacket(data, 0, data.size()));
    for (size_t t = 0; t < twins.parsed.size(); ++t) {
        QCOMPARE(twins.expected.at(t)->getSampleNumbers().size(),
            allFlagged || t == 0 ? packets : packets / 2);
        compareWithTwin(*twins.parsed.at(t), *twins.expected.at(t));
        if (QTest::currentTestFailed())
            return;
    }
}

// Three pages: every local track flagged; the track of index 1 deleted, packets without it and
// then one that flags it, which ends the page's reading (with nothing of that packet kept); a
// new track at index 1 and every index flagged again. Every track holds what its twin, given
// the values that were kept one by one, holds.
void TestFlashParsers::indexWhoseTrackWentAwayAndCameBack()
{
    const TrackEntries entries {{Track::MPU9250_ACC_X_RAW, 2}, {Track::MPU9250_ACC_XYZ_RAW, 0},
        {Track::MPU9250_GYR_XYZ_RAW, 0}};
    ParseDataStream parser(0xE6, freshMeasurement());
    TwinTracks twins(parser, entries, false);
    const QVector<int>& widths = twins.widths;
    std::unique_ptr<Track> laterTrack(Track::constructFromID(Track::MPU9250_MAG_XYZ_RAW));
    std::unique_ptr<Track> laterTwin(Track::constructFromID(Track::MPU9250_MAG_XYZ_RAW));
    QCOMPARE(int(laterTrack->getTrackWidth()), widths.at(1));
    QRandomGenerator random(20261217);
    quint32 sample = 500;
    for (int pageIndex = 0; pageIndex < 3; ++pageIndex) {
        if (pageIndex == 1)
            twins.parsed.at(1).reset();
        if (pageIndex == 2)
            parser.setLocalTrack(1, laterTrack.get());
        QByteArray data;
        for (int k = 0; k < 30; ++k) {
            const bool withoutIndex1 = pageIndex == 1 && k < 20;
            const bool kept = pageIndex != 1 || withoutIndex1;
            const quint16 flags = withoutIndex1 ? 0x5 : 0x7;
            QByteArray values;
            ++sample;
            for (int t = 0; t < 3; ++t) {
                if (!(flags & (1u << t)))
                    continue;
                const QByteArray value = randomBytes(random, widths.at(t));
                values += value;
                Track* twin = pageIndex == 2 && t == 1 ? laterTwin.get()
                                                       : twins.expected.at(size_t(t)).get();
                quint64 offset = 0;
                if (kept)
                    twin->parseAndStoreSample(sample, value, offset);
            }
            data += FlashTest::packet(flags, sample, values, false);
        }
        parser.ParsePacket(page(data), 0, data.size());
    }
    for (int t : {0, 2}) {
        compareWithTwin(*twins.parsed.at(size_t(t)), *twins.expected.at(size_t(t)));
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(laterTrack->getSampleNumbers().size(), 30);
    compareWithTwin(*laterTrack, *laterTwin);
}

void TestFlashParsers::unknownTrackBetweenKnownOnes_data()
{
    // The width a header announces for a track this program does not know, one the scalar
    // reader has no form for; whether packets carry the sample CRC; and whether the tracks have
    // a live listener (their values then go into the track one by one, not gathered per call).
    QTest::addColumn<int>("unknownWidth");
    QTest::addColumn<bool>("withSampleCrc");
    QTest::addColumn<bool>("live");
    for (int width : {3, 6, 7}) {
        for (bool withSampleCrc : {true, false}) {
            for (bool live : {false, true}) {
                QTest::addRow("%d bytes, %s, %s", width,
                    withSampleCrc ? "sample CRC" : "older firmware", live ? "live" : "upload")
                    << width << withSampleCrc << live;
            }
        }
    }
}

// Packets of a known track, an unknown one and another known one, flagged together and in
// pairs: the unknown track's values are passed over whole, and each known track holds exactly
// the values written for it, every sample.
void TestFlashParsers::unknownTrackBetweenKnownOnes()
{
    QFETCH(int, unknownWidth);
    QFETCH(bool, withSampleCrc);
    QFETCH(bool, live);
    constexpr quint16 kUnknown = 0x7777;
    QVERIFY(!Track::isKnownTrackId(kUnknown));
    const TrackEntries entries {
        {Track::MPU9250_ACC_X_RAW, 2}, {kUnknown, unknownWidth}, {Track::MPU9250_ACC_Y_RAW, 2}};
    ParseDataStream parser(0xE7, freshMeasurement());
    TwinTracks twins(parser, entries, withSampleCrc);
    for (const auto& track : twins.parsed)
        track->setDoEmitUpdates(live);
    QCOMPARE(twins.widths, (QVector<int> {2, unknownWidth, 2}));

    const quint16 flagCycle[] = {0x7, 0x3, 0x6, 0x5, 0x2};
    QRandomGenerator random(20261218);
    QByteArray data;
    for (quint32 sample = 1; sample <= 25; ++sample) {
        const quint16 flags = flagCycle[sample % 5];
        QByteArray values;
        for (int t = 0; t < 3; ++t) {
            if (!(flags & (1u << t)))
                continue;
            const QByteArray value = randomBytes(random, twins.widths.at(t));
            values += value;
            quint64 offset = 0;
            if (t != 1)
                twins.expected.at(size_t(t))->parseAndStoreSample(sample, value, offset);
        }
        data += FlashTest::packet(flags, sample, values, withSampleCrc);
    }
    QVERIFY(parser.ParsePacket(page(data), 0, data.size()));
    QCOMPARE(parser.getPacketsDroppedByCrc(), quint32(0));
    for (int t : {0, 2}) {
        QCOMPARE(twins.expected.at(size_t(t))->getSampleNumbers().size(), 15);
        compareWithTwin(*twins.parsed.at(size_t(t)), *twins.expected.at(size_t(t)));
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(twins.parsed.at(1)->getNumberOfSamples(), quint64(0));
}

ORVANI_TEST_MAIN(TestFlashParsers)
#include "tst_flashparsers.moc"
