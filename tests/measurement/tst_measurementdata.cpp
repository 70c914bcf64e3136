#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "MeasurementTestSupport.h"
#include "NotificationHub.h"
#include "SessionPaths.h"
#include "ThreadSignalSpy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace MeasurementTest;

namespace {

constexpr Track::TrackIDs kAccX = Track::MPU9250_ACC_X_RAW;
constexpr Track::TrackIDs kPressure = Track::MS5637_PRESS;
constexpr Track::TrackIDs kGyrX = Track::MPU9250_GYR_X_RAW;

QVector<double> scalarValues(Track* track)
{
    track->requestData(0, Track::kAllSamples);
    const ScalarSamplePairs pairs = track->getScalarSamplePairs();
    track->releaseData(0, Track::kAllSamples);
    return pairs.second;
}

QVector<double> ramp(int count, double step)
{
    QVector<double> values;
    for (int n = 0; n < count; ++n)
        values.append(n * step);
    return values;
}

void addRamp(Track* track, int count, double step)
{
    for (int n = 0; n < count; ++n)
        track->addScalarSample(quint32(n), n * step);
}

// A measurement of two devices with samples, saved the way an upload leaves it.
void recordTwoDevices()
{
    Measurement measurement(nullptr, kMeasurement);
    measurement.setLabel(QStringLiteral("two devices"));
    for (quint64 serial : {kSerial, kOtherSerial}) {
        measurement.addDeviceToMeasurement(serial);
        TrackList* list = measurement.getTrackList(serial);
        list->AddTrack(kAccX, 1, 2, Track::MODE_LOSPEED_LORANGE);
        addRamp(list->getTrackById(kAccX), 250, serial == kSerial ? 1.0 : 2.0);
        addRamp(measurement.AddTrackFromID(serial, kPressure, 0), 10, 0.5);
        measurement.saveSingleTrackList(serial);
        measurement.addUploadedDevice(serial);
    }
    measurement.unloadAllData();
}

// Everything of the measurement's data that lives in objects: lists and tracks.
QList<QObject*> dataObjects(Measurement& measurement)
{
    QList<QObject*> objects;
    for (quint64 serial : measurement.getDeviceSerialsInMeasurement()) {
        if (TrackList* list = measurement.getTrackListConst(serial)) {
            objects.append(list);
            for (Track* track : list->getAllTracks())
                objects.append(track);
        }
    }
    return objects;
}

} // namespace

class TestMeasurementData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void createSaveReloadWithSamples();
    void parallelLoadAndUnloadKeepThreads();
    void destroyedMeasurementWaitsForItsBackgroundWork_data();
    void destroyedMeasurementWaitsForItsBackgroundWork();
    void loadOfMeasurementWithoutData();
    void trackListLookups();
    void arrivingListsAndHeldLists();
    void releaseSavesWhatIsUnsaved();
    void listMadeByLookupNeverOverwritesFile();
    void deviceBookkeeping();
    void uploadCompleteness_data();
    void uploadCompleteness();
    void clearDataForDevice();
    void clearingALinkedDeviceFolder();
    void clearedDeviceStartsOver_data();
    void clearedDeviceStartsOver();
    void writingBeforeTheLoadKeepsRecordedTracks_data();
    void writingBeforeTheLoadKeepsRecordedTracks();
    void heldListTakesWhatTheFileHolds();
    void unloadSavesUnsavedSamples_data();
    void unloadSavesUnsavedSamples();
    void unloadLeavesListAWriterHolds();
    void recordSavedWhileAnotherUploadRecordsItsPages();
    void writtenOnlyIntoItsOwnSession_data();
    void writtenOnlyIntoItsOwnSession();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestMeasurementData::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
}

void TestMeasurementData::init()
{
    session->clear();
}

void TestMeasurementData::cleanup()
{
    trackThread->drain();
}

void TestMeasurementData::writtenOnlyIntoItsOwnSession_data()
{
    QTest::addColumn<QString>("way"); // what writes after the switch
    QTest::newRow("its record") << "record";
    QTest::newRow("its lists") << "lists";
    QTest::newRow("its end") << "end"; // as at the program's close
}

// A measurement belongs to the session it was read from. Once another session is chosen, nothing
// of it is written into that one (a record there would list a measurement whose chunk files
// are elsewhere): its record, its lists, and what its end saves all answer false and write
// nothing; its own session keeps its files as they were.
void TestMeasurementData::writtenOnlyIntoItsOwnSession()
{
    QFETCH(QString, way);
    recordTwoDevices();
    auto measurement = std::make_unique<Measurement>(nullptr, 0);
    QVERIFY(measurement->loadManualFromDisk(recordFile()));
    measurement->loadMeasurementDataFromDisk();
    addRamp(measurement->getDeviceTrack(kSerial, kPressure), 20, 2.0); // unsaved samples
    const QByteArray record = fileBytes(recordFile());
    const QByteArray list = fileBytes(trackListFile(kSerial));
    const QString ownData = SessionPaths::dataPath();

    OrvaniHelper* settings = OrvaniHelper::getInstance();
    const QVariant ownSession = settings->getSetting(QStringLiteral("sessions"));
    QTemporaryDir other;
    settings->setSetting(
        QStringLiteral("sessions"), QStringList {QUrl::fromLocalFile(other.path()).toString()});
    const QString otherData = SessionPaths::dataPath();
    QVERIFY(otherData != ownData);
    if (way == QLatin1String("record")) {
        QCOMPARE(measurement->saveToDisk(), false);
    } else if (way == QLatin1String("lists")) {
        QCOMPARE(measurement->saveAllTrackLists(), false);
        QCOMPARE(measurement->saveStreamedSamples(), false);
    } else {
        measurement.reset();
        trackThread->drain();
    }
    const QStringList written = QDir(otherData).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    settings->setSetting(QStringLiteral("sessions"), ownSession);
    QCOMPARE(written, QStringList());
    QCOMPARE(fileBytes(recordFile()), record);
    QCOMPARE(fileBytes(trackListFile(kSerial)), list);
    if (measurement) {
        // Back in its own session it is written again.
        QCOMPARE(measurement->writeRefusal(), QString());
        QVERIFY(measurement->saveToDisk());
        measurement->unloadAllData();
    }
}

void TestMeasurementData::cleanupTestCase()
{
    trackThread.reset();
}

void TestMeasurementData::createSaveReloadWithSamples()
{
    recordTwoDevices();
    QVERIFY(QFileInfo::exists(trackListFile(kSerial)));
    QVERIFY(QFileInfo::exists(trackListFile(kOtherSerial)));

    Measurement measurement(nullptr, 0);
    QVERIFY(measurement.loadManualFromDisk(recordFile()));
    QCOMPARE(measurement.getLabel(), QStringLiteral("two devices"));
    QCOMPARE(measurement.getDeviceSerialsInMeasurement(), (QList<quint64> {kOtherSerial, kSerial}));
    QVERIFY(measurement.isDeviceUploaded(kSerial));
    QCOMPARE(measurement.getTrackListConst(kSerial), nullptr); // the data is not loaded yet

    QSignalSpy loaded(&measurement, &Measurement::loadedMeasurementDataFromDisk);
    QSignalSpy trackIds(&measurement, &Measurement::trackIDsChanged);
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(loaded.count(), 1);
    QVERIFY(trackIds.count() >= 2);
    for (quint64 serial : {kSerial, kOtherSerial}) {
        TrackList* list = measurement.getTrackListConst(serial);
        QVERIFY(list);
        QCOMPARE(list->getMeasurementId(), kMeasurement);
        QCOMPARE(list->numberOfTracks(), quint16(2));
        QCOMPARE(scalarValues(measurement.getDeviceTrack(serial, kAccX)),
            ramp(250, serial == kSerial ? 1.0 : 2.0));
        QCOMPARE(scalarValues(measurement.getDeviceTrack(serial, kPressure)), ramp(10, 0.5));
        QCOMPARE(measurement.getNumberOfSamples(serial, kAccX), quint32(250));
    }
    // A second load only announces the data again.
    TrackList* held = measurement.getTrackListConst(kSerial);
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(measurement.getTrackListConst(kSerial), held);
}

void TestMeasurementData::parallelLoadAndUnloadKeepThreads()
{
    recordTwoDevices();
    Measurement measurement(nullptr, 0);
    QVERIFY(measurement.loadManualFromDisk(recordFile()));
    ThreadSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    ThreadSignalSpy loaded(&measurement, &Measurement::loadedMeasurementDataFromDisk);

    measurement.parallelLoadMeasurementDataFromDisk();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Finished"));
    QCOMPARE(progress.first().at(1).toDouble(), 1.0);
    QCOMPARE(measurement.thread(), thread());
    const QList<QObject*> objects = dataObjects(measurement);
    QCOMPARE(objects.size(), 6); // two lists of two tracks each
    for (QObject* object : objects)
        QCOMPARE(object->thread(), trackThread->thread());
    QCOMPARE(scalarValues(measurement.getDeviceTrack(kOtherSerial, kAccX)), ramp(250, 2.0));

    // Unloaded on the pool; lists and tracks are deleted on their own thread.
    QList<QPointer<QObject>> guarded;
    std::atomic<int> deletedElsewhere {0};
    for (QObject* object : objects) {
        guarded.append(object);
        connect(object, &QObject::destroyed, object,
            [&deletedElsewhere, this] {
                if (QThread::currentThread() != trackThread->thread())
                    ++deletedElsewhere;
            },
            Qt::DirectConnection);
    }
    progress.clear();
    measurement.parallelUnloadAllData();
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 1, 10000);
    QCOMPARE(measurement.getTrackListConst(kSerial), nullptr);
    QCOMPARE(measurement.getTrackListConst(kOtherSerial), nullptr);
    for (const QPointer<QObject>& object : qAsConst(guarded))
        QTRY_VERIFY_WITH_TIMEOUT(object.isNull(), 10000);
    QCOMPARE(deletedElsewhere.load(), 0);

    // Loaded again after the unload, from the files.
    measurement.parallelLoadMeasurementDataFromDisk();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 10000);
    QCOMPARE(dataObjects(measurement).size(), 6);
    QCOMPARE(scalarValues(measurement.getDeviceTrack(kSerial, kPressure)), ramp(10, 0.5));
}

void TestMeasurementData::destroyedMeasurementWaitsForItsBackgroundWork_data()
{
    QTest::addColumn<bool>("unload");
    QTest::newRow("unload") << true;
    QTest::newRow("load") << false;
}

// A screen left just before its measurement goes (a run deleted, the program closing) leaves
// the measurement's unload or load still waiting for the pool: the measurement is not destroyed
// under it, its destruction waits until the job has ended.
void TestMeasurementData::destroyedMeasurementWaitsForItsBackgroundWork()
{
    QFETCH(bool, unload);
    recordTwoDevices();
    auto* measurement = new Measurement(nullptr, 0);
    QVERIFY(measurement->loadManualFromDisk(recordFile()));
    if (unload)
        measurement->loadMeasurementDataFromDisk();
    // Every pool thread busy until the gate opens: the measurement's job waits behind them.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore gate;
    for (int i = 0; i < threads; ++i)
        pool->start([&gate] { gate.acquire(); });
    if (unload)
        measurement->parallelUnloadAllData();
    else
        measurement->parallelLoadMeasurementDataFromDisk();
    std::atomic<bool> opened {false};
    std::thread opener([&] {
        QThread::msleep(300);
        opened = true;
        gate.release(threads);
    });
    delete measurement;
    const bool waited = opened.load();
    opener.join();
    QVERIFY(pool->waitForDone(30000));
    QVERIFY2(waited, "the measurement was destroyed while its job still waited for the pool");
}

void TestMeasurementData::loadOfMeasurementWithoutData()
{
    Measurement measurement(nullptr, kMeasurement);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    QSignalSpy loaded(&measurement, &Measurement::loadedMeasurementDataFromDisk);
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(progress.count(), 1);
    QVERIFY(measurement.getDeviceSerialsInMeasurement().isEmpty());
    QCOMPARE(measurement.getTrackListConst(kSerial), nullptr);
    // Loaded: the next call only announces it.
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(progress.count(), 1);
}

void TestMeasurementData::trackListLookups()
{
    Measurement measurement(nullptr, kMeasurement);
    QSignalSpy trackIds(&measurement, &Measurement::trackIDsChanged);
    QCOMPARE(measurement.getTrackList(0), nullptr);
    QCOMPARE(trackIds.count(), 0);

    // A lookup on a device without list makes an empty one.
    QCOMPARE(measurement.getDeviceTrack(kSerial, kAccX), nullptr);
    QCOMPARE(trackIds.count(), 1);
    TrackList* list = measurement.getTrackListConst(kSerial);
    QVERIFY(list);
    QCOMPARE(list->thread(), trackThread->thread());
    QCOMPARE(list->getDeviceSerial(), kSerial);
    QCOMPARE(list->getMeasurementId(), kMeasurement);
    QCOMPARE(measurement.getTrackList(kSerial), list);
    QCOMPARE(measurement.getNumberOfSamples(kSerial, kAccX), quint32(0));
    QCOMPARE(measurement.getTrackListConst(kOtherSerial), nullptr);

    // A track entering the list reaches the measurement's screens.
    trackIds.clear();
    list->getTrackById(kAccX, true);
    QCOMPARE(trackIds.count(), 1);
    Track* added = measurement.AddTrackFromID(kSerial, kPressure, Track::MODE_LOSPEED_HIRANGE);
    QCOMPARE(measurement.getDeviceTrack(kSerial, kPressure), added);
    QCOMPARE(added->thread(), trackThread->thread());
    QCOMPARE(trackIds.count(), 3); // the list's change and the measurement's own
    QVERIFY(QFileInfo::exists(trackFile(kPressure)));
    measurement.unloadAllData();
}

void TestMeasurementData::arrivingListsAndHeldLists()
{
    Measurement measurement(nullptr, kMeasurement);
    QSignalSpy trackIds(&measurement, &Measurement::trackIDsChanged);

    // An empty list (made by a lookup) gives way to the list that arrives.
    QPointer<TrackList> placeholder = measurement.getTrackList(kSerial);
    TrackList* arriving = OrvaniFactory::constructTrackList(kSerial, kMeasurement);
    arriving->AddTrack(OrvaniFactory::constructTrackFromID(kAccX), false);
    // Goes before the list: the list is deleted on the track thread, and a spy that outlived it
    // would undo its connection to the list there while the list goes.
    auto complete = std::make_unique<QSignalSpy>(arriving, &TrackList::complete);
    trackIds.clear();
    measurement.setDeviceTrackList(arriving);
    QCOMPARE(measurement.getTrackListConst(kSerial), arriving);
    QCOMPARE(complete->count(), 1);
    QCOMPARE(trackIds.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(placeholder.isNull(), 10000);

    // The held list again: kept, announced again.
    measurement.setDeviceTrackList(arriving);
    QCOMPARE(measurement.getTrackListConst(kSerial), arriving);
    QCOMPARE(complete->count(), 2);
    complete.reset();

    // A held list with tracks is what writers know: it stays, the second one goes, and what
    // the second one holds that the held one lacks joins the held one.
    QPointer<TrackList> second = OrvaniFactory::constructTrackList(kSerial, kMeasurement);
    QPointer<Track> secondTrack
        = second->AddTrack(OrvaniFactory::constructTrackFromID(kPressure), false);
    QPointer<Track> duplicate = second->AddTrack(OrvaniFactory::constructTrackFromID(kAccX), false);
    measurement.setDeviceTrackList(second);
    QCOMPARE(measurement.getTrackListConst(kSerial), arriving);
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull() && duplicate.isNull(), 10000);
    QCOMPARE(arriving->getTrackById(kPressure), secondTrack.data());
    QCOMPARE(arriving->numberOfTracks(), quint16(2));

    // A list of no device never enters.
    QPointer<TrackList> none = OrvaniFactory::constructTrackList(0, kMeasurement);
    measurement.setDeviceTrackList(none);
    QCOMPARE(measurement.getTrackListConst(0), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(none.isNull(), 10000);
    measurement.unloadAllData();
    QTRY_VERIFY_WITH_TIMEOUT(secondTrack.isNull(), 10000); // gone with the list, on its thread
}

void TestMeasurementData::releaseSavesWhatIsUnsaved()
{
    {
        Measurement measurement(nullptr, kMeasurement);
        Track* track = measurement.getTrackList(kSerial)->getTrackById(kPressure, true);
        addRamp(track, 40, 1.0); // in the current chunk, not saved
        measurement.releaseSingleTrackList(kSerial);
        QVERIFY(measurement.getTrackListConst(kSerial)); // the list stays
        for (TrackChunk* chunk : track->getTrackChunks())
            QCOMPARE(chunk->getUsageCount(), quint32(0)); // nothing keeps the chunks loaded
        // Samples written after the release continue the same chunk.
        track->addScalarSample(40, 40.0);
        measurement.releaseAllTrackLists();
        measurement.unloadAllData();
    }
    Measurement reloaded(nullptr, kMeasurement);
    reloaded.loadMeasurementDataFromDisk();
    QCOMPARE(scalarValues(reloaded.getDeviceTrack(kSerial, kPressure)), ramp(41, 1.0));
    reloaded.unloadAllData();
}

void TestMeasurementData::listMadeByLookupNeverOverwritesFile()
{
    recordTwoDevices();
    const QByteArray listBytes = fileBytes(trackListFile(kSerial));
    Measurement measurement(nullptr, 0);
    QVERIFY(measurement.loadManualFromDisk(recordFile()));
    // A query before the data is loaded reads the device's list; saving it changes nothing.
    QVERIFY(measurement.getDeviceTrack(kSerial, kAccX));
    measurement.saveAllTrackLists();
    measurement.releaseAllTrackLists();
    QCOMPARE(fileBytes(trackListFile(kSerial)), listBytes);

    // The load replaces the empty list by the stored one.
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(measurement.getTrackListConst(kSerial)->numberOfTracks(), quint16(2));
    measurement.unloadAllData();
}

void TestMeasurementData::deviceBookkeeping()
{
    Measurement measurement(nullptr, kMeasurement);
    QSignalSpy saves(&measurement, &Storable::persistentChanged);
    QSignalSpy uploaded(&measurement, &Measurement::deviceUploaded);

    measurement.addDeviceToMeasurement(kSerial);
    measurement.addDeviceToMeasurement(kSerial);
    QCOMPARE(saves.count(), 2); // saved also when already there
    QCOMPARE(measurement.getDeviceSerialsInMeasurement(), QList<quint64> {kSerial});

    measurement.addUploadedDevice(kSerial);
    measurement.addUploadedDevice(kSerial);
    QCOMPARE(saves.count(), 3);
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(uploaded.first().at(0).toULongLong(), kSerial);
    QCOMPARE(uploaded.first().at(1).value<Measurement*>(), &measurement);
    QVERIFY(measurement.isDeviceUploaded(kSerial));

    measurement.setDeviceNotUploaded(kOtherSerial);
    QCOMPARE(saves.count(), 3);
    measurement.setDeviceNotUploaded(kSerial);
    QCOMPARE(saves.count(), 4);
    QVERIFY(!measurement.isDeviceUploaded(kSerial));

    // An upload whose track list file is gone is forgotten (saved with the next save).
    measurement.addUploadedDevice(kSerial);
    measurement.addUploadedDevice(kOtherSerial);
    QVERIFY(writeRecordFile(trackListFile(kOtherSerial), QByteArray("x")));
    measurement.checkForDeletedMeasurements();
    QVERIFY(!measurement.isDeviceUploaded(kSerial));
    QVERIFY(measurement.isDeviceUploaded(kOtherSerial));

    QCOMPARE(measurement.getStartAddress(kSerial), quint32(0));
    measurement.setStartAddress(kSerial, 0x100);
    measurement.setStartAddress(kSerial, 0x200);
    QCOMPARE(measurement.getStartAddress(kSerial), quint32(0x200));
    measurement.addBtIdentificationToMeasurement(QStringLiteral("A"));
    measurement.addBtIdentificationToMeasurement(QStringLiteral("B"));
    QCOMPARE(measurement.getBtIdentificationsInMeasurement(), QStringLiteral("A;B"));
}

void TestMeasurementData::uploadCompleteness_data()
{
    QTest::addColumn<int>("lastUploaded"); // -1: none recorded
    QTest::addColumn<int>("stop"); // -1: none recorded
    QTest::addColumn<bool>("complete");
    QTest::newRow("no progress") << -1 << 100 << false;
    QTest::newRow("short of the stop address") << 99 << 100 << false;
    QTest::newRow("at the stop address") << 100 << 100 << true;
    QTest::newRow("no stop address") << 5 << -1 << true;
}

void TestMeasurementData::uploadCompleteness()
{
    QFETCH(int, lastUploaded);
    QFETCH(int, stop);
    QFETCH(bool, complete);
    Measurement measurement(nullptr, kMeasurement);
    if (lastUploaded >= 0)
        measurement.setLastUploadAddress(kSerial, quint32(lastUploaded));
    if (stop >= 0)
        measurement.setStopAddress(kSerial, quint32(stop));
    QCOMPARE(measurement.uploadFromDeviceComplete(kSerial), complete);
}

void TestMeasurementData::clearDataForDevice()
{
    recordTwoDevices();
    Measurement measurement(nullptr, 0);
    QVERIFY(measurement.loadManualFromDisk(recordFile()));
    measurement.loadMeasurementDataFromDisk();
    QPointer<TrackList> list = measurement.getTrackListConst(kSerial);
    QVERIFY(list);

    measurement.clearDataForDevice(kSerial);
    QVERIFY(!measurement.isDeviceUploaded(kSerial));
    QVERIFY(measurement.isDeviceUploaded(kOtherSerial));
    QCOMPARE(measurement.getTrackListConst(kSerial), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(list.isNull(), 10000);
    QVERIFY(!QFileInfo::exists(measurementFolder() + QLatin1Char('/') + hex(kSerial)));
    QVERIFY(QFileInfo::exists(measurementFolder() + QLatin1Char('/') + hex(kOtherSerial)));
    QVERIFY(QFileInfo::exists(trackListFile(kSerial))); // the next upload replaces it
    measurement.unloadAllData();
}

// A device folder that is a link to a folder of the user's: clearing the device's data removes
// the link, never the files of the folder it leads to.
void TestMeasurementData::clearingALinkedDeviceFolder()
{
    QTemporaryDir user;
    QVERIFY(user.isValid());
    const QStringList userFiles {QStringLiteral("notes.txt"), QStringLiteral("Chapters/one.txt")};
    for (const QString& name : userFiles)
        QVERIFY(writeRecordFile(user.filePath(name), "the user's own words"));
    recordTwoDevices();
    const QString deviceFolder = measurementFolder() + QLatin1Char('/') + hex(kSerial);
    QVERIFY(QDir(deviceFolder).removeRecursively());
    QVERIFY(QFile::link(user.path(), deviceFolder));

    Measurement measurement(nullptr, 0);
    QVERIFY(measurement.loadManualFromDisk(recordFile()));
    measurement.clearDataForDevice(kSerial);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    for (const QString& name : userFiles)
        QVERIFY2(QFileInfo::exists(user.filePath(name)), qPrintable(name));
    QVERIFY(!QFileInfo(deviceFolder).isSymLink());
    // Nothing is left aside for a later sweep to find.
    QCOMPARE(QDir(SessionPaths::tempPath())
                 .entryList({QStringLiteral("removing-*")},
                     QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
        QStringList());
    QVERIFY(QFileInfo::exists(measurementFolder() + QLatin1Char('/') + hex(kOtherSerial)));
}

void TestMeasurementData::clearedDeviceStartsOver_data()
{
    // A track a recording header announces is saved later on the track thread. When its list
    // is unloaded before that save runs, the track's samples are gone: the late save must leave
    // the record the unload's save wrote, not write the emptied track over it.
    QTest::addColumn<bool>("announcedTrackSavedAfterTheUnload");
    QTest::newRow("saved before the unload") << false;
    QTest::newRow("announced track's save after the unload") << true;
}

void TestMeasurementData::clearedDeviceStartsOver()
{
    QFETCH(bool, announcedTrackSavedAfterTheUnload);
    recordTwoDevices();
    {
        Measurement measurement(nullptr, 0);
        QVERIFY(measurement.loadManualFromDisk(recordFile()));
        measurement.clearDataForDevice(kSerial);
        // An upload starting over: the stale list file is not read, the new list replaces it.
        TrackList* list = measurement.getTrackList(kSerial);
        QCOMPARE(list->numberOfTracks(), quint16(0));
        QPointer<TrackList> held(list);
        // The track thread waits, so the save the announcement queues comes after the unload.
        QSemaphore busy;
        if (announcedTrackSavedAfterTheUnload) {
            QMetaObject::invokeMethod(
                list, [&busy] { busy.tryAcquire(1, 30000); }, Qt::QueuedConnection);
        }
        list->AddTrack(kGyrX, 1, 2, Track::MODE_LOSPEED_LORANGE);
        addRamp(list->getTrackById(kGyrX), 5, 1.0);
        measurement.saveSingleTrackList(kSerial);
        measurement.unloadAllData();
        busy.release();
        QTRY_VERIFY_WITH_TIMEOUT(held.isNull(), 10000);
    }
    Measurement reloaded(nullptr, kMeasurement);
    reloaded.loadMeasurementDataFromDisk();
    TrackList* list = reloaded.getTrackListConst(kSerial);
    QVERIFY(list);
    QCOMPARE(trackOrder(list), (QList<quint16> {kGyrX}));
    QCOMPARE(scalarValues(list->getTrackById(kGyrX)), ramp(5, 1.0));
    reloaded.unloadAllData();
}

void TestMeasurementData::writingBeforeTheLoadKeepsRecordedTracks_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("annotation") << QStringLiteral("annotation");
    QTest::newRow("processor output by id") << QStringLiteral("processor");
    QTest::newRow("track added by the measurement") << QStringLiteral("addTrack");
}

void TestMeasurementData::writingBeforeTheLoadKeepsRecordedTracks()
{
    // A track of a device asked for before its stored list is loaded must not make a list that
    // replaces the stored one: the recorded tracks stay after a reload.
    QFETCH(QString, writer);
    recordTwoDevices();
    quint16 added = 0;
    {
        Measurement measurement(nullptr, 0);
        QVERIFY(measurement.loadManualFromDisk(recordFile()));
        if (writer == QLatin1String("annotation")) {
            added = Track::USER_TAG_ONE;
            measurement.insertUserAnnotationQml(
                hex(kSerial), added, 7, QVariantMap {{QStringLiteral("text"), QStringLiteral("x")}});
        } else if (writer == QLatin1String("processor")) {
            added = Track::DSP_CHANNEL0;
            Track* output = measurement.getTrackList(kSerial)->getTrackById(added, true);
            addRamp(output, 3, 1.0);
            measurement.saveSingleTrackList(kSerial);
        } else {
            added = Track::DSP_CHANNEL1;
            addRamp(measurement.AddTrackFromID(kSerial, Track::DSP_CHANNEL1, 0), 3, 1.0);
        }
        measurement.loadMeasurementDataFromDisk();
        QCOMPARE(measurement.getTrackListConst(kSerial)->numberOfTracks(), quint16(3));
        measurement.unloadAllData();
    }
    Measurement reloaded(nullptr, kMeasurement);
    reloaded.loadMeasurementDataFromDisk();
    TrackList* list = reloaded.getTrackListConst(kSerial);
    QVERIFY(list);
    QCOMPARE(trackOrder(list), (QList<quint16> {kAccX, kPressure, added}));
    QCOMPARE(scalarValues(list->getTrackById(kAccX)), ramp(250, 1.0));
    QCOMPARE(scalarValues(list->getTrackById(kPressure)), ramp(10, 0.5));
    reloaded.unloadAllData();
}

void TestMeasurementData::heldListTakesWhatTheFileHolds()
{
    // A list that writers hold and that was not read from the file (a race of a lookup with a
    // parallel load) takes the tracks of the arriving list it lacks, and may then save.
    recordTwoDevices();
    Measurement measurement(nullptr, 0);
    QVERIFY(measurement.loadManualFromDisk(recordFile()));
    TrackList* held = OrvaniFactory::constructTrackList(kSerial, kMeasurement);
    held->AddTrack(OrvaniFactory::constructTrackFromID(Track::DSP_CHANNEL0), false);
    QVERIFY(!held->wasReadFromFile());
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not replacing it$")));
    QVERIFY(!held->saveToDisk()); // it would drop the recorded tracks
    measurement.setDeviceTrackList(held);
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(measurement.getTrackListConst(kSerial), held);
    QCOMPARE(trackOrder(held), (QList<quint16> {Track::DSP_CHANNEL0, kAccX, kPressure}));
    QVERIFY(held->wasReadFromFile());
    QCOMPARE(scalarValues(held->getTrackById(kAccX)), ramp(250, 1.0));
    measurement.unloadAllData();
    Measurement reloaded(nullptr, kMeasurement);
    reloaded.loadMeasurementDataFromDisk();
    QCOMPARE(reloaded.getTrackListConst(kSerial)->numberOfTracks(), quint16(3));
    reloaded.unloadAllData();
}

void TestMeasurementData::unloadSavesUnsavedSamples_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("unload") << QStringLiteral("unload");
    QTest::newRow("parallel unload") << QStringLiteral("parallel");
    QTest::newRow("destruction") << QStringLiteral("destroy");
}

void TestMeasurementData::unloadSavesUnsavedSamples()
{
    QFETCH(QString, how);
    {
        auto measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
        TrackList* list = measurement->getTrackList(kSerial);
        list->AddTrack(kAccX, 1, 2, Track::MODE_LOSPEED_LORANGE);
        addRamp(list->getTrackById(kAccX), 30, 1.0); // in the current chunk only
        if (how == QLatin1String("unload")) {
            measurement->unloadAllData();
        } else if (how == QLatin1String("parallel")) {
            ThreadSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
            measurement->parallelUnloadAllData();
            QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 1, 10000);
        }
        measurement.reset();
    }
    Measurement reloaded(nullptr, kMeasurement);
    reloaded.loadMeasurementDataFromDisk();
    QVERIFY(reloaded.getTrackListConst(kSerial));
    QCOMPARE(scalarValues(reloaded.getDeviceTrack(kSerial, kAccX)), ramp(30, 1.0));
    reloaded.unloadAllData();
}

void TestMeasurementData::unloadLeavesListAWriterHolds()
{
    // A writer keeps adding samples while the screens unload the measurement on the pool: the
    // list it holds stays (saved and released), and the writer never meets a freed track.
    auto measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    TrackList* list = measurement->beginWritingTrackList(kSerial);
    QVERIFY(list);
    Track* track = list->getTrackById(kAccX, true);
    std::atomic<bool> unloaded {false};
    std::atomic<int> written {0};
    QThread* writer = QThread::create([&] {
        for (int n = 0; !unloaded; ++n) {
            track->addScalarSample(quint32(n), double(n));
            written = n + 1;
        }
        list->endWriting();
    });
    writer->start();
    QTRY_VERIFY_WITH_TIMEOUT(written > 100, 10000);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("writer still holds it")));
    ThreadSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    measurement->parallelUnloadAllData();
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 1, 10000);
    unloaded = true;
    QVERIFY(writer->wait(30000));
    delete writer;
    QCOMPARE(measurement->getTrackListConst(kSerial), list);
    const int total = written;
    // Without writers the unload goes ahead.
    QVERIFY(measurement->unloadAllDataForDevice(kSerial));
    QCOMPARE(measurement->getTrackListConst(kSerial), nullptr);
    measurement.reset();

    Measurement reloaded(nullptr, kMeasurement);
    reloaded.loadMeasurementDataFromDisk();
    QCOMPARE(reloaded.getNumberOfSamples(kSerial, kAccX), quint32(total));
    reloaded.unloadAllData();
}

// One sensor's upload ends and its record is saved on the pool while another sensor's upload
// goes on recording its pages on this thread, a page now and then: each save writes a
// consistent record, and shares nothing that the recording writes into afterwards (the thread
// build reported this thread's insert writing, in place, the nodes of an address map that the
// saver had read, once the saver had let go of its shared copy). The test's own counter is
// relaxed on purpose: it must not order the saver's reads before the next page.
void TestMeasurementData::recordSavedWhileAnotherUploadRecordsItsPages()
{
    Measurement measurement(nullptr, kMeasurement);
    measurement.setLabel(QStringLiteral("two uploads"));
    measurement.setStopAddress(kOtherSerial, 5000);
    measurement.setLastUploadAddress(kSerial, 7);
    measurement.setLastUploadAddress(kOtherSerial, 0);
    std::atomic<bool> recording {true};
    std::atomic<int> saves {0};
    std::atomic<int> failed {0};
    // On the pool, as the upload's saves run. The semaphore outlives the test's frame: a release
    // may still be inside the semaphore when the wait returns.
    const auto ended = std::make_shared<QSemaphore>();
    QThreadPool::globalInstance()->start([&, ended] {
        while (recording.load(std::memory_order_relaxed)) {
            if (!measurement.saveToDiskImmediate())
                failed.fetch_add(1, std::memory_order_relaxed);
            saves.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the next page comes between two saves
        }
        ended->release();
    });
    quint32 page = 0;
    int seen = 0;
    QElapsedTimer clock;
    clock.start();
    while (page < 20 && clock.elapsed() < 60000) {
        const int now = saves.load(std::memory_order_relaxed);
        if (now == seen) {
            std::this_thread::yield();
            continue;
        }
        seen = now;
        ++page;
        measurement.setLastUploadAddress(kOtherSerial, page);
        measurement.setStartAddress(kOtherSerial, page);
    }
    recording.store(false, std::memory_order_relaxed);
    QVERIFY(ended->tryAcquire(1, 30000));
    QCOMPARE(page, quint32(20));
    QCOMPARE(failed.load(), 0);
    QVERIFY(measurement.saveToDiskImmediate());

    Measurement reloaded(nullptr, 0);
    QVERIFY(reloaded.loadManualFromDisk(recordFile()));
    QCOMPARE(reloaded.getLabel(), QStringLiteral("two uploads"));
    QCOMPARE(reloaded.getStartAddress(kOtherSerial), page);
    QVERIFY(!reloaded.uploadFromDeviceComplete(kOtherSerial)); // page 20 of 5000
    QVERIFY(reloaded.uploadFromDeviceComplete(kSerial));
}

ORVANI_TEST_MAIN(TestMeasurementData)
#include "tst_measurementdata.moc"
