// The replay of an anchor's communication log into a football measurement: the log the interface
// manager writes (chunks with their separators) of a live stream, parsed into the tracks of the
// first anchor of the place selected in the measurement's player model, which start empty.

#include "../measurement/MeasurementTestSupport.h"
#include "FlashTestSupport.h"
#include "HostTracks.h"
#include "MeasurementHost.h"

#include "Communication/Messages/ParseLiveStream.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "FileSizeCap.h"

#include "StandinLiveStream.h"
#include "StandinSampler.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

using namespace FlashTest;

namespace {

constexpr quint64 kAnchor = 0x5E000000000000A1ULL;
constexpr quint64 kOtherAnchor = 0x5E000000000000A2ULL;
const char* const kFirmware = "190513120000V4KQ";

// `ms` of the anchor's live stream of the track set, and what its generator produced.
QByteArray liveStream(const TrackSet& set, quint64 id, int ms, Standin::StandinTruth* truth)
{
    Standin::StandinLiveStream stream(set.tracks, set.baseFrequency, true, kAnchor, id, 7);
    const QByteArray bytes = stream.advanceTo(ms);
    Standin::StandinSampler sampler(set.tracks, set.baseFrequency, true);
    truth->serial = kAnchor;
    truth->measurementId = id;
    truth->baseFrequency = set.baseFrequency;
    truth->tracks = sampler.truthTracks();
    for (quint32 n = 0; n < stream.nextSampleNumber(); ++n)
        sampler.packet(n, &truth->tracks);
    return bytes;
}

// The bytes as the interface manager logs what a link delivers: chunks of 1 to maxChunk bytes,
// each followed by the separator.
void writeLog(const QString& path, const QByteArray& bytes, int maxChunk)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QDataStream log(&file);
    QRandomGenerator random {quint32(maxChunk)};
    for (int at = 0; at < bytes.size();) {
        const int size = qMin(bytes.size() - at, 1 + int(random.bounded(maxChunk)));
        Store::writeChunk(&log, bytes.mid(at, size));
        at += size;
    }
}

// The bytes handed to the store as the interface manager hands over what a link delivers: chunks
// of 1 to maxChunk bytes for the received logs; false when the store did not write them in time.
bool appendReceived(Store* store, const QString& link, const QByteArray& bytes, int maxChunk)
{
    QRandomGenerator random {quint32(bytes.size())};
    for (int at = 0; at < bytes.size();) {
        const int size = qMin(bytes.size() - at, 1 + int(random.bounded(maxChunk)));
        store->append(link, bytes.mid(at, size), Store::BothWays | Store::Received);
        at += size;
    }
    return store->flush();
}

} // namespace

class TestCommLogReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replayIntoTheFirstAnchor_data();
    void replayIntoTheFirstAnchor();
    void unreadableLogLeavesTheTracksCleared();
    void nothingToReplayInto_data();
    void nothingToReplayInto();
    void logCutByAFullDiskReplaysWhatReachedIt_data();
    void logCutByAFullDiskReplaysWhatReachedIt();

private:
    // A football measurement whose two anchors have the tracks of the truth (in stream order);
    // the place with both anchors selected in the measurement's player model, kAnchor listed
    // first.
    Measurement* footballMeasurement(const Standin::StandinTruth& truth);
    OrvaniteDevice* device(quint64 serial);
    // The anchor's live stream of `ms` logged into a file; its truth.
    Standin::StandinTruth logOf(Measurement* measurement, int set, int ms, int maxChunk,
        const QString& path);

    std::unique_ptr<MeasurementTest::Session> session;
    std::unique_ptr<MeasurementTest::TrackThread> trackThread;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<MeasurementHost> host;
    std::unique_ptr<DecaKitModel> players;
    QTemporaryDir logs;
};

void TestCommLogReplay::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<MeasurementTest::Session>();
    trackThread = std::make_unique<MeasurementTest::TrackThread>();
    TrackChunkRegistry::getInstance();
    QVERIFY(logs.isValid());
}

void TestCommLogReplay::init()
{
    session->clear();
    MeasurementTest::Session::setEdition(OrvaniHelper::GORAL);
    devices = std::make_unique<DevicesModel>(nullptr);
    host = std::make_unique<MeasurementHost>();
    players = std::make_unique<DecaKitModel>(devices.get(), host.get(), true);
    Measurement::setLiveStreamReplay(&ParseLiveStream::replay);
}

void TestCommLogReplay::cleanup()
{
    Store::drop();
    host.reset();
    players.reset();
    devices.reset();
    Measurement::setLiveStreamReplay(nullptr);
    trackThread->drain();
}

OrvaniteDevice* TestCommLogReplay::device(quint64 serial)
{
    auto* anchor = new OrvaniteDevice(serial, QString());
    anchor->setParent(devices.get());
    anchor->setFirmware(QString::fromLatin1(kFirmware));
    return anchor;
}

Measurement* TestCommLogReplay::footballMeasurement(const Standin::StandinTruth& truth)
{
    Measurement* measurement = host->add(truth.measurementId);
    measurement->setMeasurementType(OrvaniHelper::GORAL);
    for (quint64 serial : {kAnchor, kOtherAnchor}) {
        TrackList* list = measurement->getTrackList(serial);
        for (const Standin::TruthTrack& track : truth.tracks) {
            if (track.dataWidth != 0)
                list->AddTrack(track.trackId, track.downSampling, track.dataWidth, track.configIndex);
        }
    }
    auto* place = new DecaPlace(0x91ACE);
    place->addAnchor(device(kOtherAnchor), OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT);
    place->addAnchor(device(kAnchor), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    players->getPlacesModel()->addDecaPlace(place);
    measurement->setKitInMeasurementModel(players.get());
    return measurement;
}

Standin::StandinTruth TestCommLogReplay::logOf(
    Measurement* measurement, int set, int ms, int maxChunk, const QString& path)
{
    static quint64 nextId = 0x7E00;
    Standin::StandinTruth truth;
    const quint64 id = measurement ? measurement->getMeasurementID() : ++nextId;
    writeLog(path, liveStream(trackSets().at(set), id, ms, &truth), maxChunk);
    return truth;
}

void TestCommLogReplay::replayIntoTheFirstAnchor_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("maxChunk");
    // Frames are cut across the logged chunks: the separators must not end up inside them.
    QTest::newRow("motion vectors, small chunks") << 0 << 7;
    QTest::newRow("scalars, down-sampled, larger chunks") << 1 << 300;
}

void TestCommLogReplay::replayIntoTheFirstAnchor()
{
    QFETCH(int, set);
    QFETCH(int, maxChunk);
    const QString longer = logs.filePath(QStringLiteral("CommLogIn long%1.dat").arg(set));
    const QString shorter = logs.filePath(QStringLiteral("CommLogIn short%1.dat").arg(set));
    const Standin::StandinTruth longTruth = logOf(nullptr, set, 3000, maxChunk, longer);
    Measurement* measurement = footballMeasurement(longTruth);

    QVERIFY(measurement->testParseCommLog(longer));
    TrackList* list = measurement->getTrackListConst(kAnchor);
    compareTracks(longTruth, MeasurementHost::tracksOf(list), transmittedTracks(longTruth));
    if (QTest::currentTestFailed())
        return;
    // The other anchor of the place is left alone.
    for (Track* track : MeasurementHost::tracksOf(measurement->getTrackListConst(kOtherAnchor)))
        QCOMPARE(track->getNumberOfSamples(), quint64(0));

    // A shorter log replayed after it: the tracks hold only what it brought.
    const Standin::StandinTruth shortTruth = logOf(measurement, set, 1000, maxChunk, shorter);
    QVERIFY(measurement->testParseCommLog(shorter));
    compareTracks(shortTruth, MeasurementHost::tracksOf(list), transmittedTracks(shortTruth));
}

// A log that cannot be read gives no bytes: the anchor's tracks are left empty.
void TestCommLogReplay::unreadableLogLeavesTheTracksCleared()
{
    const QString path = logs.filePath(QStringLiteral("CommLogIn first.dat"));
    const Standin::StandinTruth truth = logOf(nullptr, 0, 1000, 50, path);
    Measurement* measurement = footballMeasurement(truth);
    QVERIFY(measurement->testParseCommLog(path));
    OrvaniTest::expectMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Communication log not readable")));
    QVERIFY(measurement->testParseCommLog(logs.filePath(QStringLiteral("missing.dat"))));
    for (Track* track : MeasurementHost::tracksOf(measurement->getTrackListConst(kAnchor)))
        QCOMPARE(track->getNumberOfSamples(), quint64(0));
}

void TestCommLogReplay::nothingToReplayInto_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("no player model") << QStringLiteral("model");
    QTest::newRow("no place selected") << QStringLiteral("place");
    QTest::newRow("no anchor at the place") << QStringLiteral("anchor");
    QTest::newRow("no live-stream parser") << QStringLiteral("replay");
}

// Without the measurement's player model, a selected place with an anchor, or the parser, the
// replay refuses and the anchor's tracks keep what they hold.
void TestCommLogReplay::nothingToReplayInto()
{
    QFETCH(QString, missing);
    const QString first = logs.filePath(QStringLiteral("CommLogIn kept.dat"));
    const QString second = logs.filePath(QStringLiteral("CommLogIn refused.dat"));
    const Standin::StandinTruth truth = logOf(nullptr, 0, 2000, 50, first);
    Measurement* measurement = footballMeasurement(truth);
    QVERIFY(measurement->testParseCommLog(first));
    logOf(measurement, 0, 500, 50, second);
    if (missing == QLatin1String("model"))
        measurement->setKitInMeasurementModel(nullptr);
    if (missing == QLatin1String("place"))
        players->getPlacesModel()->deletePlace(0x91ACE);
    if (missing == QLatin1String("anchor")) {
        DecaPlace* place = players->getPlacesModel()->getSelectedPlace();
        place->removeAnchor(kAnchor);
        place->removeAnchor(kOtherAnchor);
    }
    if (missing == QLatin1String("replay"))
        Measurement::setLiveStreamReplay(nullptr);

    QVERIFY(!measurement->testParseCommLog(second));
    compareTracks(truth, MeasurementHost::tracksOf(measurement->getTrackListConst(kAnchor)),
        transmittedTracks(truth));
}

void TestCommLogReplay::logCutByAFullDiskReplaysWhatReachedIt_data()
{
    QTest::addColumn<int>("lostMs"); // of the stream, handed over while the disk is full
    // A few frames, and more than the store writes at once (written in parts).
    QTest::newRow("small batch") << 40;
    QTest::newRow("large batch") << 40000;
}

// The disk fills up in the middle of a frame while the anchor's stream is logged, and has room
// again later: the replay of that log puts every sample that reached the log whole into its
// track with its value, the samples before and after the gap all, and nothing made of the cut
// frame and what follows it.
void TestCommLogReplay::logCutByAFullDiskReplaysWhatReachedIt()
{
    QFETCH(int, lostMs);
    const TrackSet set = trackSets().at(0);
    Standin::StandinLiveStream stream(set.tracks, set.baseFrequency, true, kAnchor, 0x7F01, 7);
    const QByteArray before = stream.advanceTo(1500);
    const quint32 firstLost = stream.nextSampleNumber();
    const QByteArray whileFull = stream.advanceTo(1500 + lostMs);
    const quint32 firstAfter = stream.nextSampleNumber();
    const QByteArray after = stream.advanceTo(3000 + lostMs);
    Standin::StandinSampler sampler(set.tracks, set.baseFrequency, true);
    Standin::StandinTruth truth;
    truth.serial = kAnchor;
    truth.measurementId = 0x7F01;
    truth.baseFrequency = set.baseFrequency;
    truth.tracks = sampler.truthTracks();
    for (quint32 n = 0; n < stream.nextSampleNumber(); ++n)
        sampler.packet(n, &truth.tracks);
    Measurement* measurement = footballMeasurement(truth);

    Store* store = Store::instance();
    const QString link = QStringLiteral("wlan0");
    const QString log = Store::commLogFolder() + QStringLiteral("CommLogIn wlan0.dat");
    QVERIFY(appendReceived(store, link, before, 300));
    {
        // The received log takes half of what comes while the disk is full.
        FileSizeCap cap {rlim_t(QFileInfo(log).size() + whileFull.size() / 2)};
        QVERIFY(cap.active());
        QVERIFY(appendReceived(store, link, whileFull, 300));
    }
    QVERIFY(appendReceived(store, link, after, 300));

    QVERIFY(measurement->testParseCommLog(log));
    const QVector<int> truthIndex = transmittedTracks(truth);
    const QVector<Track*> tracks
        = MeasurementHost::tracksOf(measurement->getTrackListConst(kAnchor));
    QCOMPARE(tracks.size(), truthIndex.size());
    int lostSamples = 0;
    for (int h = 0; h < tracks.size(); ++h) {
        Track* track = tracks.at(h);
        const Standin::TruthTrack& t = truth.tracks.at(truthIndex.at(h));
        const QString name = QString::number(t.trackId, 16);
        QVector<quint32> numbers;
        QVector<QList<double>> values;
        storedSamples(track, &numbers, &values);
        int at = 0;
        for (int i = 0; i < t.sampleCount(); ++i) {
            const quint32 n = t.sampleNumbers.at(i);
            const bool present = at < numbers.size() && numbers.at(at) == n;
            if (!present) {
                // Only samples of what was lost may be missing.
                QVERIFY2(n >= firstLost && n < firstAfter,
                    qPrintable(QStringLiteral("track %1: sample %2 missing").arg(name).arg(n)));
                ++lostSamples;
                continue;
            }
            const QString wrong = wrongValues(t, i, values.at(at));
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            ++at;
        }
        // Nothing but samples of the stream, each once, in order.
        QVERIFY2(at == numbers.size(),
            qPrintable(QStringLiteral("track %1 holds %2 samples that the stream did not send")
                           .arg(name)
                           .arg(numbers.size() - at)));
    }
    QVERIFY(lostSamples > 0);
}

ORVANI_TEST_MAIN(TestCommLogReplay)
#include "tst_commlogreplay.moc"
