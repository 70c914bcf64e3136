#include "Datalayer/TrackChunkRegistry.h"
#include "MeasurementTestSupport.h"

#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackSettings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace MeasurementTest;

namespace {

constexpr quint16 kAccX = Track::MPU9250_ACC_X_RAW; // 0x0110
constexpr quint16 kGyrX = Track::MPU9250_GYR_X_RAW; // 0x0120
constexpr quint16 kPressure = Track::MS5637_PRESS; // 0x0210

// A list as the factory makes it; unloaded and let go at the end of the test.
struct ListHolder
{
    TrackList* list;
    explicit ListHolder(TrackList* made)
        : list(made)
    {
    }
    ~ListHolder()
    {
        if (list) {
            list->unloadData();
            list->deleteLater();
        }
    }
    TrackList* operator->() const { return list; }
};

// A track of the catalogue for the test's device, with samples 0..count-1 of value n * step,
// saved as it would be at the end of an upload.
Track* savedTrack(quint16 id, int count, double step, quint64 serial = kSerial)
{
    Track* track = OrvaniFactory::constructTrackFromID(Track::TrackIDs(id));
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(serial);
    for (int n = 0; n < count; ++n)
        track->addScalarSample(quint32(n), n * step);
    track->saveAndReleaseData();
    return track;
}

QVector<double> scalarValues(Track* track)
{
    track->requestData(0, Track::kAllSamples);
    const ScalarSamplePairs pairs = track->getScalarSamplePairs();
    track->releaseData(0, Track::kAllSamples);
    return pairs.second;
}

// A track record as an old program wrote it inside its list or beside it: no ids, no chunk list.
QByteArray oldTrackRecord(qint64 version, quint16 id)
{
    return recordBytes([&](QDataStream& s) {
        s << version << qint8(Scalar) << qint32(id) << qint16(1) << true << qint8(2) << qint8(0)
          << 1.0 << QStringLiteral("u") << QStringLiteral("label") << QStringLiteral("var");
        if (version > 20160612)
            s << quint32(0); // no columns
    });
}

// Reads every list file of the measurement folder the way a measurement loads its data.
QList<TrackList*> scanLists(Storable::LoadModes mode = Storable::MetaDataOnly)
{
    TrackList* loader = OrvaniFactory::constructTrackList(0, kMeasurement);
    loader->setLoadMode(mode);
    QList<TrackList*> loaded;
    QObject::connect(loader, &TrackList::loadedTrackListFromDisk,
        [&loaded](TrackList* list) { loaded.append(list); });
    loader->scanForFilesAndLoad();
    delete loader;
    return loaded;
}

qint64 storedVersion(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QDataStream stream(&file);
    RecordStream::prepare(stream);
    qint64 version = 0;
    stream >> version;
    return version;
}

// The ids of the tracks the measurement's list files name, ascending.
QList<quint16> storedTrackIds()
{
    QList<quint16> ids;
    const QList<TrackList*> lists = scanLists();
    for (TrackList* stored : lists) {
        // Unloaded as the program retires a list: a list leaves its tracks to its unload.
        ListHolder held(stored);
        for (Track* track : stored->getAllTracks())
            ids.append(quint16(track->getTrackId()));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Announces the tracks one after another on a thread of its own, as a header's parser does.
void announceOnAParser(TrackList* list, const QList<quint16>& ids)
{
    std::thread parser([&] {
        for (quint16 id : ids)
            list->AddTrack(id, 1, 1, Track::MODE_LOSPEED_LORANGE);
    });
    parser.join();
}

// Holds the first thread that reaches the moment in the list until the test lets it go on (at
// the latest when the hold ends), so that what the test does meanwhile certainly lands there.
class MomentHold
{
public:
    MomentHold(TrackList* list, TrackList::Moment moment)
    {
        QMutexLocker locker(&s_mutex);
        s_list = list;
        s_moment = moment;
        s_reached = false;
        s_released = false;
        TrackList::setMomentHook(&MomentHold::reach);
    }
    ~MomentHold()
    {
        release();
        TrackList::setMomentHook(nullptr);
    }
    MomentHold(const MomentHold&) = delete;
    MomentHold& operator=(const MomentHold&) = delete;

    bool waitReached()
    {
        QMutexLocker locker(&s_mutex);
        while (!s_reached) {
            if (!s_changed.wait(&s_mutex, 10000))
                break;
        }
        return s_reached;
    }
    void release()
    {
        QMutexLocker locker(&s_mutex);
        s_released = true;
        s_changed.wakeAll();
    }

private:
    static void reach(TrackList* list, TrackList::Moment moment)
    {
        QMutexLocker locker(&s_mutex);
        if (list != s_list || moment != s_moment || s_reached)
            return;
        s_reached = true;
        s_changed.wakeAll();
        while (!s_released) {
            if (!s_changed.wait(&s_mutex, 30000))
                break;
        }
    }
    static QMutex s_mutex;
    static QWaitCondition s_changed;
    static TrackList* s_list;
    static TrackList::Moment s_moment;
    static bool s_reached;
    static bool s_released;
};
QMutex MomentHold::s_mutex;
QWaitCondition MomentHold::s_changed;
TrackList* MomentHold::s_list = nullptr;
TrackList::Moment MomentHold::s_moment = TrackList::Moment::TrackPublished;
bool MomentHold::s_reached = false;
bool MomentHold::s_released = false;

// Holds the list's thread until opened (at the latest when the gate goes): what is queued to the
// list meanwhile, such as the first save of an announced track, waits behind it.
class ListThreadGate
{
public:
    explicit ListThreadGate(TrackList* list)
        : m_list(list)
    {
        std::shared_future<void> opened = m_open.get_future().share();
        QMetaObject::invokeMethod(
            list, [opened] { opened.wait_for(std::chrono::seconds(30)); }, Qt::QueuedConnection);
    }
    ~ListThreadGate() { open(); }
    ListThreadGate(const ListThreadGate&) = delete;
    ListThreadGate& operator=(const ListThreadGate&) = delete;

    // Lets the list's thread go on; answers whether what was queued to it before has run.
    bool open()
    {
        if (m_opened.exchange(true))
            return true;
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        QMetaObject::invokeMethod(m_list, [ran] { ran->set_value(); }, Qt::QueuedConnection);
        m_open.set_value();
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

private:
    TrackList* m_list;
    std::promise<void> m_open;
    std::atomic<bool> m_opened {false};
};

} // namespace

class TestTrackList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void findOrCreate();
    void orderFollowsLastAddition();
    void replacingTrackDeletesTheOldOne();
    void headerAnnouncementSetsTheTrack();
    void announcementWhileTheTrackIsSaved();
    void sameAnnouncementWhileSamplesAreParsed();
    void announcedTrackSavedWhileItsSamplesArrive_data();
    void announcedTrackSavedWhileItsSamplesArrive();
    void concurrentFindOrCreateMakesOneTrack();
    void saveWritesNamesHighestIdFirst();
    void reloadReadsTracksAndSamples();
    void olderLists_data();
    void olderLists();
    void listOfNoMeasurementNamesNoTracks();
    void damagedListFailsCleanly();
    void storedNamesStayInTheDeviceFolder();
    void unloadDeletesTracksOnTheirThread();
    void oldListWithItsInlineTrackAlsoOnDisk();
    void listSavedWhileTracksAreAdded();
    void newTrackFoundWhileItsAdditionIsHeld_data();
    void newTrackFoundWhileItsAdditionIsHeld();
    void announcementsFromAParserAreAllSaved();
    void trackAnnouncedWhileASaveWritesTheListIsSavedAgain();
    void unknownTrackIdsFailTheLoad_data();
    void unknownTrackIdsFailTheLoad();
    void announcedTrackOfAnUnknownIdIsNotStored();
    void listNotReadFromItsFileNeverReplacesIt();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestTrackList::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
}

void TestTrackList::init()
{
    session->clear();
}

void TestTrackList::cleanup()
{
    trackThread->drain();
}

void TestTrackList::cleanupTestCase()
{
    // Deferred deletions of the tracks run on their thread before it stops.
    QTest::qWait(0);
    trackThread.reset();
}

void TestTrackList::findOrCreate()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    QCOMPARE(list->thread(), trackThread->thread());
    QCOMPARE(list->getTrackById(kAccX, false), nullptr);
    QVERIFY(!list->containsTrack(kAccX));

    QSignalSpy changed(list.list, &TrackList::trackListChanged);
    Track* track = list->getTrackById(kAccX, true);
    QVERIFY(track);
    QCOMPARE(track->thread(), trackThread->thread());
    QCOMPARE(track->getTrackId(), quint32(kAccX));
    QCOMPARE(track->getDeviceSerial(), kSerial);
    QCOMPARE(track->getMeasurementId(), kMeasurement);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toULongLong(), kSerial);

    // Track and list are saved at once; the list in its own thread.
    QVERIFY(QFileInfo::exists(trackFile(kAccX)));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(trackListFile()), 10000);

    QCOMPARE(list->getTrackById(kAccX, true), track);
    QCOMPARE(list->numberOfTracks(), quint16(1));
    QCOMPARE(changed.count(), 1);
}

void TestTrackList::orderFollowsLastAddition()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    Track* acc = OrvaniFactory::constructTrackFromID(Track::TrackIDs(kAccX));
    Track* gyr = OrvaniFactory::constructTrackFromID(Track::TrackIDs(kGyrX));
    QCOMPARE(list->AddTrack(acc, false), acc);
    list->AddTrack(gyr, false);
    QCOMPARE(list->AddTrack(acc, false), acc); // already held: kept, moved to the end

    QCOMPARE(trackOrder(list.list), (QList<quint16> {kGyrX, kAccX}));
    QCOMPARE(list->getTrackByIndex(0), gyr);
    QCOMPARE(list->getTrackIdByIndex(2), quint16(0));
    QCOMPARE(list->getTrackByIndex(2), nullptr);
    // Whatever the order, all tracks come ascending by id.
    QCOMPARE(list->getAllTracks(), (QList<Track*> {acc, gyr}));
    // An addition gives the track the list's device and measurement; nothing was saved.
    QCOMPARE(acc->getDeviceSerial(), kSerial);
    QCOMPARE(gyr->getMeasurementId(), kMeasurement);
    QVERIFY(!QFileInfo::exists(trackFile(kAccX)));
}

void TestTrackList::replacingTrackDeletesTheOldOne()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    QPointer<Track> first = OrvaniFactory::constructTrackFromID(Track::TrackIDs(kAccX));
    list->AddTrack(first, false);
    first->addScalarSample(1, 1.0); // unsaved, in the current chunk
    QSignalSpy changed(list.list, &TrackList::trackListChanged);
    // A parser writing the list's tracks holds the list.
    QVERIFY(list->beginWriting());
    Track* second = OrvaniFactory::constructTrackFromID(Track::TrackIDs(kAccX));
    list->AddTrack(second, false);
    QCOMPARE(list->getTrackById(kAccX), second);
    QCOMPARE(list->numberOfTracks(), quint16(1));
    QCOMPARE(changed.count(), 1); // holders look the id up again
    // What the replaced track held is saved; the parser may go on with it until it lets go.
    QVERIFY(QFileInfo::exists(measurementFolder() + QStringLiteral("/c0ffee/110/1a2b_c0ffee_110_0.bxtc")));
    QTest::qWait(50);
    QVERIFY(!first.isNull());
    first->addScalarSample(2, 2.0);
    list->endWriting();
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 10000);
}

void TestTrackList::headerAnnouncementSetsTheTrack()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    Track* track = list->AddTrack(kAccX, 4, 2, Track::MODE_LOSPEED_LORANGE);
    QVERIFY(track);
    QCOMPARE(track->getTrackWidth(), quint8(2));
    QCOMPARE(track->getDownSamplingFactor(), quint16(4));
    // A second announcement takes the same track with the new values; the mode sets the scale.
    QCOMPARE(list->AddTrack(kAccX, 2, 2, Track::MODE_LOSPEED_HIRANGE), track);
    QCOMPARE(track->getDownSamplingFactor(), quint16(2));
    QVERIFY(track->saveToDisk());

    // Record bytes 16 (width), 17 (mode) and 18..25 (scale) of the saved track.
    const QByteArray bytes = fileBytes(trackFile(kAccX));
    QVERIFY(bytes.size() > 26);
    QCOMPARE(int(bytes.at(16)), 2);
    QCOMPARE(int(bytes.at(17)), int(Track::MODE_LOSPEED_HIRANGE));
    QDataStream scaleStream(bytes.mid(18, 8));
    RecordStream::prepare(scaleStream);
    double scale = 0.0;
    scaleStream >> scale;
    QCOMPARE(scale, 1.0 / 2048.0);
    QCOMPARE(trackOrder(list.list), QList<quint16> {kAccX});
}

// A sensor announces a known track again (on the GUI thread) while the track's thread saves its
// record: the ThreadSanitizer build sees no race between the two, and the record keeps the last
// announcement's values.
void TestTrackList::announcementWhileTheTrackIsSaved()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    Track* track = list->AddTrack(kAccX, 4, 2, Track::MODE_LOSPEED_LORANGE);
    QVERIFY(track);
    constexpr int kRounds = 200;
    std::atomic<bool> started {false};
    std::atomic<int> failedSaves {0};
    std::thread saver([&] {
        started = true;
        for (int i = 0; i < kRounds; ++i) {
            if (!track->saveToDisk())
                ++failedSaves;
        }
    });
    while (!started.load())
        std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
        const bool odd = i % 2 != 0;
        list->AddTrack(kAccX, odd ? 2 : 4, 2,
            odd ? Track::MODE_LOSPEED_HIRANGE : Track::MODE_LOSPEED_LORANGE);
    }
    saver.join();
    QCOMPARE(failedSaves.load(), 0);
    QCOMPARE(list->AddTrack(kAccX, 2, 2, Track::MODE_LOSPEED_HIRANGE), track);
    QVERIFY(track->saveToDisk());
    const QByteArray bytes = fileBytes(trackFile(kAccX));
    QVERIFY(bytes.size() > 26);
    QCOMPARE(int(bytes.at(17)), int(Track::MODE_LOSPEED_HIRANGE));
}

// The stream's header announces the set-up's tracks again, on the GUI thread, while the parse
// thread reads samples into them with the widths and scale it finds there (without a lock): a
// layout that stays the same is not written again, so the ThreadSanitizer build sees no race,
// and every sample is read with it.
void TestTrackList::sameAnnouncementWhileSamplesAreParsed()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    Track* track = list->AddTrack(kAccX, 1, 2, Track::MODE_LOSPEED_HIRANGE);
    QVERIFY(track);
    constexpr int kSamples = 2000;
    std::atomic<bool> started {false};
    std::thread parser([&] {
        TrackList::WriteHold hold(list.list);
        started = true;
        const QByteArray raw("\x08\x00", 2); // 2048, big-endian: one g at +-16 g
        for (int n = 0; n < kSamples; ++n) {
            quint64 offset = 0;
            track->parseAndStoreSample(quint32(n), raw, offset);
        }
    });
    while (!started.load())
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
        QCOMPARE(list->AddTrack(kAccX, 1, 2, Track::MODE_LOSPEED_HIRANGE), track);
    parser.join();
    const ScalarSamplePairs samples = track->getScalarSamplePairs();
    QCOMPARE(samples.first.size(), kSamples);
    for (double value : samples.second)
        QCOMPARE(value, 1.0);
}

void TestTrackList::announcedTrackSavedWhileItsSamplesArrive_data()
{
    // When the list's thread gets to the first save of the track the header announced.
    QTest::addColumn<QString>("firstSave");
    QTest::addColumn<int>("samples");
    const int chunk = int(TrackSettings::kSamplesPerChunk);
    for (int samples : {100, 2 * chunk + 100}) {
        const char* size = samples > chunk ? "several chunks" : "part of a chunk";
        QTest::addRow("before the samples, %s", size) << "before" << samples;
        QTest::addRow("while the samples arrive, %s", size) << "while" << samples;
        QTest::addRow("after the samples, %s", size) << "after" << samples;
    }
}

// A sensor's header announces a track and its pages follow at once, on the upload's thread,
// while the list's thread saves the new track for the first time: that record loads back with
// the announced values and names only chunk files that are on the disk, and the save at the
// upload's end keeps every sample.
void TestTrackList::announcedTrackSavedWhileItsSamplesArrive()
{
    QFETCH(QString, firstSave);
    QFETCH(int, samples);
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    // The list's thread held until the row's moment; "while": the upload waits half way.
    ListThreadGate gate(list.list);
    Track* track = list->AddTrack(kAccX, 4, 2, Track::MODE_LOSPEED_LORANGE);
    QVERIFY(track);
    bool savedInTime = true;
    if (firstSave == QLatin1String("before"))
        savedInTime = gate.open();
    std::thread upload([&] {
        TrackChunk::DeferredSync asAnUpload;
        TrackList::WriteHold hold(list.list);
        for (int n = 0; n < samples; ++n) {
            if (n == samples / 2 && firstSave == QLatin1String("while"))
                savedInTime = gate.open();
            track->addScalarSample(quint32(n), n * 0.25);
        }
    });
    upload.join();
    if (firstSave == QLatin1String("after"))
        savedInTime = gate.open();
    QVERIFY(savedInTime);
    trackThread->drain();
    {
        Track stored(static_cast<QObject*>(nullptr));
        stored.setLoadMode(Storable::MetaDataOnly);
        QVERIFY(stored.loadManualFromDisk(trackFile(kAccX)));
        QCOMPARE(stored.getTrackWidth(), quint8(2));
        QCOMPARE(stored.getDownSamplingFactor(), quint16(4));
        for (TrackChunk* chunk : stored.getTrackChunks())
            QVERIFY2(QFileInfo::exists(chunk->recordFilePath()), qPrintable(chunk->recordFilePath()));
    }
    QVERIFY(list->saveWithTracks());
    const QList<TrackList*> loaded = scanLists();
    QCOMPARE(loaded.size(), 1);
    ListHolder reread(loaded.first());
    Track* acc = reread->getTrackById(kAccX);
    QVERIFY(acc);
    QCOMPARE(acc->getNumberOfSamples(), quint64(samples));
    const QVector<double> values = scalarValues(acc);
    QCOMPARE(values.size(), samples);
    for (int n = 0; n < samples; n += 997)
        QCOMPARE(values.at(n), n * 0.25);
    QCOMPARE(values.last(), (samples - 1) * 0.25);
}

void TestTrackList::concurrentFindOrCreateMakesOneTrack()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    constexpr int kThreads = 8;
    std::vector<Track*> found(kThreads, nullptr);
    std::atomic<int> ready {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            found[size_t(i)] = list->getTrackById(kPressure, true);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QVERIFY(found.front());
    for (Track* track : found)
        QCOMPARE(track, found.front());
    QCOMPARE(list->numberOfTracks(), quint16(1));
    QCOMPARE(list->getTrackById(kPressure), found.front());
}

void TestTrackList::saveWritesNamesHighestIdFirst()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    list->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kGyrX)), false);
    list->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kAccX)), false);
    QVERIFY(list->saveToDisk());

    const QByteArray expected = recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(kSerial) << qint64(kMeasurement) << qint32(2)
          << qint64(kGyrX) << trackFileName(kGyrX) << qint64(kAccX) << trackFileName(kAccX);
    });
    QCOMPARE(fileBytes(trackListFile()), expected);
}

void TestTrackList::reloadReadsTracksAndSamples()
{
    {
        ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
        list->AddTrack(savedTrack(kGyrX, 5, 2.0), false);
        list->AddTrack(savedTrack(kAccX, 3, 0.5), false);
        QVERIFY(list->saveToDisk());
    }
    const QList<TrackList*> loaded = scanLists();
    QCOMPARE(loaded.size(), 1);
    ListHolder list(loaded.first());
    QCOMPARE(list->thread(), trackThread->thread());
    QCOMPARE(list->getDeviceSerial(), kSerial);
    QCOMPARE(list->getMeasurementId(), kMeasurement);
    // The order is not stored: it follows the ids.
    QCOMPARE(trackOrder(list.list), (QList<quint16> {kAccX, kGyrX}));
    for (Track* track : list->getAllTracks()) {
        QCOMPARE(track->thread(), trackThread->thread());
        QCOMPARE(track->getDeviceSerial(), kSerial);
    }
    // Metadata only: the samples load from the chunk files when asked for.
    Track* acc = list->getTrackById(kAccX);
    QCOMPARE(acc->getNumberOfSamples(), quint64(3));
    QCOMPARE(scalarValues(acc), (QVector<double> {0.0, 0.5, 1.0}));
    QCOMPARE(scalarValues(list->getTrackById(kGyrX)), (QVector<double> {0, 2, 4, 6, 8}));
}

void TestTrackList::olderLists_data()
{
    QTest::addColumn<qint64>("version");
    QTest::addColumn<int>("mode");

    // 20180530 and older name no track files: the device folder is scanned.
    QTest::newRow("20180530 metadata") << qint64(20180530) << int(Storable::MetaDataOnly);
    QTest::newRow("20170320 all data") << qint64(20170320) << int(Storable::AllData);
    // 20170319 and older hold their tracks inline; no load mode may lose them.
    QTest::newRow("20170319 inline, metadata") << qint64(20170319) << int(Storable::MetaDataOnly);
    QTest::newRow("20170319 inline, all data") << qint64(20170319) << int(Storable::AllData);
}

void TestTrackList::olderLists()
{
    QFETCH(qint64, version);
    QFETCH(int, mode);
    const bool inlineTracks = version <= 20170319;

    QByteArray bytes = recordBytes([&](QDataStream& s) {
        s << version << qint64(kSerial) << qint64(kMeasurement);
    });
    if (inlineTracks) {
        // A map of id to track record (last id first), then the order list.
        bytes += recordBytes([](QDataStream& s) { s << qint32(2) << quint16(kGyrX); });
        bytes += oldTrackRecord(20170101, kGyrX);
        bytes += recordBytes([](QDataStream& s) { s << quint16(kAccX); });
        bytes += oldTrackRecord(20170101, kAccX);
        bytes += recordBytes([](QDataStream& s) {
            s << qint32(2) << quint16(kGyrX) << quint16(kAccX);
        });
    } else {
        // The tracks lie beside the list as files of their own.
        delete savedTrack(kAccX, 3, 1.0);
        delete savedTrack(kGyrX, 2, 1.0);
    }
    QVERIFY(writeRecordFile(trackListFile(), bytes));

    const QList<TrackList*> loaded = scanLists(Storable::LoadModes(mode));
    QCOMPARE(loaded.size(), 1);
    {
        ListHolder list(loaded.first());
        QCOMPARE(list->numberOfTracks(), quint16(2));
        QVERIFY(list->containsTrack(kAccX));
        QVERIFY(list->containsTrack(kGyrX));
        for (Track* track : list->getAllTracks())
            QCOMPARE(track->thread(), trackThread->thread());
        if (inlineTracks)
            QCOMPARE(trackOrder(list.list), (QList<quint16> {kGyrX, kAccX}));
        else
            QCOMPARE(list->getTrackById(kAccX)->getNumberOfSamples(), quint64(3));
    }
    // Written again at once in the current form, naming the track files, which exist.
    QCOMPARE(storedVersion(trackListFile()), qint64(20180606));
    QVERIFY(QFileInfo::exists(trackFile(kAccX)));
    QVERIFY(QFileInfo::exists(trackFile(kGyrX)));
    const QList<TrackList*> again = scanLists();
    QCOMPARE(again.size(), 1);
    ListHolder list(again.first());
    QCOMPARE(trackOrder(list.list), (QList<quint16> {kAccX, kGyrX}));
}

void TestTrackList::listOfNoMeasurementNamesNoTracks()
{
    delete savedTrack(kAccX, 1, 1.0, kSerial);
    const QByteArray bytes = recordBytes([](QDataStream& s) {
        s << qint64(20180530) << qint64(kSerial) << qint64(0);
    });
    QVERIFY(writeRecordFile(trackListFile(), bytes));
    const QList<TrackList*> loaded = scanLists();
    QCOMPARE(loaded.size(), 1);
    ListHolder list(loaded.first());
    QCOMPARE(list->numberOfTracks(), quint16(0));
    QCOMPARE(list->getMeasurementId(), quint64(0));
    QCOMPARE(fileBytes(trackListFile()), bytes); // not rewritten
}

void TestTrackList::damagedListFailsCleanly()
{
    const QByteArray bytes = recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(kSerial) << qint64(kMeasurement) << qint32(1000)
          << qint64(kAccX);
    });
    QVERIFY(writeRecordFile(trackListFile(), bytes));
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Damaged record")));
    QVERIFY(scanLists().isEmpty());
    QCOMPARE(fileBytes(trackListFile()), bytes);
}

void TestTrackList::storedNamesStayInTheDeviceFolder()
{
    // A name with folders is looked up in the device's folder only.
    delete savedTrack(kAccX, 2, 1.0);
    const QString elsewhere = OrvaniHelper::getDataPath() + QStringLiteral("other/");
    QDir().mkpath(elsewhere);
    QVERIFY(QFile::copy(trackFile(kAccX), elsewhere + QStringLiteral("stray.bxst")));
    const QByteArray bytes = recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(kSerial) << qint64(kMeasurement) << qint32(2)
          << qint64(kGyrX) << QStringLiteral("../../other/stray.bxst") << qint64(kAccX)
          << QStringLiteral("../") + trackFileName(kAccX);
    });
    QVERIFY(writeRecordFile(trackListFile(), bytes));
    const QList<TrackList*> loaded = scanLists();
    QCOMPARE(loaded.size(), 1);
    ListHolder list(loaded.first());
    // The stray file was not read: the track is entered with the catalogue's settings only.
    QCOMPARE(list->getTrackById(kGyrX)->getTrackId(), quint32(kGyrX));
    QCOMPARE(list->getTrackById(kGyrX)->getNumberOfSamples(), quint64(0));
    QCOMPARE(list->getTrackById(kAccX)->getNumberOfSamples(), quint64(2));
}

void TestTrackList::oldListWithItsInlineTrackAlsoOnDisk()
{
    // 72 bytes: a list of 20170101 holding one inline track record of 20160101. Read, the track
    // writes itself as a file of its own, which the list's scan of the device folder then finds
    // again: the list drops that duplicate while its read is still under way.
    QFile fixture(QStringLiteral(MEASUREMENT_FIXTURES_DIR "/tracklist-20170101-inline.bxt"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray bytes = fixture.readAll();
    QCOMPARE(bytes.size(), 72);
    QVERIFY(writeRecordFile(trackListFile(), bytes));
    for (auto mode : {Storable::MetaDataOnly, Storable::AllData}) {
        const QList<TrackList*> loaded = scanLists(mode);
        QCOMPARE(loaded.size(), 1);
        ListHolder list(loaded.first());
        QCOMPARE(trackOrder(list.list), (QList<quint16> {kAccX}));
        QCOMPARE(list->getTrackById(kAccX)->getMeasurementId(), kMeasurement);
    }
}

void TestTrackList::listSavedWhileTracksAreAdded()
{
    // Every track the list publishes carries the list's ids already: its save, running on
    // another thread, names the track files of this device and measurement only.
    const QString prefix = hex(kMeasurement) + QLatin1Char('_') + hex(kSerial) + QLatin1Char('_');
    {
        // A save in the middle of an addition (the replaced track goes in between).
        ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
        Track* first = list->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kAccX)), false);
        // Filled on the thread that deletes the replaced track, read here.
        QMutex seenMutex;
        QStringList namesSeen;
        const auto seen = [&] {
            QMutexLocker locker(&seenMutex);
            return namesSeen;
        };
        connect(first, &QObject::destroyed, list.list, [&] {
            list->saveToDisk();
            QStringList names;
            for (Track* track : list->getAllTracks())
                names.append(track->generateFileName());
            QMutexLocker locker(&seenMutex);
            namesSeen = names;
        }, Qt::DirectConnection);
        list->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kAccX)), false);
        QTRY_VERIFY_WITH_TIMEOUT(!seen().isEmpty(), 10000);
        QCOMPARE(seen(), QStringList {prefix + QStringLiteral("110")});
    }
}

void TestTrackList::newTrackFoundWhileItsAdditionIsHeld_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("added") << QStringLiteral("added");
    QTest::newRow("announced by a header") << QStringLiteral("announced");
    QTest::newRow("found or made") << QStringLiteral("made");
}

// Another thread adds a track; held right after the track is in the list (before the addition
// saves or announces anything), the track is found here already carrying the list's device and
// measurement, and a save here names its file under them.
void TestTrackList::newTrackFoundWhileItsAdditionIsHeld()
{
    QFETCH(QString, how);
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    MomentHold held(list.list, TrackList::Moment::TrackPublished);
    std::thread adder([&] {
        if (how == QLatin1String("added"))
            list->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kGyrX)), false);
        else if (how == QLatin1String("announced"))
            list->AddTrack(kGyrX, 1, 2, Track::MODE_LOSPEED_LORANGE);
        else
            list->getTrackById(kGyrX, true);
    });
    const bool reached = held.waitReached();
    QStringList names;
    for (Track* track : list->getAllTracks())
        names.append(track->generateFileName() + QStringLiteral(".bxst"));
    const bool saved = reached && list->saveToDisk();
    const QByteArray stored = fileBytes(trackListFile());
    held.release();
    adder.join();
    QVERIFY(reached);
    QCOMPARE(names, QStringList {trackFileName(kGyrX)});
    QVERIFY(saved);
    const QByteArray expected = recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(kSerial) << qint64(kMeasurement) << qint32(1)
          << qint64(kGyrX) << trackFileName(kGyrX);
    });
    QCOMPARE(stored, expected);
}

// A parser announces an upload's tracks one after another on its own thread; the list's saves,
// asked for by every new track and run on the list's thread, leave a file naming all of them,
// and a track announced after those saves ran is saved again.
void TestTrackList::announcementsFromAParserAreAllSaved()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    const QList<quint16> first {kAccX, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW, kGyrX,
        Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    announceOnAParser(list.list, first);
    QTRY_COMPARE_WITH_TIMEOUT(storedTrackIds(), first, 10000);
    // The queued saves have all run: a later announcement asks for one of its own.
    QCoreApplication::processEvents();
    announceOnAParser(list.list, {kPressure});
    QList<quint16> all = first + QList<quint16> {kPressure};
    std::sort(all.begin(), all.end());
    QTRY_COMPARE_WITH_TIMEOUT(storedTrackIds(), all, 10000);
}

// A parser announces a track while the list's thread writes the list for the announcements
// before it, after that save read the tracks it names: the new track is named by a save of its
// own, not left to the one that had already read the list.
void TestTrackList::trackAnnouncedWhileASaveWritesTheListIsSavedAgain()
{
    ListHolder list(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    MomentHold held(list.list, TrackList::Moment::SaveReadTracks);
    announceOnAParser(list.list, {kAccX});
    QVERIFY(held.waitReached());
    announceOnAParser(list.list, {kGyrX});
    held.release();
    QTRY_COMPARE_WITH_TIMEOUT(storedTrackIds(), (QList<quint16> {kAccX, kGyrX}), 10000);
}

void TestTrackList::unknownTrackIdsFailTheLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray head = recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(kSerial) << qint64(kMeasurement);
    });
    QTest::newRow("named track of an unknown id")
        << head + recordBytes([](QDataStream& s) {
               s << qint32(1) << qint64(0x7777) << QStringLiteral("1a2b_c0ffee_7777.bxst");
           })
        << QStringLiteral("unknown track id 30583");
    QTest::newRow("named track of an id beyond 16 bits")
        << head + recordBytes([](QDataStream& s) {
               s << qint32(1) << qint64(0x10110) << QStringLiteral("1a2b_c0ffee_110.bxst");
           })
        << QStringLiteral("unknown track id 65808");
    QTest::newRow("inline track of an unknown id")
        << recordBytes([](QDataStream& s) {
               s << qint64(20170101) << qint64(kSerial) << qint64(kMeasurement) << qint32(1)
                 << quint16(0x7777);
           }) + oldTrackRecord(20160101, 0x0110)
            + recordBytes([](QDataStream& s) { s << qint32(0); })
        << QStringLiteral("unknown track id 30583");
}

void TestTrackList::unknownTrackIdsFailTheLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QVERIFY(writeRecordFile(trackListFile(), bytes));
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason)));
    QVERIFY(scanLists().isEmpty());
    QCOMPARE(fileBytes(trackListFile()), bytes);
}

// A recording header may announce a track the sensor knows and this program does not; the
// device's list holds it while the upload runs (it keeps the packets' track numbering), but
// never stores it: the list is read back with the known tracks and their samples.
void TestTrackList::announcedTrackOfAnUnknownIdIsNotStored()
{
    constexpr quint16 kUnknown = 0x7777;
    QVERIFY(!Track::isKnownTrackId(kUnknown));
    {
        Measurement measurement(nullptr, kMeasurement);
        TrackList* list = measurement.getTrackList(kSerial);
        list->AddTrack(kAccX, 1, 2, Track::MODE_LOSPEED_LORANGE);
        list->AddTrack(kUnknown, 1, 6, 0);
        list->AddTrack(kGyrX, 1, 2, Track::MODE_LOSPEED_LORANGE);
        QCOMPARE(trackOrder(list), (QList<quint16> {kAccX, kUnknown, kGyrX}));
        for (quint16 id : {kAccX, kGyrX}) {
            for (int n = 0; n < 5; ++n)
                list->getTrackById(id)->addScalarSample(quint32(n), n * (id == kAccX ? 1.0 : 2.0));
        }
        QVERIFY(measurement.saveSingleTrackList(kSerial));
        measurement.unloadAllData();
    }
    trackThread->drain();
    const QList<TrackList*> loaded = scanLists();
    QCOMPARE(loaded.size(), 1);
    ListHolder again(loaded.first());
    QCOMPARE(trackOrder(again.list), (QList<quint16> {kAccX, kGyrX}));
    QCOMPARE(scalarValues(again->getTrackById(kAccX)), (QVector<double> {0, 1, 2, 3, 4}));
    QCOMPARE(scalarValues(again->getTrackById(kGyrX)), (QVector<double> {0, 2, 4, 6, 8}));
}

void TestTrackList::listNotReadFromItsFileNeverReplacesIt()
{
    delete savedTrack(kAccX, 2, 1.0);
    {
        ListHolder stored(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
        stored->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kAccX)), false);
        QVERIFY(stored->saveToDisk()); // no file yet: a new list writes it
    }
    const QByteArray bytes = fileBytes(trackListFile());
    ListHolder fresh(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    fresh->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kGyrX)), false);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not replacing it$")));
    QVERIFY(!fresh->saveToDisk());
    QCOMPARE(fileBytes(trackListFile()), bytes);
    // Read first, it may.
    ListHolder read(OrvaniFactory::constructTrackList(kSerial, kMeasurement));
    QVERIFY(read->readStoredList());
    QVERIFY(read->wasReadFromFile());
    read->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(kGyrX)), false);
    QVERIFY(read->saveToDisk());
    const QList<TrackList*> loaded = scanLists();
    QCOMPARE(loaded.size(), 1);
    ListHolder again(loaded.first());
    QCOMPARE(trackOrder(again.list), (QList<quint16> {kAccX, kGyrX}));
}

void TestTrackList::unloadDeletesTracksOnTheirThread()
{
    TrackList* list = OrvaniFactory::constructTrackList(kSerial, kMeasurement);
    QPointer<Track> track = list->getTrackById(kAccX, true);
    track->addScalarSample(1, 1.0);
    std::atomic<QThread*> deletedOn {nullptr};
    connect(track, &QObject::destroyed, track,
        [&deletedOn] { deletedOn = QThread::currentThread(); }, Qt::DirectConnection);
    list->unloadData();
    QCOMPARE(list->numberOfTracks(), quint16(0));
    QCOMPARE(list->getTrackById(kAccX), nullptr);
    // The guarded pointer is cleared before destroyed() runs: wait for the receiver itself.
    QTRY_VERIFY_WITH_TIMEOUT(deletedOn.load() != nullptr, 10000);
    QCOMPARE(deletedOn.load(), trackThread->thread());
    QVERIFY(track.isNull());
    // The list stays usable.
    QVERIFY(list->getTrackById(kGyrX, true));
    list->unloadData();
    list->deleteLater();
}

ORVANI_TEST_MAIN(TestTrackList)
#include "tst_tracklist.moc"
