#include "WorkflowRig.h"

#include "Controller/ProcessorController.h"
#include "Controller/SetupControllerRilko.h"
#include "DSP/FootballProcessor.h"
#include "DSP/RilkoProcessor.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Exporters/DecaExporter.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/Store.h"
#include "Datalayer/TrackList.h"
#include "SessionPaths.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using namespace Workflow;

namespace {
// Bound of the wait for plugged-in sensors to go online: a few seconds on an idle machine, far
// more beside other builds and tests (40 s seen for four sensors).
constexpr int kOnlineWaitMs = 90000;
// How long the football match's sensors record, by their own clocks, and the period of the
// shins' motion samples (100 Hz).
constexpr qint64 kPlayMs = 2000;
constexpr int kMotionPeriodMs = 10;

// An exported file's "Sampling rate:" and the SampleTime of each data line (the second column).
struct ExportedTimes
{
    QString rate;
    QList<QTime> times;
};

ExportedTimes readExportedTimes(const QString& path)
{
    ExportedTimes read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return read;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    // Eight header lines and the labels, then the data.
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char('\t'));
        if (fields.first() == QLatin1String("Sampling rate:") && fields.size() > 1)
            read.rate = fields.at(1);
        if (i > 8 && fields.size() > 1)
            read.times.append(QTime::fromString(fields.at(1), QStringLiteral("hh:mm:ss.zzz")));
    }
    return read;
}
} // namespace

// The running and football editions end to end with stand-in sensors: set up, record (the
// sensors' clocks stepped), stop, upload into the measurement and process.
class TestEditionWorkflows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void runningRun();
    void footballMatch();

private:
    // A measurement of the edition as its screens make one: listed, start and stop now.
    static Measurement* newMeasurement(Host& host, int edition);
    static bool allRecording(const QList<PtySensor*>& sensors, bool recording);

    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

void TestEditionWorkflows::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
    Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
}

void TestEditionWorkflows::cleanup()
{
    environment->ports.clear();
    trackThread->drain();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

Measurement* TestEditionWorkflows::newMeasurement(Host& host, int edition)
{
    Measurement* m = host.measurements->generateMeasurementOnHost();
    m->setMeasurementType(edition);
    const QDateTime now = QDateTime::currentDateTime();
    m->setStartTime(now);
    m->setStopTime(now);
    m->saveToDisk();
    host.measurements->addMeasurementOnHostToList(m);
    return m;
}

bool TestEditionWorkflows::allRecording(const QList<PtySensor*>& sensors, bool recording)
{
    for (PtySensor* pty : sensors) {
        if (pty->sensor.isRecording() != recording)
            return false;
    }
    return true;
}

void TestEditionWorkflows::runningRun()
{
    Session::setEdition(OrvaniHelper::RILKO);
    PtySensor left(0xE2E0000000000301ULL);
    PtySensor right(0xE2E0000000000302ULL);
    const QList<PtySensor*> feet {&left, &right};
    environment->ports = {LinkTest::sensorPort(left.path), LinkTest::sensorPort(right.path)};
    Host host;
    SetupControllerRilko running(nullptr, host.manager.get(), host.measurements.get());
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(left.sensor.serial())
            && host.manager->getDeviceOnline(right.sensor.serial()),
        kOnlineWaitMs);

    Measurement* run = newMeasurement(host, OrvaniHelper::RILKO);
    RilkoKit athlete(0x3101);
    athlete.setKitAttribute(RilkoKit::ATTR_KIT_NAME, QStringLiteral("Runner"));
    athlete.setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, QString::number(left.sensor.serial(), 16));
    athlete.setKitAttribute(
        RilkoKit::ATTR_RIGHT_SERIAL, QString::number(right.sensor.serial(), 16));
    auto* kit = qobject_cast<RilkoKit*>(run->copyKitToMeasurement(&athlete));
    QVERIFY(kit);

    running.setupRilko(run, QStringLiteral("1"), QStringLiteral("Track"), true);
    QVERIFY(QTest::qWaitFor([&] { return allRecording(feet, true); }, 20000));
    for (PtySensor* pty : feet)
        pty->sensor.advanceTime(3000);
    running.stopRecording(run);
    QVERIFY(QTest::qWaitFor([&] { return allRecording(feet, false); }, 20000));

    UploadReports reports;
    host.upload->uploadMeasurement(run);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    for (PtySensor* pty : feet) {
        QVERIFY(run->isDeviceUploaded(pty->sensor.serial()));
        // A contact every 720 ms from 300 ms on: four in three seconds.
        QCOMPARE(run->getNumberOfSamples(pty->sensor.serial(), Track::DSP_GROUND_CONTACT_TIME),
            quint32(4));
        QVERIFY(run->getNumberOfSamples(pty->sensor.serial(), Track::MPU9250_ACC_X_RAW) > 2900);
    }

    RilkoProcessor processor;
    processor.setInputMeasurement(run);
    QSignalSpy done(&processor, &Processor::AllProcessingsDone);
    processor.startProcessing();
    QCOMPARE(done.count(), 1);
    QVERIFY(kit->isProcessed(ProcessorController::KRilkoProcessor));
    QCOMPARE(
        run->getNumberOfSamples(kit->getID(), Track::DSP_GROUND_CONTACT_TIME_LEFT), quint32(4));
    QCOMPARE(
        run->getNumberOfSamples(kit->getID(), Track::DSP_GROUND_CONTACT_TIME_RIGHT), quint32(4));
}

void TestEditionWorkflows::footballMatch()
{
    Session::setEdition(OrvaniHelper::GORAL);
    PtySensor leftShin(0xE2E0000000000401ULL);
    PtySensor rightShin(0xE2E0000000000402ULL);
    PtySensor anchor(0xE2E0000000000403ULL);
    PtySensor master(0xE2E0000000000404ULL);
    const QList<PtySensor*> all {&leftShin, &rightShin, &anchor, &master};
    for (PtySensor* pty : all)
        environment->ports.append(LinkTest::sensorPort(pty->path));
    Host host;
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(all.cbegin(), all.cend(),
                                 [&host](PtySensor* pty) {
                                     return host.manager->getDeviceOnline(pty->sensor.serial());
                                 }),
        kOnlineWaitMs);
    auto serialText = [](PtySensor& pty) { return QString::number(pty.sensor.serial(), 16); };

    // The screens: a player with both shins, a place with an anchor and the time master.
    DecaKitModel players(host.devices.get(), host.measurements.get(), false);
    DecaKitModel inMeasurement(host.devices.get(), host.measurements.get(), true);
    const QString player = players.createKitQML();
    players.setDataByID(player, QStringLiteral("Striker"), DecaKitModel::KitNameRole);
    players.setDataByID(player, serialText(leftShin), DecaKitModel::KitShinLeftSerial);
    players.setDataByID(player, serialText(rightShin), DecaKitModel::KitShinRightSerial);
    players.setDataByID(player, true, DecaKitModel::KitSelectedRole);
    const QString place = players.createPlaceQML(QStringLiteral("Ground"));
    players.getPlacesModel()->addAnchorToPlace(
        place, serialText(anchor), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    players.getPlacesModel()->addAnchorToPlace(
        place, serialText(master), OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);
    players.getPlacesModel()->selectPlace(place);

    Measurement* match = newMeasurement(host, OrvaniHelper::GORAL);
    const QString id = match->getMeasurementIDString();
    players.addSelectedKitsToMeasurement(id);
    QVERIFY(inMeasurement.loadKitsForMeasurement(match));
    inMeasurement.getPlacesModel()->loadPlaceInMeasurement(id);
    QVERIFY(!inMeasurement.getMeasurementPlace().isEmpty());

    host.setup->setupTesso(match, true, 5, 2, 0);
    const QList<PtySensor*> recorders {&leftShin, &rightShin, &anchor};
    QVERIFY(QTest::qWaitFor([&] { return allRecording(recorders, true); }, 20000));
    for (PtySensor* pty : all)
        pty->sensor.advanceTime(kPlayMs);
    host.setup->stopDecaRecording(match);
    QVERIFY(QTest::qWaitFor([&] { return allRecording(recorders, false); }, 20000));

    UploadReports reports;
    host.upload->uploadMeasurement(match);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    // Every tag's recording in the tag's tracks of the measurement, its radio times with them.
    for (PtySensor* tag : {&leftShin, &rightShin}) {
        const quint64 serial = tag->sensor.serial();
        QVERIFY(match->isDeviceUploaded(serial));
        QVERIFY(match->getNumberOfSamples(serial, Track::DW1000_TOA) > 150);
        QVERIFY(match->getNumberOfSamples(serial, Track::MPU9250_MAG_X_RAW) > 150);
    }
    QVERIFY(match->isDeviceUploaded(anchor.sensor.serial()));
    QVERIFY(match->getNumberOfSamples(anchor.sensor.serial(), Track::DW1000_DECA_STATS) > 0);

    // The football processor on the upload: a contact index per tag, unified contacts per player.
    FootballProcessor processor;
    processor.setInputMeasurement(match);
    processor.setAttribute(QStringLiteral("ProcessorId"), 2561);
    QSignalSpy complete(match, &Measurement::signalProcessingComplete);
    processor.startProcessing();
    QCOMPARE(complete.count(), 1);
    for (PtySensor* tag : {&leftShin, &rightShin})
        QVERIFY(match->getNumberOfSamples(tag->sensor.serial(), Track::FOOTBALL_BALL_CONTACT_INDEX)
            > 150);
    QVERIFY(match->getDeviceTrack(
        Helper::quint64FromHexString(player), Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER));

    // The match as the screens stop it after the sensors' two seconds, opened anew (a restart:
    // its players and place as stored), then exported with each sample's time.
    match->setLabel(QStringLiteral("Cup final"));
    match->setStopTime(match->getStartTime().addMSecs(kPlayMs));
    inMeasurement.clearKitsInMeasurementList();
    DecaKitModel reopened(host.devices.get(), host.measurements.get(), true);
    QVERIFY(reopened.loadKitsForMeasurement(match));
    reopened.getPlacesModel()->loadPlaceInMeasurement(id);
    QTRY_VERIFY(!reopened.getMeasurementPlace().isEmpty());
    reopened.getPlacesModel()->selectPlace(reopened.getMeasurementPlace());
    Helper* settings = Helper::getInstance();
    settings->setSetting(QStringLiteral("Exporter/exportSampleTime"), true);
    settings->setSetting(QStringLiteral("Exporter/exportSeparationChar"), QStringLiteral("\t"));
    {
        DecaExporter exporter(nullptr, match);
        exporter.exportAll();
    }
    settings->setSetting(QStringLiteral("Exporter/exportSampleTime"), false);
    // The player's, its shins' and the anchor's, the anchor's named by the label the set-up
    // gave it in the stored place.
    const QDir exports(SessionPaths::exportPath());
    QCOMPARE(exports.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name),
        (QStringList {QStringLiteral("Cup_final_Anchor_1.csv"), QStringLiteral("Cup_final_Striker-LeftShin.csv"),
            QStringLiteral("Cup_final_Striker-RightShin.csv"), QStringLiteral("Cup_final_Striker.csv")}));
    // Every file timed by the rate its sensors recorded at (the shins' motion at 100 Hz): its
    // first and last times lie within one sample period of the recording's start and stop.
    const QTime start = match->getStartTime().time();
    const QTime stop = match->getStopTime().time();
    for (const QString& name : exports.entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        const ExportedTimes file = readExportedTimes(exports.filePath(name));
        QVERIFY2(!file.times.isEmpty(), qPrintable(name));
        QCOMPARE(file.rate, QStringLiteral("100Hz"));
        QVERIFY2(qAbs(start.msecsTo(file.times.first())) <= kMotionPeriodMs,
            qPrintable(name + ": starts " + file.times.first().toString("hh:mm:ss.zzz") + " for "
                + start.toString("hh:mm:ss.zzz")));
        QVERIFY2(qAbs(stop.msecsTo(file.times.last())) <= kMotionPeriodMs,
            qPrintable(name + ": ends " + file.times.last().toString("hh:mm:ss.zzz") + " for "
                + stop.toString("hh:mm:ss.zzz")));
    }
    reopened.clearKitsInMeasurementList();
}

ORVANI_TEST_MAIN(TestEditionWorkflows)
#include "tst_editionworkflows.moc"
