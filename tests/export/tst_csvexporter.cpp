// The CSV file format of the general export, byte for byte against hand-written files, and the
// ways an export must not lose or mix up data: separate and single files, names that collide,
// texts that carry the separator, folders and disks that refuse the file.
#include "../measurement/MeasurementTestSupport.h"
#include "ExportTestSupport.h"
#include "FileSizeCap.h"
#include "DefaultSettings.h"
#include "Datalayer/Exporters/CsvExporters.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackSettings.h"
#include "NotificationHub.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <memory>

using namespace ExportTest;
using namespace MeasurementTest;

namespace {

constexpr quint64 kSensor = 0x1a2b3c4d;

// Test rows carry these as int, and goldenFiles() casts them back.
enum class Data { Motion, PressureGrid, Empty, Border, PressureFrom5000 };


// A fixture that cannot be opened yields a text naming it. No export equals that text, so the
// comparison fails and shows which file is absent.
QString fixture(const QString& name)
{
    QFile file(QStringLiteral(EXPORT_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("missing fixture ") + name;
    // Program title and revision change between builds, so the fixtures hold placeholders for
    // them; of the revision the first seven characters are used.
    return QString::fromUtf8(file.readAll())
        .replace(QStringLiteral("{TITLE}"), OrvaniHelper::nameHostSoftware())
        .replace(QStringLiteral("{REV}"), OrvaniHelper::revisionHostSoftware().left(7));
}



// Builds the small recordings the tests share. Label, start time and rate are fixed because they
// appear in the file names and in the time columns.
std::unique_ptr<Measurement> measurementWith(Data data, quint64 id = kMeasurement)
{
    auto measurement = std::make_unique<Measurement>(nullptr, id);
    measurement->setLabel(QStringLiteral("Trial 7"));
    measurement->setStartTime(QDateTime(QDate(2021, 3, 14), QTime(9, 30)));
    // At 100 samples per second sample 150 lies 1.5 s after the start.
    measurement->setSamplingRate(100);
    Measurement* m = measurement.get();
    switch (data) {
    // The two tracks share only sample 0. A sparse export therefore has lines for 0, 1, 5 and 150,
    // and on most of them one track has no sample of its own.
    case Data::Motion: {
        Track* acc = m->AddTrackFromID(kSensor, Track::MPU9250_ACC_XYZ_RAW, 0);
        acc->AddVectorSample(0, QList<double> {0.0123, -0.9871, 0.045});
        acc->AddVectorSample(1, QList<double> {0.013, -0.9866, 0.0447});
        acc->AddVectorSample(150, QList<double> {-1.5, 0.25, 1.0});
        Track* pressure = m->AddTrackFromID(kSensor, Track::MS5637_PRESS, 0);
        pressure->addScalarSample(0, 963.25141);
        pressure->addScalarSample(5, 963.3);
        break;
    }
    // With a step of 128 from 5 the grid runs 5, 133, 261, 389 and so on, so the samples after the
    // first all miss it: 260 lies one before a point, 640 five before 645.
    case Data::PressureGrid: {
        Track* pressure = m->AddTrackFromID(kSensor, Track::MS5637_PRESS, 0);
        pressure->addScalarSample(5, 1000.0);
        pressure->addScalarSample(260, 1001.5);
        pressure->addScalarSample(640, 1002.25);
        pressure->addScalarSample(1000, 1003.0);
        break;
    }
    // The tracks exist and get their columns, but hold no sample.
    case Data::Empty:
        m->AddTrackFromID(kSensor, Track::MPU9250_ACC_XYZ_RAW, 0);
        m->AddTrackFromID(kSensor, Track::MS5637_PRESS, 0);
        break;
    // Few samples far apart: a sparse export has four lines, while a grid of step 1 has 100002.
    // fullDiskLeavesNoFileAndFails() uses the second to get a long file.
    case Data::Border: {
        Track* pressure = m->AddTrackFromID(kSensor, Track::MS5637_PRESS, 0);
        pressure->addScalarSample(0, 1.0);
        pressure->addScalarSample(99999, 2.0);
        pressure->addScalarSample(100000, 3.0);
        pressure->addScalarSample(100001, 4.0);
        break;
    }
    // The temperature track stays empty on purpose; emptyTrackPullsTheGridToZero() depends on it.
    case Data::PressureFrom5000: {
        m->AddTrackFromID(kSensor, Track::MS5637_TEMP, 0);
        Track* pressure = m->AddTrackFromID(kSensor, Track::MS5637_PRESS, 0);
        pressure->addScalarSample(5000, 1.0);
        pressure->addScalarSample(5001, 2.0);
        break;
    }
    }
    return measurement;
}

// Puts a file where the export folder belongs, so that the folder cannot be made.
bool blockExportFolder()
{
    // cleanPath() drops the trailing separator of the export path, as the same path must now name
    // a file.
    const QString folder = QDir::cleanPath(OrvaniHelper::getExportPath());
    // The folder has to go first, since a file cannot be created under the name of an existing
    // directory.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    // The blocker is closed when it goes out of scope but stays on disk, empty, in the folder's
    // place.
    return blocker.open(QIODevice::WriteOnly);
}

// Fields of a line: separators outside double quotes.
int fieldCount(const QString& line)
{
    // Each field, the last included, is followed by a separator, so the number of separators is
    // the number of fields. A doubled quote flips the state twice and so changes nothing.
    int count = 0;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted)
            ++count;
    }
    return count;
}

// An exporter whose sample numbers show an offset; on its second line it switches the offset
// setting off, as the dialogs could while an export runs.
class OffsetExporter : public Exporter
{
public:
    using Exporter::Exporter;
    // Counts the calls of offsetSampleNumber(), which is what places the change of the setting at
    // the second line.
    int calls = 0;

protected:
    qint64 offsetSampleNumber(quint32 sampleNumber) override
    {
        if (++calls == 2)
            set("Exporter/offsetSampleNr", false);
        // Widened before subtracting: in unsigned 32-bit arithmetic sample 0 would become
        // 4294966296 instead of -1000.
        return qint64(sampleNumber) - 1000;
    }
};

} // namespace

// Most tests drive an Exporter directly and look at its return value, signals and writtenFiles().
// The ones that call Measurement::Export() learn the outcome from the hub's progress value, 1 for
// done and -1 for failed. Session and track thread last for the whole run, while init() and
// cleanup() bracket each test row.
class TestCsvExporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void goldenFiles_data();
    void goldenFiles();
    void emptyTrackPullsTheGridToZero();
    void separateFilesThenSingleFile();
    void repeatedExportNeverOverwrites();
    void textsCannotBreakTheColumns();
    void settingsAreReadOncePerExport();
    void unwritableFolderIsAFailure();
    void fullDiskLeavesNoFileAndFails();
    void fullDiskAtTheLastBlockIsReported_data();
    void fullDiskAtTheLastBlockIsReported();
    void measurementReportsFailureOnTheHub();
    void generalExportThroughTheMeasurement();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestCsvExporter::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
    // The defaults come first; init() then fixes those settings on which the expected files
    // depend.
    setupDefaultSettings();
}

// Settings outlive a test, and several tests change the separator, the offset or the kind of file.
// Setting them again here keeps one row from altering the output of the next.
void TestCsvExporter::init()
{
    session->clear();
    set("Exporter/exportSeparationChar", QStringLiteral(","));
    set("Exporter/exportFixedWidth", false);
    set("Exporter/exportEmptyLines", true);
    set("Exporter/exportSingleCSVFile", true);
    set("Exporter/exportSeparateCSVFiles", false);
    set("Exporter/exportSampleNr", true);
    set("Exporter/exportSampleTime", false);
    set("Exporter/exportSecond", true);
    set("Exporter/exportDate", true);
    set("Exporter/offsetSampleNr", false);
    set("dateFormat", QStringLiteral("dd.MM.yy"));
    set("timeFormat", QStringLiteral("hh:mm:ss"));
}

void TestCsvExporter::cleanup()
{
    // Exports started through a measurement run on the pool. They are waited for first, then the
    // track thread is drained, so that work from one test does not reach into the next.
    QThreadPool::globalInstance()->waitForDone(10000);
    trackThread->drain();
    // Leaves no exporter factory behind, which is why the tests that call Measurement::Export()
    // call registerCsvExporters() themselves.
    Exporter::setMaker({});
}

void TestCsvExporter::cleanupTestCase()
{
    // Ends the track thread while the session still exists.
    trackThread.reset();
}

void TestCsvExporter::goldenFiles_data()
{
    QTest::addColumn<int>("data");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("fixedWidth");
    QTest::addColumn<bool>("emptyLines");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("step");
    QTest::addColumn<qint64>("tolerance");
    QTest::addColumn<QString>("expected");

    const int sparse = Exporter::EXPORT_SPARSE;
    const int grid = Exporter::EXPORT_NON_SPARSE;
    QTest::newRow("comma, sparse, a value repeated within the tolerance")
        << int(Data::Motion) << "," << false << true << sparse << 1 << qint64(10) << "general.csv";
    QTest::newRow("tab, fixed width") << int(Data::Motion) << "\t" << true << true << sparse << 1
                                      << qint64(10) << "fixed.csv";
    // Grid points 517 and 901 lie 257 and 261 after the last sample before them, more than the
    // tolerance of 200.
    QTest::newRow("fixed grid of 128 from 5, points without data as empty lines")
        << int(Data::PressureGrid) << "," << false << false << grid << 128 << qint64(200)
        << "grid.csv";
    // This row and the two after it use the same empty tracks, and differ only in mode and in the
    // setting for empty lines.
    QTest::newRow("empty tracks, fixed grid: one line of zeros at 0")
        << int(Data::Empty) << "," << false << true << grid << 1 << qint64(10) << "empty-lines.csv";
    QTest::newRow("empty tracks, fixed grid, no empty lines: one empty line")
        << int(Data::Empty) << "," << false << false << grid << 1 << qint64(10)
        << "empty-nolines.csv";
    QTest::newRow("empty tracks, sparse: no data line")
        << int(Data::Empty) << "," << false << true << sparse << 1 << qint64(10)
        << "empty-sparse.csv";
    // A tolerance of 0 allows no value from a neighbouring sample, so each line must find its own
    // sample on its own side of the border.
    QTest::newRow("sparse, samples on both sides of the chunk border at 100000")
        << int(Data::Border) << "," << false << true << sparse << 1 << qint64(0) << "border.csv";
}

void TestCsvExporter::goldenFiles()
{
    QFETCH(int, data);
    QFETCH(QString, separator);
    QFETCH(bool, fixedWidth);
    QFETCH(bool, emptyLines);
    QFETCH(int, mode);
    QFETCH(int, step);
    QFETCH(qint64, tolerance);
    QFETCH(QString, expected);
    set("Exporter/exportSeparationChar", separator);
    set("Exporter/exportFixedWidth", fixedWidth);
    set("Exporter/exportEmptyLines", emptyLines);
    auto measurement = measurementWith(Data(data));
    // No parent, as the exporter lives on the stack. The measurement is declared before it and
    // therefore outlives it, which the raw pointer requires.
    Exporter exporter(nullptr, measurement.get());
    exporter.setExportMode(Exporter::EXPORT_MODE(mode));
    exporter.setSampleNumberIncreasePerRow(quint16(step));
    exporter.setEnforcedSampleTolerance(tolerance);

    QVERIFY(exporter.ExportAllTracks(kSensor));
    QCOMPARE(exporter.writtenFiles().size(), 1);
    const QString file = exporter.writtenFiles().first();
    // The blank in the label becomes an underscore, and the dots and colons of the date and time
    // formats become hyphens.
    QCOMPARE(QFileInfo(file).fileName(),
        QStringLiteral("Trial_7_14-03-21_09-30-00_1a2b3c4d_1a2b3c4d.csv"));
    // Neither side is opened in text mode, so the line ends are part of the comparison.
    QCOMPARE(readAll(file), fixture(expected));
}

// The first pressure sample is 5000, but the empty temperature track makes the grid begin at 0.
// The mode is left at its default, which here gives a line for each sample number.
void TestCsvExporter::emptyTrackPullsTheGridToZero()
{
    auto measurement = measurementWith(Data::PressureFrom5000);
    Exporter exporter(nullptr, measurement.get());
    exporter.setEnforcedSampleTolerance(0);
    QVERIFY(exporter.ExportAllTracks(kSensor));
    const QStringList lines = readAll(exporter.writtenFiles().value(0)).split(QStringLiteral("\r\n"));
    // Header (8), labels, 5002 grid points from 0 to 5001, and the text after the last CR LF.
    QCOMPARE(lines.size(), 8 + 1 + 5002 + 1);
    // Index 9 is the first data line, after eight header lines and the labels, so sample n is
    // found at index 9 + n.
    QCOMPARE(lines.at(9), QStringLiteral("0,0,14.03.21 09:30:00,0.0000,0.0000,"));
    // Sample 5001 lies 50.01 s after the start: the seconds column shows 50 and the clock
    // 09:30:50. The empty track contributes 0.0000.
    QCOMPARE(lines.at(9 + 5001), QStringLiteral("5001,50,14.03.21 09:30:50,2.0000,0.0000,"));
}

void TestCsvExporter::separateFilesThenSingleFile()
{
    set("Exporter/exportSeparateCSVFiles", true);
    auto measurement = measurementWith(Data::Motion);
    Exporter exporter(nullptr, measurement.get());
    exporter.setExportMode(Exporter::EXPORT_SPARSE);
    exporter.setEnforcedSampleTolerance(10);
    QVERIFY(exporter.ExportAllTracks(kSensor));

    QStringList names;
    for (const QString& file : exporter.writtenFiles())
        names.append(QFileInfo(file).fileName());
    const QString base = QStringLiteral("Trial_7_14-03-21_09-30-00_1a2b3c4d_1a2b3c4d");
    const QString accName = TrackSettings::VarNameFromId(Track::MPU9250_ACC_XYZ_RAW);
    const QString pressureName = TrackSettings::VarNameFromId(Track::MS5637_PRESS);
    // The order counts as well: one file per track first, the single file last. The checks below
    // pick files by these positions.
    QCOMPARE(names, (QStringList {base + QLatin1Char('_') + accName + QStringLiteral(".csv"),
                        base + QLatin1Char('_') + pressureName + QStringLiteral(".csv"),
                        base + QStringLiteral(".csv")}));
    // Each separate file holds its own track only.
    QVERIFY(readAll(exporter.writtenFiles().at(0)).contains(QStringLiteral("Acceleration X [g],")));
    QVERIFY(!readAll(exporter.writtenFiles().at(0)).contains(QStringLiteral("Pressure")));
    QVERIFY(!readAll(exporter.writtenFiles().at(1)).contains(QStringLiteral("Acceleration")));
    // The single file written after them holds every track, byte for byte the single export.
    QCOMPARE(readAll(exporter.writtenFiles().at(2)), fixture(QStringLiteral("general.csv")));

    // A caller's choice of tracks holds for both kinds of file.
    Exporter chosen(nullptr, measurement.get());
    chosen.setExportMode(Exporter::EXPORT_SPARSE);
    // Blacklisting the sensor's tracks and then taking one off the list leaves just the pressure,
    // so the two files are its separate one and the single one.
    chosen.addAllTracksToBlackList(kSensor);
    chosen.removeOneBlacklistedTrack(Track::MS5637_PRESS);
    QVERIFY(chosen.ExportAllTracks(kSensor));
    QCOMPARE(chosen.writtenFiles().size(), 2);
    for (const QString& file : chosen.writtenFiles()) {
        // With the line end directly after it, this label must be the last column.
        QVERIFY(readAll(file).contains(QStringLiteral("Pressure [mbar],\r\n")));
        QVERIFY(!readAll(file).contains(QStringLiteral("Acceleration")));
    }
}

// Three exports under the same name: the first keeps the plain name, the next two get _2 and _3.
void TestCsvExporter::repeatedExportNeverOverwrites()
{
    auto measurement = measurementWith(Data::Motion);
    Exporter first(nullptr, measurement.get());
    QVERIFY(first.ExportAllTracks(kSensor));
    const QString firstFile = first.writtenFiles().value(0);
    const QString firstText = readAll(firstFile);

    measurement->setLabel(QStringLiteral("Trial 7"));
    set("Exporter/exportSeparationChar", QStringLiteral("\t"));
    for (int round = 2; round <= 3; ++round) {
        Exporter again(nullptr, measurement.get());
        QVERIFY(again.ExportAllTracks(kSensor));
        QCOMPARE(QFileInfo(again.writtenFiles().value(0)).fileName(),
            QStringLiteral("Trial_7_14-03-21_09-30-00_1a2b3c4d_1a2b3c4d_%1.csv").arg(round));
    }
    QCOMPARE(readAll(firstFile), firstText);
    QCOMPARE(session->files(QStringLiteral("Exports")).size(), 3);
}

void TestCsvExporter::textsCannotBreakTheColumns()
{
    auto measurement = measurementWith(Data::Motion);
    // Label and annotation carry what could break a table: the separator, double quotes and line
    // breaks.
    measurement->setLabel(QStringLiteral("Run, \"fast\"\r\nday 2"));
    // A QVariantMap is ordered by key, so b comes before text in the file although it is inserted
    // after it.
    measurement->insertUserAnnotation(kSensor, Track::USER_TAG_ONE, 1,
        QVariantMap {{QStringLiteral("text"), QStringLiteral("a,b\n\"c\"")},
            {QStringLiteral("b"), 2}});
    Exporter exporter(nullptr, measurement.get());
    exporter.setExportMode(Exporter::EXPORT_SPARSE);
    exporter.setEnforcedSampleTolerance(0);
    QVERIFY(exporter.ExportAllTracks(kSensor));
    const QString text = readAll(exporter.writtenFiles().value(0));
    // The label keeps its one field on its one line; the name keeps only safe characters.
    QVERIFY2(text.contains(QStringLiteral("\r\nLabel:,Run  'fast' day 2\r\n")), qPrintable(text));
    // The file name is stricter than the label line: quotes and comma are gone, and blanks are
    // underscores.
    QCOMPARE(QFileInfo(exporter.writtenFiles().value(0)).fileName(),
        QStringLiteral("Run_fast__day_2_14-03-21_09-30-00_1a2b3c4d_1a2b3c4d.csv"));
    // The comma between the two entries stays because the whole field is quoted, while the comma,
    // line break and quotes inside the text are replaced. Pressure is 0.0000, as it has no sample
    // 1 and the tolerance is 0.
    QVERIFY2(text.contains(QStringLiteral(
                 "1,0,14.03.21 09:30:00,0.0130,-0.9866,0.0447,0.0000,\"b: 2, text: a b 'c'\",\r\n")),
        qPrintable(text));
    // Every line of the table has the same number of fields.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Index 8 is the line of labels, and the last element is only the empty text after the final
    // line end. The eight fields are number, second, date, three accelerations, pressure and
    // annotation.
    for (int i = 8; i < lines.size() - 1; ++i)
        QCOMPARE(fieldCount(lines.at(i)), 8);
}

// Samples 0, 1, 5 and 150 must show as -1000, -999, -995 and -850. OffsetExporter turns the
// setting off on the second line, so an export that read it per line would print 5 and 150
// afterwards.
void TestCsvExporter::settingsAreReadOncePerExport()
{
    set("Exporter/offsetSampleNr", true);
    auto measurement = measurementWith(Data::Motion);
    OffsetExporter exporter(nullptr, measurement.get());
    exporter.setExportMode(Exporter::EXPORT_SPARSE);
    exporter.setEnforcedSampleTolerance(10);
    QVERIFY(exporter.ExportAllTracks(kSensor));
    const QStringList lines = readAll(exporter.writtenFiles().value(0)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.at(9).section(QLatin1Char(','), 0, 0), QStringLiteral("-1000"));
    QCOMPARE(lines.at(10).section(QLatin1Char(','), 0, 0), QStringLiteral("-999"));
    // The setting changed during the export; the export kept what it read at its start.
    QCOMPARE(lines.at(11).section(QLatin1Char(','), 0, 0), QStringLiteral("-995"));
    QCOMPARE(lines.at(12).section(QLatin1Char(','), 0, 0), QStringLiteral("-850"));
}

void TestCsvExporter::unwritableFolderIsAFailure()
{
    // The export folder's place is taken by a file: the folder cannot be made.
    QVERIFY(blockExportFolder());
    auto measurement = measurementWith(Data::Motion);
    Exporter exporter(nullptr, measurement.get());
    QSignalSpy failed(&exporter, &Exporter::exportFailed);
    QSignalSpy done(&exporter, &Exporter::exportDone);
    // Failure is told in three ways: the return value, exportFailed with the reason as its third
    // argument, and an empty list of written files.
    QVERIFY(!exporter.ExportAllTracks(kSensor));
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.first().at(2).toString().startsWith(QStringLiteral("Could not create export directory")));
    // exportDone is emitted after a failure too, so it marks the end of an export and not its
    // success.
    QCOMPARE(done.count(), 1);
    QVERIFY(exporter.writtenFiles().isEmpty());
}

void TestCsvExporter::fullDiskLeavesNoFileAndFails()
{
    auto measurement = measurementWith(Data::Border);
    Exporter exporter(nullptr, measurement.get());
    // A line for each sample number from 0 to 100001, about 30 bytes each, makes some 3 MB, so the
    // limit is hit long before the file is finished.
    exporter.setExportMode(Exporter::EXPORT_NON_SPARSE);
    exporter.setEnforcedSampleTolerance(0);
    QSignalSpy failed(&exporter, &Exporter::exportFailed);
    // Made before the limit applies, so that the failure comes from writing the file and not from
    // the folder.
    QVERIFY(OrvaniHelper::assureDirectoryExists(OrvaniHelper::getExportPath()));
    // A file may not grow beyond 64 KiB in this process while the export runs: the write
    // fails the way it does on a full disk.
    bool result = true;
    {
        FileSizeCap cap(64 * 1024);
        // Without a limit in force the export would succeed and the test would say nothing about a
        // full disk.
        QVERIFY(cap.active());
        // Only the export runs under the limit; its result is kept and judged after the block.
        result = exporter.ExportAllTracks(kSensor);
    }

    QVERIFY(!result);
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.first().at(2).toString().startsWith(QStringLiteral("Could not write export file")));
    QVERIFY(exporter.writtenFiles().isEmpty());
    // The part written before the failure must be gone from the folder as well.
    QCOMPARE(session->files(QStringLiteral("Exports")), QStringList());
}

// The disk fills up while the last block of the file goes out (buffered until the file is
// closed: the whole of a small file, the tail of a large one). The export fails with its reason
// on the hub, leaves no file behind, and a later export works.
void TestCsvExporter::fullDiskAtTheLastBlockIsReported_data()
{
    QTest::addColumn<int>("extraSamples");
    QTest::addColumn<bool>("large");
    QTest::newRow("small file") << 0 << false;
    QTest::newRow("large file, limit in its tail") << 3000 << true;
}

void TestCsvExporter::fullDiskAtTheLastBlockIsReported()
{
    QFETCH(int, extraSamples);
    QFETCH(bool, large);
    registerCsvExporters();
    auto measurement = measurementWith(Data::Motion);
    Track* pressure = measurement->getTrackList(kSensor)->getTrackById(Track::MS5637_PRESS);
    // Numbers from 200 on lie beyond the samples already there, and each adds a line to the file:
    // 3000 of them push it past 16 KiB.
    for (int i = 0; i < extraSamples; ++i)
        pressure->addScalarSample(quint32(200 + i), 960.0 + i);

    // Written once as it is, for the size of the file.
    const auto exportAndWaitFor = [&measurement](double value) {
        ProgressLog progress;
        measurement->Export();
        if (!progress.waitForValue(value))
            return QString();
        return progress.entries.last().first;
    };
    QCOMPARE(exportAndWaitFor(1.0), QStringLiteral("Done Exporting measurement"));
    const QStringList files = session->files(QStringLiteral("Exports"));
    QCOMPARE(files.size(), 1);
    const QString path = OrvaniHelper::getExportPath() + files.first();
    const qint64 size = QFileInfo(path).size();
    // Confirms that the row is what it claims: the small file stays within 16 KiB, the large one
    // exceeds it.
    QCOMPARE(size > 16 * 1024, large);
    const QString whole = readAll(path);
    // With the name free again the next export uses the same path instead of one ending in _2, and
    // the folder is empty for the check after the failure.
    QVERIFY(QFile::remove(path));

    QString report;
    {
        // For the large file only the last 100 bytes do not fit, so the earlier blocks are written
        // without error. The small file is stopped at half its size.
        FileSizeCap cap {rlim_t(large ? size - 100 : size / 2)};
        QVERIFY(cap.active());
        report = exportAndWaitFor(-1.0);
    }
    QVERIFY2(report.startsWith(QStringLiteral("Export failed: Could not write export file")),
        qPrintable(report));
    QCOMPARE(session->files(QStringLiteral("Exports")), QStringList());

    // The limit is lifted by now; the same export must succeed and give the same bytes under the
    // same name.
    QCOMPARE(exportAndWaitFor(1.0), QStringLiteral("Done Exporting measurement"));
    QCOMPARE(readAll(path), whole);
}

void TestCsvExporter::measurementReportsFailureOnTheHub()
{
    registerCsvExporters();
    QVERIFY(blockExportFolder());
    auto measurement = measurementWith(Data::Motion);
    ProgressLog progress;
    measurement->Export();
    QVERIFY(progress.waitForValue(-1.0));
    QVERIFY(progress.entries.last().first.contains(
        QStringLiteral("Could not create export directory")));
    // The failure must not be preceded by a report of success, which a check of the last entry
    // alone would miss.
    for (const auto& entry : qAsConst(progress.entries))
        QVERIFY(entry.first != QStringLiteral("Done Exporting measurement"));
}

void TestCsvExporter::generalExportThroughTheMeasurement()
{
    registerCsvExporters();
    set("Exporter/sampleLookupTolerance", 10);
    auto measurement = measurementWith(Data::Motion);
    // A second device with a single pressure sample, so that the export has two devices to write.
    measurement->AddTrackFromID(kOtherSerial, Track::MS5637_PRESS, 0)->addScalarSample(3, 1.0);
    ProgressLog progress;
    // The empty set of serials leaves both devices in, and the set of track numbers keeps only the
    // pressure: one file per device.
    measurement->Export(QSet<quint64>(), QSet<int> {Track::MS5637_PRESS});
    QVERIFY(progress.waitForValue(1.0));
    QCOMPARE(progress.entries.last().first, QStringLiteral("Done Exporting measurement"));
    const QStringList files = session->files(QStringLiteral("Exports"));
    QCOMPARE(files.size(), 2);
    for (const QString& file : files) {
        const QString text = readAll(OrvaniHelper::getExportPath() + file);
        QVERIFY(text.contains(QStringLiteral(",Pressure [mbar],\r\n")));
        QVERIFY(!text.contains(QStringLiteral("Acceleration")));
    }
}

ORVANI_TEST_MAIN(TestCsvExporter)
#include "tst_csvexporter.moc"
