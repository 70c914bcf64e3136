// The sample data that comes with the program: made by the build from stand-in recordings,
// imported into a fresh session where its measurements open and their tracks read back; a
// measurement of the user's under a sample's name is kept as it is; and archives that try to
// write outside the data folder, unpack to far more than they hold, or fail half way, leave it
// untouched.
#include "../cloud/CloudTestSupport.h"
#include "../measurement/MeasurementTestSupport.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/TrackList.h"
#include "ExportTestSupport.h"
#include "FileSizeCap.h"
#include "NotificationHub.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstring>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <memory>

using namespace ExportTest;
using namespace MeasurementTest;

namespace {

constexpr quint64 kGeneralSample = 0x5a3d000000000001ULL;
constexpr quint64 kActivitySample = 0x5a3d000000000002ULL;
constexpr quint64 kSampleSensor = 0x5a3d0001;
constexpr quint64 kActivityHip = 0x5a3d0002;

// Every file and folder below a folder, relative to it.
QStringList treeOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next().mid(folder.size()));
    entries.sort();
    return entries;
}

struct Entry
{
    QString name;
    QByteArray content;
    bool symlink = false;
};

} // namespace

Q_DECLARE_METATYPE(Entry)

namespace {

bool writeArchive(const QString& path, const QList<Entry>& entries)
{
    QFile::remove(path);
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry& e : entries) {
        QuaZipFile file(&zip);
        QuaZipNewInfo info(e.name);
        if (e.symlink)
            info.externalAttr = quint32(0120777) << 16; // a link, the way unix zip marks it
        if (!file.open(QIODevice::WriteOnly, info) || file.write(e.content) != e.content.size())
            return false;
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}


} // namespace

class TestSampleData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void importsIntoAFreshSession();
    void activityMonitoringEditionSeesItsSample();
    void withoutArchiveTheUserIsTold();
    void unsafeArchivesAreRefused_data();
    void unsafeArchivesAreRefused();
    void usersMeasurementsAreKept_data();
    void usersMeasurementsAreKept();
    void fullDiskLeavesTheDataFolderAsItWas_data();
    void fullDiskLeavesTheDataFolderAsItWas();

private:
    QString archive() const { return MeasurementController::sampleDataArchive(); }
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestSampleData::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
}

void TestSampleData::init()
{
    session->clear();
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("Gui/SampleDataImported"), false);
    QFile::remove(archive());
}

void TestSampleData::cleanup()
{
    QThreadPool::globalInstance()->waitForDone(10000);
    trackThread->drain();
    QFile::remove(archive());
}

void TestSampleData::cleanupTestCase()
{
    trackThread.reset();
}

void TestSampleData::importsIntoAFreshSession()
{
    QVERIFY(QFile::copy(QStringLiteral(SAMPLEDATA_ZIP), archive()));
    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    ProgressLog progress;

    // Twice: each import unpacks again and reloads the list once. The second finds both
    // measurements there, keeps them and says so.
    for (int round = 1; round <= 2; ++round) {
        controller.loadSampleData();
        QVERIFY(changed.wait(20000) || changed.count() == round);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), round, 20000);
        if (round == 1)
            QCOMPARE(progress.entries.last(), qMakePair(QStringLiteral("Ready"), 1.0));
    }
    // Under way, not failed: the screens show -1 as a failure.
    QCOMPARE(progress.entries.first(), qMakePair(QStringLiteral("Importing..."), 2.0));
    QCOMPARE(progress.entries.last().second, -1.0);
    QVERIFY2(progress.entries.last().first.contains(hex(kGeneralSample))
            && progress.entries.last().first.contains(hex(kActivitySample)),
        qPrintable(progress.entries.last().first));
    // Remembered, so that the welcome does not bring back what the user deletes.
    QCOMPARE(OrvaniHelper::getInstance()
                 ->getSetting(QStringLiteral("Gui/SampleDataImported"))
                 .toString(),
        QStringLiteral("true"));

    // The general-recording edition lists its sample; it opens and its tracks read back.
    Measurement* sample = controller.getMeasurementOnHostById(kGeneralSample);
    QVERIFY(sample);
    QCOMPARE(sample->getLabel(), QStringLiteral("Sample recording"));
    QCOMPARE(sample->getSamplingRate(), quint16(100));
    QSignalSpy loaded(sample, &Measurement::loadedMeasurementDataFromDisk);
    sample->loadMeasurementDataFromDisk();
    QTRY_VERIFY_WITH_TIMEOUT(sample->getTrackListConst(kSampleSensor), 20000);
    TrackList* list = sample->getTrackListConst(kSampleSensor);
    QCOMPARE(list->numberOfTracks(), 5);
    Track* pressure = sample->getDeviceTrack(kSampleSensor, Track::MS5637_PRESS);
    QVERIFY(pressure);
    QVERIFY(pressure->getNumberOfSamples() >= 5999);
    bool exact = false;
    const double value = pressure->getScalarSample(3000, &exact, nullptr, 0);
    QVERIFY(exact);
    QVERIFY2(value > 800 && value < 1100, qPrintable(QString::number(value)));
    Track* acc = sample->getDeviceTrack(kSampleSensor, Track::MPU9250_ACC_XYZ_RAW);
    QVERIFY(acc);
    const QList<double> g = acc->getVectorSample(100, &exact, nullptr, 0, {});
    QCOMPARE(g.size(), 3);
    QVERIFY(exact);
}

void TestSampleData::activityMonitoringEditionSeesItsSample()
{
    Session::setEdition(OrvaniHelper::MEREL);
    QVERIFY(QFile::copy(QStringLiteral(SAMPLEDATA_ZIP), archive()));
    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    controller.loadSampleData();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
    Measurement* sample = controller.getMeasurementOnHostById(kActivitySample);
    QVERIFY(sample);
    QCOMPARE(controller.getMeasurementsOnHost().size(), 1);

    // Something to look at: one subject, processed, so the measurement is finished and its
    // dashboard opens; the daily statistics it shows are there.
    QVERIFY(sample->loadKitsForMeasurement());
    QCOMPARE(sample->getNumberOfKitsInMeasurement(), 1);
    QCOMPARE(sample->isInKitState(MerelKit::STATE_PROCESSED), Measurement::STATUS_COMPLETELY);
    sample->updateMeasurementStatus();
    QCOMPARE(int(sample->getStorableState()), int(Measurement::MEASUREMENT_FINISHED));
    sample->loadMeasurementDataFromDisk();
    QTRY_VERIFY_WITH_TIMEOUT(sample->getTrackListConst(kActivityHip), 20000);
    for (Track::TrackIDs id : {Track::DSP_MEREL_DAILY_STAT, Track::DSP_MEREL_HEARTRATE_AVG_2s,
             Track::DSP_MEREL_CLASS_60s}) {
        QTRY_VERIFY_WITH_TIMEOUT(sample->getDeviceTrack(kActivityHip, id), 20000);
        QVERIFY2(sample->getDeviceTrack(kActivityHip, id)->getNumberOfSamples() > 0,
            qPrintable(QString::number(id)));
    }
    Session::setEdition(OrvaniHelper::VANTU);
}

// The user asked for the import: a program without sample data says so on the IO channel.
void TestSampleData::withoutArchiveTheUserIsTold()
{
    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    ProgressLog progress;
    controller.loadSampleData();
    QTest::qWait(200);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(progress.entries.size(), 1);
    QCOMPARE(
        progress.entries.first(), qMakePair(QStringLiteral("Sample data not available"), -1.0));
    QCOMPARE(OrvaniHelper::getInstance()
                 ->getSetting(QStringLiteral("Gui/SampleDataImported"))
                 .toString(),
        QStringLiteral("false"));
}

void TestSampleData::unsafeArchivesAreRefused_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("reason");
    const Entry record {QStringLiteral("77.bxm"), "record"};
    const Entry track {QStringLiteral("77/c0ffee/77_c0ffee_210.bxst"), "track"};
    QTest::newRow("a path that climbs out") << QList<Entry> {record, track,
        {QStringLiteral("77/../../escaped.txt"), "x"}} << "\"..\" component";
    QTest::newRow("an absolute path") << QList<Entry> {record,
        {QStringLiteral("/tmp/orvani-sample-absolute.txt"), "x"}} << "absolute path";
    QTest::newRow("a symbolic link") << QList<Entry> {record, track,
        {QStringLiteral("77/link"), "/etc", true}} << "symbolic link";
    QByteArray noise;
    for (int i = 0; i < 20000; ++i)
        noise.append(char((i * 7919) % 251));
    QTest::newRow("a damaged entry after a good measurement")
        << QList<Entry> {record, track, {QStringLiteral("77/c0ffee/77_c0ffee_211.bxst"), noise}}
        << "damaged entry";
    // A few kilobytes that unpack to megabytes: refused before anything is written.
    const QByteArray zeros(16 * 1024 * 1024, '\0');
    QTest::newRow("packed zeros") << QList<Entry> {record, track,
        {QStringLiteral("77/c0ffee/77_c0ffee_210_0.bxtc"), zeros}} << "times the archive";
    QList<Entry> manyZeros {record, track};
    for (int i = 0; i < 16; ++i)
        manyZeros.append({QStringLiteral("77/c0ffee/77_c0ffee_210_%1.bxtc").arg(i), zeros.left(1024 * 1024)});
    QTest::newRow("packed zeros in many entries") << manyZeros << "times the archive";
}

void TestSampleData::unsafeArchivesAreRefused()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, reason);
    QVERIFY(writeArchive(archive(), entries));
    if (reason == QStringLiteral("damaged entry")) {
        // Spoil the middle of the last entry's packed bytes; the directory stays readable.
        QFile file(archive());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const int at = bytes.indexOf("77_c0ffee_211.bxst") + 200;
        for (int i = at; i < at + 16; ++i)
            bytes[i] = char(~bytes.at(i));
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    QVERIFY(QDir().mkpath(OrvaniHelper::getDataPath()));
    const QString before = treeOf(session->path()).join(QLatin1Char('\n'));
    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    ProgressLog progress;
    QVERIFY(!controller.extractSampleData(archive()));
    QCoreApplication::processEvents();
    QVERIFY(progress.entries.last().first.startsWith(QStringLiteral("Sample data could not be imported")));
    QVERIFY2(progress.entries.last().first.contains(reason), qPrintable(progress.entries.last().first));
    QCOMPARE(progress.entries.last().second, -1.0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(OrvaniHelper::getInstance()
                 ->getSetting(QStringLiteral("Gui/SampleDataImported"))
                 .toString(),
        QStringLiteral("false"));
    // Nothing of the archive reached the data folder or anywhere else.
    QStringList after = treeOf(session->path());
    after.removeAll(QStringLiteral("/Temp"));
    QCOMPARE(after.join(QLatin1Char('\n')), before);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/orvani-sample-absolute.txt")));
    QVERIFY(!QFileInfo::exists(session->path() + QStringLiteral("/escaped.txt")));
}

void TestSampleData::usersMeasurementsAreKept_data()
{
    QTest::addColumn<QList<Entry>>("entries"); // beside a sample measurement "77" of no clash
    QTest::addColumn<QStringList>("userFiles"); // below the data folder
    QTest::addColumn<bool>("userFolderIsLink"); // "abc" a link to the user's folder elsewhere

    const Entry record {QStringLiteral("abc.bxm"), "sample record"};
    const Entry track {QStringLiteral("abc/c0ffee/abc_c0ffee_210.bxst"), "sample track"};
    QTest::newRow("a plain file named like the user's folder")
        << QList<Entry> {{QStringLiteral("abc"), "sample"}} << QStringList {"abc/notes.txt"} << false;
    QTest::newRow("record and folder of the user's measurement") << QList<Entry> {record, track}
        << QStringList {"abc.bxm", "abc/c0ffee/abc_c0ffee_210.bxst", "abc/c0ffee/own.txt"} << false;
    QTest::newRow("a record beside the user's folder")
        << QList<Entry> {record} << QStringList {"abc/c0ffee/abc_c0ffee_210.bxst"} << false;
    QTest::newRow("a folder beside the user's record")
        << QList<Entry> {track} << QStringList {"abc.bxm"} << false;
    QTest::newRow("the user's folder is a link") << QList<Entry> {record, track}
        << QStringList {"abc/c0ffee/abc_c0ffee_210.bxst"} << true;
}

void TestSampleData::usersMeasurementsAreKept()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QStringList, userFiles);
    QFETCH(bool, userFolderIsLink);
    const QString data = OrvaniHelper::getDataPath();
    QVERIFY(QDir().mkpath(data));
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString userRoot = userFolderIsLink ? elsewhere.path() + QLatin1Char('/') : data;
    for (const QString& file : qAsConst(userFiles))
        QVERIFY(DeviceTest::writeRecordFile(userRoot + file, "the user's " + file.toUtf8()));
    if (userFolderIsLink)
        QVERIFY(QFile::link(elsewhere.path() + QStringLiteral("/abc"), data + QStringLiteral("abc")));
    const Entry sampleRecord {QStringLiteral("77.bxm"), "sample record"};
    const Entry sampleTrack {QStringLiteral("77/c0ffee/77_c0ffee_210.bxst"), "sample track"};
    QVERIFY(writeArchive(archive(), QList<Entry> {sampleRecord, sampleTrack} + entries));
    const QMap<QString, QByteArray> before = CloudTest::folderContents(data);
    const QMap<QString, QByteArray> outside = CloudTest::folderContents(elsewhere.path());
    // The records here are stand-ins: the reload reads none of them.
    OrvaniTest::allowMessage(QRegularExpression("^Damaged record: version"));

    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    ProgressLog progress;
    controller.loadSampleData();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);

    // The user's files as they were, the sample that clashes with nothing beside them.
    QMap<QString, QByteArray> expected = before;
    expected.insert(QStringLiteral("77.bxm"), sampleRecord.content);
    expected.insert(QStringLiteral("77/"), {});
    expected.insert(QStringLiteral("77/c0ffee/"), {});
    expected.insert(sampleTrack.name, sampleTrack.content);
    QCOMPARE(CloudTest::folderContents(data), expected);
    QCOMPARE(CloudTest::folderContents(elsewhere.path()), outside);
    QCOMPARE(treeOf(session->path() + QStringLiteral("/Temp")), QStringList());
    // Said once the reload ended, naming what was left out.
    const QPair<QString, double> last = progress.entries.last();
    QCOMPARE(last.second, -1.0);
    QVERIFY2(last.first.contains(QStringLiteral("kept")) && last.first.endsWith(QStringLiteral(": abc")),
        qPrintable(last.first));
    QCOMPARE(OrvaniHelper::getInstance()
                 ->getSetting(QStringLiteral("Gui/SampleDataImported"))
                 .toString(),
        QStringLiteral("true"));
}

void TestSampleData::fullDiskLeavesTheDataFolderAsItWas_data()
{
    QTest::addColumn<int>("chunkBytes"); // of the entry the full disk cuts
    QTest::addColumn<qint64>("limit");
    // Within the file's write buffer (the failure shows when it is flushed), and beyond it.
    QTest::newRow("small archive") << 12000 << qint64(6000);
    QTest::newRow("large archive") << 3 * 1024 * 1024 << qint64(1024 * 1024);
}

// The disk fills up while the sample data unpacks: the user is told why, the data folder holds
// the user's measurement and nothing of the samples, no scratch folder is left, and the import
// works at once when there is room again.
void TestSampleData::fullDiskLeavesTheDataFolderAsItWas()
{
    QFETCH(int, chunkBytes);
    QFETCH(qint64, limit);
    const QByteArray chunk = CloudTest::randomBytes(chunkBytes);
    // A whole sample measurement first, then one whose chunk file does not fit.
    QVERIFY(writeArchive(archive(),
        {{QStringLiteral("66.bxm"), "first record"},
            {QStringLiteral("66/c0ffee/66_c0ffee_210.bxst"), "first track"},
            {QStringLiteral("77.bxm"), "record"},
            {QStringLiteral("77/c0ffee/77_c0ffee_210.bxst"), "track"},
            {QStringLiteral("77/c0ffee/77_c0ffee_210_0.bxtc"), chunk}}));
    const QString data = OrvaniHelper::getDataPath();
    QVERIFY(QDir().mkpath(data + QStringLiteral("abc/c0ffee")));
    QFile own(data + QStringLiteral("abc.bxm"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    QCOMPARE(own.write("the user's record"), qint64(17));
    own.close();
    const QString before = treeOf(session->path()).join(QLatin1Char('\n'));
    MeasurementController controller;
    QSignalSpy changed(&controller, &MeasurementController::measurementsChanged);
    ProgressLog progress;

    bool imported = true;
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        imported = controller.extractSampleData(archive());
    }
    QVERIFY(!imported);
    QCoreApplication::processEvents();
    QVERIFY(!progress.entries.isEmpty());
    const QString told = progress.entries.last().first;
    QVERIFY2(told.startsWith(QStringLiteral("Sample data could not be imported: cannot write "))
            && told.contains(QStringLiteral("77_c0ffee_210_0.bxtc"))
            && told.endsWith(QString::fromLocal8Bit(strerror(EFBIG))),
        qPrintable(told));
    QCOMPARE(progress.entries.last().second, -1.0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(OrvaniHelper::getInstance()
                 ->getSetting(QStringLiteral("Gui/SampleDataImported"))
                 .toString(),
        QStringLiteral("false"));
    QStringList after = treeOf(session->path());
    after.removeAll(QStringLiteral("/Temp"));
    QCOMPARE(after.join(QLatin1Char('\n')), before);

    // With room again.
    QVERIFY(controller.extractSampleData(archive()));
    QFile placed(data + QStringLiteral("77/c0ffee/77_c0ffee_210_0.bxtc"));
    QVERIFY(placed.open(QIODevice::ReadOnly));
    QCOMPARE(placed.readAll(), chunk);
    QVERIFY(QFileInfo(data + QStringLiteral("66.bxm")).isFile());
    QCOMPARE(QDir(OrvaniHelper::getTempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
}

ORVANI_TEST_MAIN(TestSampleData)
#include "tst_sampledata.moc"
