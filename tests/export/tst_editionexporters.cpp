// The edition exporters on fixture measurements that hold the tracks the processing would have
// computed: the activity-monitoring kit files and statistics, the running files with run-relative
// numbers and times, the football player, tag and anchor files.
#include "../measurement/MeasurementTestSupport.h"
#include "ExportTestSupport.h"
#include "DefaultSettings.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Exporters/CsvExporters.h"
#include "Datalayer/Exporters/DecaExporter.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Kit.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/VantuKit.h"
#include "NotificationHub.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <memory>

using namespace ExportTest;
using namespace MeasurementTest;

namespace {

// Serials of the fixture sensors. Kit attributes hold them as hex text without a prefix, so kLeft
// is stored as "1ef7", and the expected file headers show them in the same form.
constexpr quint64 kHip = 0x4a11;
constexpr quint64 kLeft = 0x1ef7;
constexpr quint64 kRight = 0x1ef8;
constexpr quint64 kTag1 = 0x7a91;
constexpr quint64 kTag2 = 0x7a92;
constexpr quint64 kTag3 = 0x7a93;



// Every file below the export folder, relative to it, sorted.
QStringList exportedFiles()
{
    // The root length is cut off every path, so the results start without a slash only because the
    // export path ends with one. The tests rely on the same thing when they put the root and a
    // relative name together again.
    const QString root = OrvaniHelper::getExportPath();
    QStringList files;
    // Just files are listed, so a folder that was created but left empty does not show up in the
    // comparisons.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(root.size()));
    // QDirIterator promises no order, so sorting is what makes the list comparable. It goes by
    // character code: "-" comes before "." and "." before "_", which gives Keeper-LeftShin.csv,
    // Keeper.csv, Keeper_2.csv.
    files.sort();
    return files;
}


// A radio player with tags: the football kit class stands in here with its tag list.
class PlayerKit : public Kit
{
public:
    using Kit::Kit;
    // Plain pointers that this class does not delete. The test that fills the list either frees
    // the devices itself or points to devices on its own stack, which must outlive the export.
    QList<OrvaniteDevice*> tags;
    QList<OrvaniteDevice*> getTags() override { return tags; }
};

// The football exporter, noting the threads its files are named in.
class ThreadNotingDecaExporter : public DecaExporter
{
public:
    using DecaExporter::DecaExporter;
    // Static because the exporter is created by the maker during Export(), so the test has no
    // object to ask. The set therefore outlives a single export and has to be cleared before use.
    static QSet<QThread*> threads;

protected:
    QString getExportFileName(quint64 serial, quint16 trackID) override
    {
        // Notes the thread first and then leaves the naming to the base class, so the file names
        // are the same as with the plain exporter.
        threads.insert(QThread::currentThread());
        return DecaExporter::getExportFileName(serial, trackID);
    }
};
QSet<QThread*> ThreadNotingDecaExporter::threads;

// Builds an unparented measurement that the caller owns. The type selects the edition, and the
// rate gives sample numbers their meaning: at 64 Hz sample 128 is 2 seconds after the start, so
// 09:30:02. The blank in the label is deliberate input, since file names must show it as "Trial_7"
// while headers keep "Trial 7".
std::unique_ptr<Measurement> baseMeasurement(int type, quint16 rate)
{
    auto measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    measurement->setLabel(QStringLiteral("Trial 7"));
    measurement->setStartTime(QDateTime(QDate(2021, 3, 14), QTime(9, 30)));
    measurement->setStopTime(QDateTime(QDate(2021, 3, 14), QTime(11, 0)));
    measurement->setSamplingRate(rate);
    measurement->setMeasurementType(type);
    return measurement;
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test slot, and
// cleanupTestCase() at the end. The tests share the session, the track thread and the registered
// exporter maker, so whatever a test changes there has to be put back.
class TestEditionExporters : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void activityMonitoringKitFiles();
    void activityMonitoringStatistics();
    void runningFilesCountFromTheRun();
    void footballPlayersTagsAndAnchors();
    void footballExportRunsOffTheCallersThread();
    void footballExportTakesTheSelectedPlacesAnchors();

private:
    // Both are created in initTestCase() and not in a constructor. The track thread is ended in
    // cleanupTestCase(), while the session stays until the test object is destroyed.
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestEditionExporters::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    // The result is dropped on purpose: the call is made so that the registry instance exists
    // before the first test adds tracks.
    TrackChunkRegistry::getInstance();
    setupDefaultSettings();
    // Installs the maker through which Measurement::Export() gets its exporter. Tests that
    // construct a DecaExporter themselves do not depend on it.
    registerCsvExporters();
}

void TestEditionExporters::init()
{
    // The settings written after this are a complete starting point for every test. A test can
    // therefore override what it needs, as the statistics and running tests do, without restoring
    // it.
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
    set("Exporter/exportStringValues", true);
    set("Exporter/offsetSampleNr", false);
    set("MEREL/export64HzRawData", false);
    set("MEREL/export2sRawData", true);
    set("MEREL/export60sData", true);
    set("MEREL/exportDailyReport", true);
    set("MEREL/exportStats", false);
    set("dateFormat", QStringLiteral("dd.MM.yy"));
    set("timeFormat", QStringLiteral("hh:mm:ss"));
}

void TestEditionExporters::cleanup()
{
    // Exports run on the global pool, so wait for them first, for at most 10 seconds. Draining the
    // track thread before the workers have finished could leave work that they still add.
    QThreadPool::globalInstance()->waitForDone(10000);
    trackThread->drain();
}

void TestEditionExporters::cleanupTestCase()
{
    // An empty maker replaces the registered one, so no maker is left in the static state after
    // the tests.
    Exporter::setMaker({});
    trackThread.reset();
}

void TestEditionExporters::activityMonitoringKitFiles()
{
    auto measurement = baseMeasurement(OrvaniHelper::MEREL, 64);
    VantuKit processedKit(0x11);
    VantuKit rawKit(0x22);
    // The measurement makes its own copy and returns it. The attributes below must be set on that
    // returned kit, because the stack objects are just templates.
    Kit* kit = measurement->copyKitToMeasurement(&processedKit);
    Kit* raw = measurement->copyKitToMeasurement(&rawKit);
    QVERIFY(kit && raw);
    // Attribute 0 is 5 here and 3 on the second kit, which stays without name and sensor serial.
    // The three expected files carry the name Kit_3, so the second kit must add none.
    kit->setKitAttribute(0, 5);
    kit->setKitAttribute(1, QStringLiteral("Kit 3"));
    // The sensor serial as hex text links the kit to the tracks that are added under kHip below.
    kit->setKitAttribute(2, QString::number(kHip, 16));
    kit->setKitAttribute(8, 60);
    kit->setKitAttribute(13, 5.48177);
    raw->setKitAttribute(0, 3);
    // Counts X with samples, counts Y without (its column is left out), speed without samples
    // (its column stays, with zeros), the minute classes and the daily statistics.
    Track* countsX = measurement->AddTrackFromID(kHip, Track::DSP_MEREL_COUNTS_X, 0);
    countsX->addScalarSample(128, 12.0);
    countsX->addScalarSample(256, 30.0);
    // Sample 4000 is not a multiple of 128. It gets no row of its own in the 2-second file, but it
    // sets how far the rows go.
    countsX->addScalarSample(4000, 7.0);
    measurement->AddTrackFromID(kHip, Track::DSP_MEREL_COUNTS_Y, 0);
    measurement->AddTrackFromID(kHip, Track::DSP_MEREL_SPEED, 0);
    // 3840 is 60 seconds at 64 Hz, the first step of the minute file.
    measurement->AddTrackFromID(kHip, Track::DSP_MEREL_CLASS_60s, 0)->addScalarSample(3840, 3.0);
    measurement->AddTrackFromID(kHip, Track::DSP_MEREL_DAILY_STAT, 0);
    // Raw data is present, but export64HzRawData is off, so this track must not lead to a fourth
    // file.
    measurement->AddTrackFromID(kHip, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(1, 0.5);

    // Created before Export() so that no early progress entry is missed. Export() returns before
    // the files are finished, and the wait for 1.0 is what makes reading them valid.
    ProgressLog progress;
    measurement->Export();
    QVERIFY(progress.waitForValue(1.0));
    QCOMPARE(progress.entries.last().first, QStringLiteral("Done Exporting measurement"));

    const QStringList files = exportedFiles();
    QCOMPARE(files.size(), 3);
    // The end of the folder name is not fixed by the test, so the name is taken from the first
    // result and just its beginning is checked.
    const QString folder = files.first().section(QLatin1Char('/'), 0, 0);
    QVERIFY2(folder.startsWith(QStringLiteral("Export_Trial_7_")), qPrintable(folder));
    const QString name = QStringLiteral("Trial_7_14-03-21_09-30-00_Kit_3");
    // In sorted order: "2seconds", "60seconds", then "DailyReport", since digits come before
    // letters. The indexes into files below depend on this.
    QCOMPARE(files, (QStringList {folder + QStringLiteral("/2seconds/") + name + QStringLiteral("_2s.csv"),
                        folder + QStringLiteral("/60seconds/") + name + QStringLiteral("_60s.csv"),
                        folder + QStringLiteral("/DailyReport/") + name + QStringLiteral("_daily.csv")}));

    const QStringList twoSeconds
        = readAll(OrvaniHelper::getExportPath() + files.at(0)).split(QStringLiteral("\r\n"));
    // The blanks at the end of some lines are part of the format. The test sets no maximum heart
    // rate, yet 200 is expected. The empty last entry is the line between the header and the
    // column titles, which puts the titles at index 11 and the first row at 12.
    const QStringList header {OrvaniHelper::nameHostSoftware() + QStringLiteral(" Export: ,2s File"),
        QStringLiteral("Program Version:,") + OrvaniHelper::buildDateHostSoftware() + QLatin1Char(' '),
        QStringLiteral("Processor Version:,0 "), QStringLiteral("Measurement Name:,Trial 7"),
        QStringLiteral("Start Time:,14.03.21 09:30:00"), QStringLiteral("Stop Time:,14.03.21 11:00:00"),
        QStringLiteral("Kit Name:,Kit 3 "), QStringLiteral("Resting Heart Rate: [bpm],60"),
        QStringLiteral("Maximum Heart Rate [bpm]:,200"),
        QStringLiteral("Resting Energy Expenditure [kJ/min]:,5.48177"), QString()};
    QCOMPARE(twoSeconds.mid(0, 11), header);
    const QString countsLabel = Track::LabelFromId(Track::DSP_MEREL_COUNTS_X);
    const QString speedLabel = Track::LabelFromId(Track::DSP_MEREL_SPEED);
    QVERIFY2(twoSeconds.at(11).startsWith(QStringLiteral("SampleNr,Second,Date,") + countsLabel),
        qPrintable(twoSeconds.at(11)));
    QVERIFY(twoSeconds.at(11).contains(speedLabel));
    QVERIFY(!twoSeconds.at(11).contains(Track::LabelFromId(Track::DSP_MEREL_COUNTS_Y)));
    // The 2-second grid starts at 128 and steps by 128 up to the last sample (4000).
    QVERIFY2(twoSeconds.at(12).startsWith(QStringLiteral("128,2,14.03.21 09:30:02,12.000,0.000,")),
        qPrintable(twoSeconds.at(12)));
    // 256 / 64 Hz is 4 seconds, which gives both the second column and the clock time 09:30:04.
    QVERIFY(twoSeconds.at(13).startsWith(QStringLiteral("256,4,14.03.21 09:30:04,30.000,")));
    // 12 lines up to the column titles, 4000 / 128 = 31 rows by integer division (the last at
    // 3968), and one empty string after the final line break: 44 in total.
    QCOMPARE(twoSeconds.size(), 12 + 4000 / 128 + 1);

    const QStringList minutes
        = readAll(OrvaniHelper::getExportPath() + files.at(1)).split(QStringLiteral("\r\n"));
    QCOMPARE(minutes.at(0), OrvaniHelper::nameHostSoftware() + QStringLiteral(" Export: ,60s File"));
    // The class name is looked up for value 3, the sample added above, so the test does not depend
    // on its wording. The minute file writes the number and then the name in the same column.
    const QString className = OrvaniHelper::getInstance()->getActivityClassName(3);
    QVERIFY2(minutes.at(12).startsWith(QStringLiteral("3840,60,14.03.21 09:31:00,3.000 ") + className
                 + QStringLiteral(" ,")),
        qPrintable(minutes.at(12)));
    const QStringList daily
        = readAll(OrvaniHelper::getExportPath() + files.at(2)).split(QStringLiteral("\r\n"));
    // The daily track has no samples, yet its file is written with the column titles, here led by
    // measurement and subject name.
    QVERIFY(daily.at(11).startsWith(QStringLiteral("Measurement Name ,Subject Name ,SampleNr,")));
}

// With the other outputs switched off, the statistics are one file for the whole measurement, with
// a row for the kit that has a statistics track. Ben has none and must not appear.
void TestEditionExporters::activityMonitoringStatistics()
{
    set("MEREL/exportStats", true);
    set("MEREL/export2sRawData", false);
    set("MEREL/export60sData", false);
    set("MEREL/exportDailyReport", false);
    auto measurement = baseMeasurement(OrvaniHelper::MEREL, 64);
    VantuKit first(0x11);
    VantuKit second(0x22);
    Kit* withStats = measurement->copyKitToMeasurement(&first);
    Kit* without = measurement->copyKitToMeasurement(&second);
    // The comma in the name equals the separator and would shift the columns. It is written as a
    // blank, and with the blank already there "Anna, B." becomes "Anna  B." with two.
    withStats->setKitAttribute(1, QStringLiteral("Anna, B."));
    withStats->setKitAttribute(2, QString::number(kHip, 16));
    without->setKitAttribute(1, QStringLiteral("Ben"));
    // The three values fill the three ratio columns in this order. One third checks the rounding,
    // as it is written with six significant digits: 0.333333.
    measurement->AddTrackFromID(kHip, Track::DSP_MEREL_MEASUREMENT_STATS, 0)
        ->AddVectorSample(1, QList<double> {0.25, 0.5, 1.0 / 3.0});

    ProgressLog progress;
    measurement->Export();
    QVERIFY(progress.waitForValue(1.0));
    const QStringList files = exportedFiles();
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().endsWith(QStringLiteral("/statistics.csv")));
    QCOMPARE(readAll(OrvaniHelper::getExportPath() + files.first()),
        QStringLiteral("Measurement Statistics:,Trial 7\r\nStart Time:,14.03.21 09:30:00\r\n"
                       "Stop Time:,14.03.21 11:00:00\r\n"
                       "Kit Name,Active Ratio,HR to Active Ratio,Days OK Ratio\r\n"
                       "Anna  B.,0.25,0.5,0.333333\r\n"));
}

// Checks which values are counted from the run and which from the measurement. The first
// annotation, at sample 6400, is written as number 0, but its time stays 00:01:04.000, because
// 6400 / 100 Hz is 64 seconds from the measurement start.
void TestEditionExporters::runningFilesCountFromTheRun()
{
    set("Exporter/exportSampleTime", true);
    set("Exporter/offsetSampleNr", true);
    set("Exporter/exportSecond", false);
    set("Exporter/exportDate", false);
    auto measurement = baseMeasurement(OrvaniHelper::RILKO, 100);
    // The run number goes into the file and folder names as "Run3".
    measurement->setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_NUMBER), 3);
    VantuKit athlete(0x5a);
    Kit* kit = measurement->copyKitToMeasurement(&athlete);
    kit->setKitAttribute(1, QStringLiteral("Team A"));
    kit->setKitAttribute(2, QString::number(kLeft, 16));
    kit->setKitAttribute(3, QString::number(kRight, 16));
    // The left foot recorded, the right did not: two files and two reports.
    measurement->AddTrackFromID(kLeft, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(6528, -0.5);
    measurement->AddTrackFromID(kRight, Track::MPU9250_ACC_X_RAW, 0);
    // The annotations carry the serial of the athlete's kit, 0x5a, not that of a foot sensor. The
    // bare number "3" is written as "Split 3", while the text "Finish" is kept as it is.
    measurement->insertUserAnnotation(0x5a, Track::USER_TAG_ONE, 6400,
        QVariantMap {{QStringLiteral("text"), QStringLiteral("3")}});
    measurement->insertUserAnnotation(0x5a, Track::USER_TAG_ONE, 6528,
        QVariantMap {{QStringLiteral("text"), QStringLiteral("Finish")}});

    ProgressLog progress;
    measurement->Export();
    QVERIFY(progress.waitForValue(1.0));
    // Team name, run number, date and time without separators inside them. The same text names the
    // folder, after "Export_", and the files.
    const QString run = QStringLiteral("Team_A_Run3_140321_093000");
    QCOMPARE(exportedFiles(), (QStringList {QStringLiteral("Export_") + run + QLatin1Char('/') + run
                                                 + QStringLiteral(".csv"),
                                  QStringLiteral("Export_") + run + QLatin1Char('/') + run
                                      + QStringLiteral("_Left.csv")}));
    const QStringList kitFile = readAll(OrvaniHelper::getExportPath() + exportedFiles().at(0))
                                    .split(QStringLiteral("\r\n"));
    // The first three lines are skipped. The athlete line shows the measurement label, while the
    // kit name appears in the file name.
    QCOMPARE(kitFile.mid(3, 6),
        (QStringList {QStringLiteral("Athlete:,Trial 7"), QStringLiteral("Date:,14.03.21 09:30:00"),
            QStringLiteral("Sensors (L/R):,(1ef7/1ef8)"), QStringLiteral("Sampling rate:,100Hz"),
            QStringLiteral("Run Description:,(no description)"),
            QStringLiteral("--------------------------")}));
    QCOMPARE(kitFile.at(10), QStringLiteral("0,00:01:04.000,\"Split 3\","));
    // 6528 - 6400 = 128 for the number, and 6528 / 100 Hz = 65.28 seconds for the time.
    QCOMPARE(kitFile.at(11), QStringLiteral("128,00:01:05.280,\"Finish\","));
    const QStringList leftFile = readAll(OrvaniHelper::getExportPath() + exportedFiles().at(1))
                                     .split(QStringLiteral("\r\n"));
    // The foot's sample has the same position as the finish annotation, so both files must give it
    // the same number and time. Values here have four decimals, against three in the other
    // editions.
    QCOMPARE(leftFile.at(10), QStringLiteral("128,00:01:05.280,-0.5000,"));
}

// Calls the exporter directly, without Measurement::Export() and its pool, so the files can be
// checked as soon as the calls return. It covers naming, name clashes and the choice of tracks for
// players, tags and anchors.
void TestEditionExporters::footballPlayersTagsAndAnchors()
{
    auto measurement = baseMeasurement(OrvaniHelper::GORAL, 20);
    // Returns a device without a parent, which the test deletes at its end.
    auto tag = [](quint64 serial, int position, quint8 role) {
        auto* device = new OrvaniteDevice(serial, QString());
        device->setDevicePosition(position);
        device->setDeviceRole(role);
        return device;
    };
    // Every device gets acceleration and pressure, so the files can show the difference: a tag
    // file leaves the pressure out, an anchor file has both.
    for (quint64 serial : {kTag1, kTag2, kTag3, quint64(0xa1), quint64(0xa2)}) {
        measurement->AddTrackFromID(serial, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
        measurement->AddTrackFromID(serial, Track::MS5637_PRESS, 0)->addScalarSample(0, 2.0);
    }
    PlayerKit keeper(0x91);
    keeper.setKitAttribute(1, QStringLiteral("Keeper"));
    keeper.tags = {tag(kTag1, OrvaniteDevice::HUMAN_POS_LEFT_SHIN, OrvaniteDevice::ROLE_TAG),
        tag(kTag2, OrvaniteDevice::HUMAN_POS_RIGHT_SHIN, OrvaniteDevice::ROLE_TAG),
        // Worn elsewhere: its name is the player's own.
        tag(kTag3, 0, OrvaniteDevice::ROLE_TAG)};
    // Has the same name as the first player. Keeper.csv is the first player's own file, his third
    // tag takes Keeper_2, and this player, exported afterwards, gets Keeper_3.
    PlayerKit namesake(0x92);
    namesake.setKitAttribute(1, QStringLiteral("Keeper"));
    measurement->AddTrackFromID(0x91, Track::DSP_MEREL_SPEED, 0)->addScalarSample(0, 3.0);
    measurement->AddTrackFromID(0x92, Track::DSP_MEREL_SPEED, 0)->addScalarSample(0, 4.0);
    // The second device is the time master. It has tracks like the anchor, but must not add a
    // file.
    QList<OrvaniteDevice*> place {tag(0xa1, 0, OrvaniteDevice::ROLE_ANCHOR),
        tag(0xa2, 0, OrvaniteDevice::ROLE_TIMEMASTER)};
    place.first()->setDeviceLabel(QStringLiteral("Anchor 3"));

    DecaExporter exporter(nullptr, measurement.get());
    QSignalSpy done(&exporter, &Exporter::exportDone);
    exporter.exportPlayer(&keeper);
    exporter.exportPlayer(&namesake);
    exporter.exportAnchors(place);
    // Five signals for six files, so the count cannot be read as the number of files.
    QCOMPARE(done.count(), 5);
    QCOMPARE(exportedFiles(),
        (QStringList {QStringLiteral("Trial_7_Anchor_3.csv"), QStringLiteral("Trial_7_Keeper-LeftShin.csv"),
            QStringLiteral("Trial_7_Keeper-RightShin.csv"), QStringLiteral("Trial_7_Keeper.csv"),
            QStringLiteral("Trial_7_Keeper_2.csv"), QStringLiteral("Trial_7_Keeper_3.csv")}));
    // Field width 50 is only for fixed width; 3 decimals always. The tag file holds only the
    // tag's listed tracks; the player file the player's own.
    const QString left = readAll(OrvaniHelper::getExportPath() + QStringLiteral("Trial_7_Keeper-LeftShin.csv"));
    // The line break right after 1.000 proves that no pressure column follows.
    QVERIFY2(left.contains(QStringLiteral("\r\n0,0,14.03.21 09:30:00,1.000,\r\n")), qPrintable(left));
    QVERIFY(left.contains(QStringLiteral("Sensor:,7a91\r\n")));
    const QString player = readAll(OrvaniHelper::getExportPath() + QStringLiteral("Trial_7_Keeper.csv"));
    QVERIFY(player.contains(QStringLiteral("Sensor:,91\r\n")));
    QVERIFY(player.contains(QStringLiteral("\r\n0,0,14.03.21 09:30:00,3.000,\r\n")));
    const QString anchor = readAll(OrvaniHelper::getExportPath() + QStringLiteral("Trial_7_Anchor_3.csv"));
    // 1.000 is the acceleration and 2.000 the pressure, both in the anchor's row.
    QVERIFY(anchor.contains(QStringLiteral("\r\n0,0,14.03.21 09:30:00,1.000,2.000,\r\n")));
    // Neither the player kit nor the exporter frees these devices, so it is done here, after the
    // last export.
    qDeleteAll(keeper.tags);
    qDeleteAll(place);
}

void TestEditionExporters::footballExportRunsOffTheCallersThread()
{
    // Replaces the registered maker, so that Export() creates the noting exporter. The measurement
    // is passed as its parent too and thereby owns it.
    Exporter::setMaker([](Measurement* measurement, int) -> Exporter* {
        return new ThreadNotingDecaExporter(measurement, measurement);
    });
    // The set is static and may hold threads of an earlier export.
    ThreadNotingDecaExporter::threads.clear();
    auto measurement = baseMeasurement(OrvaniHelper::GORAL, 20);
    VantuKit listed(0x91);
    QVERIFY(measurement->copyKitToMeasurement(&listed));
    auto* keeper = new PlayerKit(0x91); // the measurement's from here on
    keeper->setKitAttribute(1, QStringLiteral("Keeper"));
    // The tags live on the stack while the measurement's kit points to them. The measurement was
    // declared earlier and would be destroyed after them, which is why it is reset by hand below.
    OrvaniteDevice left(kTag1, QString());
    left.setDevicePosition(OrvaniteDevice::HUMAN_POS_LEFT_SHIN);
    OrvaniteDevice right(kTag2, QString());
    right.setDevicePosition(OrvaniteDevice::HUMAN_POS_RIGHT_SHIN);
    keeper->tags = {&left, &right};
    measurement->addKit(keeper);
    measurement->AddTrackFromID(0x91, Track::DSP_MEREL_SPEED, 0)->addScalarSample(0, 3.0);
    measurement->AddTrackFromID(kTag1, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    measurement->AddTrackFromID(kTag2, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);

    ProgressLog progress;
    // Must be connected before Export(), or the signal could be missed.
    QSignalSpy allDone(measurement.get(), &Measurement::allExportsDone);
    measurement->Export();
    QVERIFY(progress.waitForValue(1.0));
    // One done after the three files (player and two tags), not one per file.
    QCOMPARE(allDone.count(), 1);
    QCOMPARE(exportedFiles(), (QStringList {QStringLiteral("Trial_7_Keeper-LeftShin.csv"),
                                  QStringLiteral("Trial_7_Keeper-RightShin.csv"),
                                  QStringLiteral("Trial_7_Keeper.csv")}));
    // Without this check the next one would also pass if no file had been named at all.
    QVERIFY(!ThreadNotingDecaExporter::threads.isEmpty());
    QVERIFY(!ThreadNotingDecaExporter::threads.contains(QThread::currentThread()));
    // The order matters: the workers must be finished before the measurement is deleted, and the
    // measurement must go while the tags its kit points to still exist.
    QThreadPool::globalInstance()->waitForDone(10000);
    measurement.reset();
    // Puts back the maker that this test replaced, since it is shared by the whole program.
    registerCsvExporters();
}

// The anchors exported with the players are those of the place selected in the measurement's
// player model; its time master has no file of its own.
void TestEditionExporters::footballExportTakesTheSelectedPlacesAnchors()
{
    auto measurement = baseMeasurement(OrvaniHelper::GORAL, 20);
    // Both devices get a sample, so a missing file for the time master cannot be put down to
    // missing data.
    for (quint64 serial : {quint64(0xa1), quint64(0xa2)})
        measurement->AddTrackFromID(serial, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    OrvaniteDevice anchor(0xa1, QString());
    anchor.setDeviceLabel(QStringLiteral("North"));
    OrvaniteDevice master(0xa2, QString());
    master.setDeviceLabel(QStringLiteral("Master"));
    DevicesModel devices(nullptr);
    DecaKitModel players(&devices, nullptr, true);
    auto* place = new DecaPlace(0x71);
    place->addAnchor(&anchor, OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    // The test sets no role on the devices. What marks the time master here is the position it is
    // given in the place.
    place->addAnchor(&master, OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);
    players.getPlacesModel()->addDecaPlace(place);

    {
        // Without the player model: no place, no anchor file.
        DecaExporter exporter(nullptr, measurement.get());
        // The tracks of both devices are there already, which shows that tracks alone do not lead
        // to an anchor file.
        exporter.exportAll();
        QCOMPARE(exportedFiles(), QStringList());
    }
    measurement->setKitInMeasurementModel(&players);
    DecaExporter exporter(nullptr, measurement.get());
    exporter.exportAll();
    QCOMPARE(exportedFiles(), QStringList {QStringLiteral("Trial_7_North.csv")});
    // The model is on the stack and is destroyed before the measurement, so the pointer is taken
    // back first.
    measurement->setKitInMeasurementModel(nullptr);
}

// The test class is declared in a .cpp file, so the code that moc generates for it has to be
// included at the end, after the class.
ORVANI_TEST_MAIN(TestEditionExporters)
#include "tst_editionexporters.moc"
