#include "../measurement/MeasurementTestSupport.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/DataContext.h"
#include "Datalayer/DeferredSync.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/TrackList.h"
#include "SessionPaths.h"

#include <QSignalSpy>
#include <QUrl>
#include <QTemporaryDir>
#include <QDir>
#include <QDirIterator>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace MeasurementTest;

namespace {

const QDateTime kTen(QDate(2024, 3, 1), QTime(10, 0));

QList<quint64> idsOf(const QAbstractItemModel& model)
{
    QList<quint64> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.data(model.index(row, 0), MeasurementsModel::MeasurementIDRole)
                   .toString()
                   .toULongLong(nullptr, 16);
    return ids;
}

// Counts the measurements made and deleted, on any thread, while it is installed.
class MeasurementCount : public DataContext
{
public:
    MeasurementCount() : previous(DataContext::install(this)) {}
    ~MeasurementCount() override { DataContext::install(previous); }

    void counted(Counted kind, bool made) const override
    {
        if (kind == Counted::Measurement)
            (made ? madeCount : goneCount).fetch_add(1);
    }
    int made() const { return madeCount; }
    int alive() const { return madeCount - goneCount; }

private:
    const DataContext* previous;
    mutable std::atomic<int> madeCount {0};
    mutable std::atomic<int> goneCount {0};
};

} // namespace

// The measurement controller: host list by edition, reload, per-sensor lists, the callbacks of
// the upload path, attributes.
class TestMeasurementController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void newHostMeasurementIsListedInEveryEdition_data();
    void newHostMeasurementIsListedInEveryEdition();
    void reloadListsTheEditionsMeasurementsNewestFirst();
    void reloadOrdersEqualStartsByNewestFileInOneInsertion();
    void reloadOfManyKeepsTheOrderOfTheirFiles();
    void recordingsOnSensors();
    void uploadCallbacks();
    void uploadSaveFollowsItsMeasurement_data();
    void uploadSaveFollowsItsMeasurement();
    void attributes();
    void hostMeasurementsGoWithTheController();
    void sensorEntriesGoWithTheController();
    void reloadThatOutlivesTheControllerLeavesNothing();
    void reloadRemovesDeviceFoldersLeftAside();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestMeasurementController::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
}

void TestMeasurementController::cleanup()
{
    trackThread->drain();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestMeasurementController::newHostMeasurementIsListedInEveryEdition_data()
{
    QTest::addColumn<int>("edition");
    QTest::newRow("general recording") << int(OrvaniHelper::VANTU);
    QTest::newRow("activity monitoring") << int(OrvaniHelper::MEREL);
    QTest::newRow("running") << int(OrvaniHelper::RILKO);
}

void TestMeasurementController::newHostMeasurementIsListedInEveryEdition()
{
    QFETCH(int, edition);
    Session::setEdition(edition);
    MeasurementController controller;
    controller.addMeasurementOnHost(0x77);
    Measurement* listed = controller.getMeasurementOnHostById(0x77);
    QVERIFY(listed);
    QCOMPARE(listed->getMeasurementType(), edition);
    QVERIFY(QFileInfo::exists(recordFile(0x77)));

    // A measurement of another edition is not listed.
    auto other = std::make_unique<Measurement>(nullptr, 0x78);
    other->setMeasurementType(edition == 0 ? 1 : 0);
    controller.addMeasurementOnHostToList(other.get());
    QCOMPARE(controller.getMeasurementsOnHost().size(), 1);
    delete listed;
}

void TestMeasurementController::reloadListsTheEditionsMeasurementsNewestFirst()
{
    for (auto [id, type, hours] : {std::tuple {0x1, 0, 0}, {0x2, 0, 2}, {0x3, 1, 1}}) {
        Measurement m(nullptr, quint64(id));
        m.setMeasurementType(type);
        m.setStartTime(kTen.addSecs(3600 * hours));
        QVERIFY(m.saveToDisk());
    }
    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    controller.reloadStorables();
    QVERIFY(changed.wait(10000));
    QCOMPARE(idsOf(*controller.getMeasurementsOnHostModel()), (QList<quint64> {0x2, 0x1}));

    // One more by id; a listed id or 0 changes nothing.
    Measurement extra(nullptr, 0x4);
    extra.setStartTime(kTen.addSecs(3600 * 5));
    QVERIFY(extra.saveToDisk());
    controller.scanMeasurement(0);
    controller.scanMeasurement(0x2);
    QCOMPARE(controller.getMeasurementsOnHost().size(), 2);
    controller.scanMeasurement(0x4);
    QCOMPARE(idsOf(*controller.getMeasurementsOnHostModel()), (QList<quint64> {0x4, 0x2, 0x1}));
    qDeleteAll(controller.getMeasurementsOnHost());
}

// Measurements that started at the same moment keep the order of their files, the newest
// stored first, and the scan's rows reach the list (and its filtered views) in one insertion.
void TestMeasurementController::reloadOrdersEqualStartsByNewestFileInOneInsertion()
{
    // id, start hour, file age in minutes
    const QList<std::tuple<quint64, int, int>> stored {
        {0x11, 1, 10}, {0x12, 1, 30}, {0x13, 1, 20}, {0x14, 2, 40}, {0x15, 0, 5}};
    for (auto [id, hours, age] : stored) {
        Measurement m(nullptr, id);
        m.setMeasurementType(0);
        m.setStartTime(kTen.addSecs(3600 * hours));
        QVERIFY(m.saveToDisk());
        QFile file(recordFile(id));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(
            QDateTime::currentDateTime().addSecs(-60 * age), QFileDevice::FileModificationTime));
    }
    MeasurementController controller;
    QAbstractItemModel* all = controller.getFilteredMeasurementsModel();
    QSignalSpy inserted(controller.getMeasurementsOnHostModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy shown(all, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    controller.reloadStorables();
    QVERIFY(changed.wait(10000));
    const QList<quint64> expected {0x14, 0x11, 0x13, 0x12, 0x15};
    QCOMPARE(idsOf(*controller.getMeasurementsOnHostModel()), expected);
    QCOMPARE(idsOf(*all), expected);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 4);
    QVERIFY(shown.count() <= 1);
    qDeleteAll(controller.getMeasurementsOnHost());
}

// A folder of many records is read on several threads; the list still has them in the order of
// their files (equal starts: the newest file first), and a damaged record among them is left
// out without taking another one with it.
void TestMeasurementController::reloadOfManyKeepsTheOrderOfTheirFiles()
{
    const int count = 5 * Storable::kSpreadFilesPerTask;
    const qint64 base = QDateTime::currentSecsSinceEpoch() - 3600;
    QMap<qint64, quint64> byAge; // file time -> id
    {
        DeferredSync sync;
        for (int i = 0; i < count; ++i) {
            Measurement m(nullptr, quint64(0x100 + i));
            m.setMeasurementType(0);
            m.setStartTime(kTen);
            QVERIFY(m.saveToDisk());
        }
        QVERIFY(sync.finish());
    }
    for (int i = 0; i < count; ++i) {
        const qint64 time = base + (i * 29) % count; // every file its own second
        QFile file(recordFile(quint64(0x100 + i)));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(time), QFileDevice::FileModificationTime));
        byAge.insert(time, quint64(0x100 + i));
    }
    QFile damaged(recordFile(0x99));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    QVERIFY(damaged.write(QByteArray(7, '\x01')) == 7);
    damaged.close();

    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    controller.reloadStorables();
    QVERIFY(changed.wait(10000));
    QList<quint64> expected = byAge.values();
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(idsOf(*controller.getMeasurementsOnHostModel()), expected);
    qDeleteAll(controller.getMeasurementsOnHost());
}

void TestMeasurementController::recordingsOnSensors()
{
    MeasurementController controller;
    QSignalSpy found(&controller, &MeasurementController::newMeasurementFound);
    controller.foundCompleteMeasurement(kSerial, 0xaa, 0x00000300, 0x00000420);
    controller.foundCompleteMeasurement(kSerial, 0xaa, 0x00000300, 0x00000420);
    controller.foundCompleteMeasurement(kOtherSerial, 0xaa, 0x00000500, 0x00000600);
    QCOMPARE(found.count(), 2);
    QCOMPARE(controller.getMeasurementsOnDeviceModel(kSerial)->rowCount(), 1);
    QCOMPARE(controller.getMeasurementsOnDeviceModel(kSerial), controller.getMeasurementsOnDeviceModel(kSerial));

    Measurement* entry = controller.getMeasurementOnDeviceById(kOtherSerial, 0xaa);
    QVERIFY(entry);
    QCOMPARE(entry->getStartAddress(kOtherSerial), quint32(0x500));
    QCOMPARE(entry->getStopAddress(kOtherSerial), quint32(0x600));
    QCOMPARE(controller.getMeasurementOnDeviceByIndex(kSerial, 0),
        controller.getMeasurementOnDeviceById(kSerial, 0xaa));
    QVERIFY(!controller.getMeasurementOnDeviceByIndex(kSerial, 1));
    QVERIFY(!controller.getMeasurementOnDeviceByIndex(0x999, 0));
    QVERIFY(!controller.getMeasurementOnDeviceById(0x999, 0xaa));
    // Dropping an entry leaves no file behind and erases none.
    controller.getMeasurementsOnDeviceModel(kSerial)->removeRow(0);
    QVERIFY(!QFileInfo::exists(recordFile(0xaa)));
}

void TestMeasurementController::uploadCallbacks()
{
    MeasurementController controller;
    controller.addMeasurementOnHost(kMeasurement);
    Measurement* m = controller.getMeasurementOnHostById(kMeasurement);
    QVERIFY(m);
    QSignalSpy listChanged(&controller, &MeasurementController::DeviceTrackListChanged);

    controller.DeviceTrackFound(kSerial, 0x999, 272, 2, 0, 4); // unknown measurement
    controller.DeviceTrackFound(kSerial, kMeasurement, 273, 0, 0, 4); // not transmitted
    QCOMPARE(listChanged.count(), 0);
    QVERIFY(!m->getDeviceTrack(kSerial, Track::MPU9250_ACC_Y_RAW));

    controller.DeviceTrackFound(kSerial, kMeasurement, 272, 2, 0, 4);
    controller.DeviceTrackFound(kSerial, kMeasurement, 272, 2, 0, 4); // known: the same list again
    QCOMPARE(listChanged.count(), 2);
    TrackList* list = listChanged.at(0).at(2).value<TrackList*>();
    QVERIFY(list);
    QCOMPARE(listChanged.at(1).at(2).value<TrackList*>(), list);
    QVERIFY(m->getDeviceTrack(kSerial, Track::MPU9250_ACC_X_RAW));

    controller.BaseFrequencyFound(kSerial, kMeasurement, 250);
    QCOMPARE(m->getSamplingRate(), quint16(250));
    controller.uploadPageDone(kSerial, kMeasurement, 0x00000310, 0.5f);

    // The list's completion comes before the measurement's.
    QStringList order;
    connect(list, &TrackList::complete, this, [&order] { order << "list"; });
    connect(m, &Measurement::measurementTrackListComplete, this, [&order] { order << "measurement"; });
    controller.trackListComplete(kSerial, kMeasurement);
    QCOMPARE(order, (QStringList {"list", "measurement"}));

    QSignalSpy uploaded(m, &Measurement::deviceUploaded);
    QSignalSpy saved(&controller, &MeasurementController::uploadStateSaved);
    controller.saveMeasurementStateToDisk(kSerial, kMeasurement);
    // Saved on a thread of its own; marked uploaded when that save has ended, not before.
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
    QCOMPARE(saved.at(0).at(2).toBool(), true);
    QCOMPARE(uploaded.count(), 1);
    QVERIFY(m->isDeviceUploaded(kSerial));
    QVERIFY(QFileInfo::exists(trackListFile()));
    controller.saveMeasurementStateToDisk(kSerial, 0x999); // unknown: nothing marked
    QCOMPARE(saved.count(), 2);
    QCOMPARE(uploaded.count(), 1);
    delete m;
}

void TestMeasurementController::uploadSaveFollowsItsMeasurement_data()
{
    QTest::addColumn<bool>("deleted"); // else another session is chosen
    QTest::newRow("deleted while the save waits") << true;
    QTest::newRow("session switched while the save waits") << false;
}

// The save that ends a device's upload runs later, on a thread of its own. The user deletes the
// measurement, or chooses another session, while it waits: it writes nothing, neither into the
// deleted folder nor into the other session, marks nothing uploaded and ends as not saved.
void TestMeasurementController::uploadSaveFollowsItsMeasurement()
{
    QFETCH(bool, deleted);
    MeasurementController controller;
    controller.addMeasurementOnHost(kMeasurement);
    Measurement* m = controller.getMeasurementOnHostById(kMeasurement);
    QVERIFY(m);
    controller.DeviceTrackFound(kSerial, kMeasurement, 272, 2, 0, 4);
    Track* track = m->getDeviceTrack(kSerial, Track::MPU9250_ACC_X_RAW);
    QVERIFY(track);
    for (quint32 n = 0; n < 100; ++n)
        track->addScalarSample(n, double(n));
    TrackList* list = m->getTrackListConst(kSerial);
    QSignalSpy uploaded(m, &Measurement::deviceUploaded);
    QSignalSpy saved(&controller, &MeasurementController::uploadStateSaved);
    OrvaniHelper* settings = OrvaniHelper::getInstance();
    const QVariant ownSession = settings->getSetting(QStringLiteral("sessions"));
    QTemporaryDir other;

    // What its own session holds of it before the save: the list as its tracks were announced.
    const auto filesOfIt = [] {
        QStringList files;
        QDirIterator it(measurementFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next() + QLatin1Char(' ') + QString::number(it.fileInfo().size());
        files.sort();
        return files;
    };
    trackThread->drain(); // the saves the announcement queued to the tracks' thread have run
    const QStringList before = filesOfIt();

    list->lock(); // the save waits for the list
    controller.saveMeasurementStateToDisk(kSerial, kMeasurement);
    if (deleted) {
        controller.getMeasurementsOnHostModel()->deleteMeasurement(m->getMeasurementIDString());
    } else {
        settings->setSetting(
            QStringLiteral("sessions"), QStringList {QUrl::fromLocalFile(other.path()).toString()});
    }
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Uploaded data of device %1 in measurement %2 could not be saved; the "
                       "device is not marked uploaded")
            .arg(kSerial, 0, 16)
            .arg(kMeasurement, 0, 16));
    list->unlock();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
    const QStringList written
        = QDir(SessionPaths::dataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    settings->setSetting(QStringLiteral("sessions"), ownSession);
    QCOMPARE(written.join(QLatin1Char(' ')), QString());
    if (!deleted)
        QCOMPARE(filesOfIt().join(QLatin1Char(' ')), before.join(QLatin1Char(' '))); // nor in its own session: it ended
    QCOMPARE(saved.at(0).at(2).toBool(), false);
    QCOMPARE(uploaded.count(), 0);
}

void TestMeasurementController::attributes()
{
    MeasurementController controller;
    controller.addMeasurementOnHost(kMeasurement);
    controller.setAttribute(QStringLiteral("not hex"), QStringLiteral("k"), 1);
    QCOMPARE(controller.getMeasurementAttribute(kMeasurement, QStringLiteral("k"), QStringLiteral("d")),
        QVariant(QStringLiteral("d")));
    controller.setAttribute(hex(kMeasurement), QStringLiteral("k"), 7);
    QCOMPARE(controller.getMeasurementAttribute(kMeasurement, QStringLiteral("k"), QString()).toInt(), 7);
    QCOMPARE(controller.getMeasurementAttribute(0x999, QStringLiteral("k"), QStringLiteral("d")),
        QVariant(QStringLiteral("d")));
    delete controller.getMeasurementOnHostById(kMeasurement);
}

// The host measurements the controller made, read or was handed live as long as it does, also
// after a reload dropped them from the list (others may still hold them), and go with it.
void TestMeasurementController::hostMeasurementsGoWithTheController()
{
    {
        Measurement stored(nullptr, 0x61);
        QVERIFY(stored.saveToDisk());
    }
    auto controller = std::make_unique<MeasurementController>();
    QList<QPointer<Measurement>> made;
    controller->addMeasurementOnHost(0x62);
    made << controller->getMeasurementOnHostById(0x62);
    made << controller->generateMeasurementOnHost();
    auto* handed = new Measurement(nullptr, 0x63);
    controller->addMeasurementOnHostToList(handed);
    made << handed;
    QPointer<TrackList> list = made.first()->getTrackList(kSerial);
    QVERIFY(list);

    QSignalSpy changed(controller.get(), &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QVERIFY(changed.wait(10000));
    QVERIFY(controller->getMeasurementOnHostById(0x61));
    made << controller->getMeasurementOnHostById(0x61) << controller->getMeasurementOnHostById(0x62);
    QCOMPARE(controller->getMeasurementsOnHost().size(), 2);
    for (const QPointer<Measurement>& m : qAsConst(made))
        QVERIFY(m);
    // One its holder deleted is not deleted again.
    delete made.at(1).data();

    controller.reset();
    for (const QPointer<Measurement>& m : qAsConst(made))
        QVERIFY(!m);
    // The lists of the measurements go on the track thread.
    QTRY_VERIFY_WITH_TIMEOUT(!list, 10000);
}

// The entries of the sensors' lists (the recordings their tables name) go with the controller:
// listed ones, one a removal dropped from its list, not one its holder deleted already.
void TestMeasurementController::sensorEntriesGoWithTheController()
{
    auto controller = std::make_unique<MeasurementController>();
    controller->foundCompleteMeasurement(kSerial, 0xa1, 0x300, 0x420);
    controller->foundCompleteMeasurement(kSerial, 0xa2, 0x420, 0x500);
    controller->foundCompleteMeasurement(kOtherSerial, 0xa1, 0x500, 0x600);
    QList<QPointer<Measurement>> entries {controller->getMeasurementOnDeviceById(kSerial, 0xa1),
        controller->getMeasurementOnDeviceById(kSerial, 0xa2),
        controller->getMeasurementOnDeviceById(kOtherSerial, 0xa1)};
    for (const QPointer<Measurement>& entry : qAsConst(entries))
        QVERIFY(entry);
    MeasurementsModel* list = controller->getMeasurementsOnDeviceModel(kSerial);
    QCOMPARE(list->rowCount(), 2);
    list->removeRow(0);
    QCOMPARE(list->rowCount(), 1);
    // One its holder took out and deleted is not deleted again.
    controller->getMeasurementsOnDeviceModel(kOtherSerial)->removeRow(0);
    delete entries.at(2).data();
    controller->foundCompleteMeasurement(kOtherSerial, 0xa1, 0x500, 0x600);
    entries << controller->getMeasurementOnDeviceById(kOtherSerial, 0xa1);
    QVERIFY(entries.last());

    controller.reset();
    for (const QPointer<Measurement>& entry : qAsConst(entries))
        QVERIFY(!entry);
}

// A reload reads the records on the pool and hands them over when its scan ends. A controller
// that goes before that leaves none of them behind: what it never took goes with the scan.
void TestMeasurementController::reloadThatOutlivesTheControllerLeavesNothing()
{
    for (quint64 id : {0x71, 0x72, 0x73}) {
        Measurement stored(nullptr, id);
        stored.setMeasurementType(0);
        QVERIFY(stored.saveToDisk());
    }
    MeasurementCount count;
    {
        MeasurementController controller;
        controller.reloadStorables();
    }
    // The scanner and the three records it read; all gone once the scan has ended.
    QTRY_COMPARE_WITH_TIMEOUT(count.made(), 4, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(count.alive(), 0, 30000);
}

// A device folder moved aside for deletion stays in the session's temporary folder when the
// program ends before the deletion: the next scan of the session removes it, and nothing else
// there (the temporary files of other work, a link that only bears the name).
void TestMeasurementController::reloadRemovesDeviceFoldersLeftAside()
{
    const QString temp = SessionPaths::tempPath();
    const QString elsewhere = session->path() + QStringLiteral("/elsewhere");
    auto makeFolder = [](const QString& path) {
        QFile file(path + QStringLiteral("/chunks/0.bxtc"));
        return QDir().mkpath(path + QStringLiteral("/chunks")) && file.open(QIODevice::WriteOnly)
            && file.write("samples") == 7;
    };
    const QStringList leftAside {QStringLiteral("removing-5e1ec7-a1-1765800000000"),
        QStringLiteral("removing-77-b2c3-1765800000001")};
    for (const QString& name : leftAside)
        QVERIFY(makeFolder(temp + name));
    const QStringList kept {QStringLiteral("removing-notes"), QStringLiteral("sampledata-Ab12Cd"),
        QStringLiteral("removing-77-b2c3")};
    for (const QString& name : kept)
        QVERIFY(makeFolder(temp + name));
    QVERIFY(makeFolder(elsewhere));
    QVERIFY(QFile::link(elsewhere, temp + QStringLiteral("removing-77-d4-1765800000002")));
    QFile plain(temp + QStringLiteral("removing-77-e5-1765800000003"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    controller.reloadStorables();
    QVERIFY(changed.wait(30000));
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    for (const QString& name : leftAside)
        QVERIFY2(!QFileInfo::exists(temp + name), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(
            QFileInfo::exists(temp + name + QStringLiteral("/chunks/0.bxtc")), qPrintable(name));
    QVERIFY(QFileInfo(temp + QStringLiteral("removing-77-d4-1765800000002")).isSymLink());
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/chunks/0.bxtc")));
    QVERIFY(QFileInfo::exists(plain.fileName()));
}

ORVANI_TEST_MAIN(TestMeasurementController)
#include "tst_measurementcontroller.moc"
