// Processing on a full disk for the processors of the editions, started as the screens start
// them, with the real processors: a run whose results (outputs, track lists, the kit's record,
// the measurement) do not all reach the disk is reported as failed on the hub and never as
// done, no output on the disk claims to be whole with part of its samples, and no kit is left
// recorded as processed. Once there is room again a new run processes everything.
#include "DSP/BikePowerProcessor.h"
#include "DSP/CommonProcessor.h"
#include "DSP/MerelProcessor.h"
#include "DSP/RilkoProcessor.h"
#include "Datalayer/MerelKit.h"
#include "FullDiskSupport.h"
#include "MagnetometerPoints.h"
#include "ProcessorControllerRig.h"

#include <cmath>

using namespace FullDisk;

namespace {

constexpr quint64 kJobMeasurement = 0x5c;
constexpr quint64 kRight = 0x6167;
constexpr quint64 kAthlete = 0xA7417E7E;
constexpr quint64 kWearer = 0x51;
constexpr int kRunning = ProcessorController::KRilkoProcessor;
constexpr int kActivity = ProcessorController::KMerelProcessor;
constexpr int kBikePower = ProcessorController::KRuvoVaderUzerirProcessor;
constexpr int kCalibration = ProcessorController::KMagnetoCalibrationProcessor;
// Below every record a run writes.
constexpr rlim_t kNoRoom = 64;
// The samples of a full chunk.
constexpr int kChunkSamples = 99968;
// A kit record far larger than the run's small outputs and lists: a cap between them keeps out
// the kit's record alone.
const QString kLongDescription(40000, QLatin1Char('d'));
constexpr rlim_t kRecordCap = 48 * 1024;

// Walking at two steps a second at 64 samples a second, on one axis of three.
Dsp::ScalarSeries walkingAxis(int axis, int samples)
{
    Dsp::ScalarSeries s;
    for (int i = 0; i < samples; ++i) {
        const double t = i / 64.0;
        const int d = i % 32 - 16;
        const double v = axis == 0 ? 0.45 * std::sin(2 * M_PI * 1.9 * t)
            : axis == 1            ? 0.1 * std::sin(2 * M_PI * 0.3 * t)
                                   : 1.0 + 0.9 * std::exp(-0.5 * (d / 2.0) * (d / 2.0));
        s.append(quint32(i), v);
    }
    return s;
}

} // namespace

class TestEditionsFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void runningKit_data();
    void runningKit();
    void activityKit_data();
    void activityKit();
    void bikePower();
    void magnetometerCalibration();
    void leavingLiveMode_data();
    void leavingLiveMode();

private:
    Measurement* jobMeasurement() { return rig.measurement(); }
    // Starts the run as the screens do and waits for its end: the report that ended it on the
    // hub (text, value), or (empty, 0) for a run that is not reported there.
    QPair<QString, double> run(const std::function<void()>& start);
    // Every report that ended something on the hub during the run, in order.
    QList<QPair<QString, double>> runReports(const std::function<void()>& start);
    // The same under the cap, the processor telling of each of notSaved outputs it emptied.
    QPair<QString, double> runOnAFullDisk(
        const std::function<void()>& start, qulonglong cap, int notSaved);

    ProcessorControllerRig rig;
};

void TestEditionsFullDisk::initTestCase()
{
    rig.open();
    ProcessorController::setProcessorMaker(kRunning, [] { return new RilkoProcessor; });
    ProcessorController::setProcessorMaker(kActivity, [] { return new MerelProcessor; });
    ProcessorController::setProcessorMaker(kBikePower, [] { return new BikePowerProcessor; });
    ProcessorController::setProcessorMaker(kCalibration, [] { return new CommonProcessor; });
    allowWriteFailures();
    // The stages of the activity-monitoring processor whose inputs a kit lacks.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("Input tracks of (downSample|valid samples) not found")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("Source sample numbers of downSample are empty")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("not found for processor")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral(
        "Input track not found or outputtrack could not be created for runningAverage")));
}

void TestEditionsFullDisk::init()
{
    rig.start(kJobMeasurement);
}

void TestEditionsFullDisk::cleanup()
{
    QVERIFY(rig.stop());
}

void TestEditionsFullDisk::cleanupTestCase()
{
    for (int id : {kRunning, kActivity, kBikePower, kCalibration})
        ProcessorController::setProcessorMaker(id, nullptr);
    rig.close();
}

QList<QPair<QString, double>> TestEditionsFullDisk::runReports(const std::function<void()>& start)
{
    ThreadSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    ThreadSignalSpy processed(rig.controller, &ProcessorController::measurementProcessed);
    start();
    if (!QTest::qWaitFor([&processed] { return !processed.isEmpty(); }, 120000))
        return {{QStringLiteral("no end"), 0.0}};
    // A run on the pool reports its failure once its processor has announced the end.
    QThreadPool::globalInstance()->waitForDone(30000);
    rig.trackThread->drain();
    hub.takeQueued();
    QList<QPair<QString, double>> reports;
    for (int i = 0; i < hub.size(); ++i) {
        const double value = hub.at(i).at(1).toDouble();
        if (value == 1.0 || value == -1.0)
            reports.append({hub.at(i).at(0).toString(), value});
    }
    return reports;
}

QPair<QString, double> TestEditionsFullDisk::run(const std::function<void()>& start)
{
    const QList<QPair<QString, double>> reports = runReports(start);
    return reports.isEmpty() ? QPair<QString, double> {QString(), 0.0} : reports.first();
}

QPair<QString, double> TestEditionsFullDisk::runOnAFullDisk(
    const std::function<void()>& start, qulonglong cap, int notSaved)
{
    return underCap(cap, notSaved, [this, &start] { return run(start); });
}

void TestEditionsFullDisk::runningKit_data()
{
    QTest::addColumn<int>("contacts");
    QTest::addColumn<qulonglong>("cap");
    QTest::addColumn<int>("notSaved");
    QTest::addColumn<bool>("trimmed"); // the run's moments are known: the contacts are trimmed
    QTest::addColumn<QString>("failure");
    QTest::newRow("trimmed, small") << kSmall << qulonglong(kSmallCap) << 2 << true
                                    << "Ground Contact Time Left of device a7417e7e";
    QTest::newRow("trimmed, large") << kLarge << qulonglong(kLargeCap) << 2 << true
                                    << "Ground Contact Time Left of device a7417e7e";
    // Every output fits, the kit's record does not: the kit is not recorded as processed.
    QTest::newRow("kit record") << 20 << qulonglong(kRecordCap) << 0 << false
                                << "the record of kit a7417e7e";
}

void TestEditionsFullDisk::runningKit()
{
    QFETCH(int, contacts);
    QFETCH(qulonglong, cap);
    QFETCH(int, notSaved);
    QFETCH(bool, trimmed);
    QFETCH(QString, failure);
    Session::setEdition(OrvaniHelper::RILKO);
    Measurement* measurement = jobMeasurement();
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0));
    measurement->setStartTime(start);
    // Contacts a second apart: the run keeps those from the 2nd to the last but one second.
    const int kept = contacts - 2;
    if (trimmed) {
        measurement->setAttribute(
            QString::number(Measurement::ATTR_RILKO_RUN_START_TIME), start.addMSecs(1000));
        measurement->setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_STOP_TIME),
            start.addMSecs(qint64(contacts - 2) * 1000 + 999));
    }
    Kit* kit = addRunningKit(*measurement, kAthlete, kRight, contacts, kLongDescription);
    QVERIFY(kit);
    measurement->saveToDisk();
    const quint64 kitList = kit->getID();
    auto startRun = [this] {
        rig.controller->processMeasurementQml(
            hex(kJobMeasurement), QString::number(kRunning), false);
    };

    QPair<QString, double> report = runOnAFullDisk(startRun, cap, notSaved);
    QVERIFY2(
        report.first.startsWith(QStringLiteral("Processing failed: ")) && report.second == -1.0,
        qPrintable(report.first));
    QVERIFY2(report.first.contains(failure), qPrintable(report.first));
    // The kit is due again, here and on the disk.
    QVERIFY(!kit->isProcessed(quint16(kRunning)));
    Kit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QVERIFY(!reread.isProcessed(quint16(kRunning)));
    QList<Output> outputs {
        {kitList, Track::DSP_GROUND_CONTACT_TIME_LEFT, trimmed ? kept : contacts},
        {kitList, Track::DSP_GROUND_CONTACT_TIME_RIGHT, trimmed ? kept : contacts}};
    const QList<int> afterFailure = reloadedCounts(kJobMeasurement, outputs);
    const QString cut = cutOutputs(afterFailure, outputs);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));

    // The running screens hear of the end from the measurement: the hub has no report.
    report = run(startRun);
    QCOMPARE(report.second, 0.0);
    QVERIFY(kit->isProcessed(quint16(kRunning)));
    Kit rereadAfterRerun(0);
    QVERIFY(rereadAfterRerun.loadManualFromDisk(kit->recordFilePath()));
    QVERIFY(rereadAfterRerun.isProcessed(quint16(kRunning)));
    const QList<int> whole = reloadedCounts(kJobMeasurement, outputs);
    QCOMPARE(whole, (QList<int> {outputs.at(0).count, outputs.at(1).count}));
}

void TestEditionsFullDisk::activityKit_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<qulonglong>("cap");
    QTest::addColumn<QString>("failure");
    QTest::newRow("small") << 64 * 120 << qulonglong(kSmallCap) << "";
    QTest::newRow("large") << kLarge << qulonglong(kLargeCap) << "";
    // Half a minute: every output fits under the cap, the kit's record does not.
    QTest::newRow("kit record") << 64 * 30 << qulonglong(kRecordCap) << "the record of kit 51";
}

void TestEditionsFullDisk::activityKit()
{
    // The kits' list starts one kit's run; the kit's state says whether it is processed.
    QFETCH(int, samples);
    QFETCH(qulonglong, cap);
    QFETCH(QString, failure);
    Session::setEdition(OrvaniHelper::MEREL);
    Helper::getInstance()->setSetting(QStringLiteral("MEREL/PreferTargetValues"), false);
    Measurement* measurement = jobMeasurement();
    measurement->setStartTime(QDateTime(QDate(2026, 6, 10), QTime(10, 0)));
    measurement->setStopTime(QDateTime(QDate(2026, 6, 10), QTime(10, 0)).addSecs(samples / 64));
    MerelKit wearer(kWearer);
    wearer.setKitAttribute(MerelKit::ATTR_KIT_NAME, kLongDescription);
    wearer.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, hex(kSerial));
    wearer.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_UPLOADED));
    wearer.setKitAttribute(MerelKit::ATTR_HEIGHT, 180);
    auto* kit = qobject_cast<MerelKit*>(measurement->copyKitToMeasurement(&wearer));
    QVERIFY(kit);
    addScalarTrack(*measurement, kSerial, Track::MPU9250_ACC_X_RAW, walkingAxis(0, samples));
    addScalarTrack(*measurement, kSerial, Track::MPU9250_ACC_Y_RAW, walkingAxis(1, samples));
    addScalarTrack(*measurement, kSerial, Track::MPU9250_ACC_Z_RAW, walkingAxis(2, samples));
    measurement->saveSingleTrackList(kSerial);
    measurement->saveToDisk();
    auto startRun = [this, measurement] {
        rig.controller->processMeasurementQml(measurement, kActivity, false, true, hex(kWearer));
    };
    auto state = [](Kit* k) { return k->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(); };
    const QList<Output> outputs {{kSerial, Track::DSP_MEREL_COUNTS_X, 0},
        {kSerial, Track::DSP_MEREL_COUNTS_RELEVANT, 0}, {kSerial, Track::DSP_MEREL_STEPS, 0},
        {kSerial, Track::DSP_MEREL_CLASS_2s, 0}, {kSerial, Track::DSP_MEREL_TOTAL_EE, 0}};

    // How many outputs the cap empties is the pipeline's business; they are told of.
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("^Output \\S+ could not be saved; its samples are discarded$")));
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("^Track \\S+ could not be saved; its files stay as they were$")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("its results could not be flushed")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^Magnitude chunks of \\S+ not as foreseen")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^ \t Processing failed: ")));
    // The values the run sets on the kit (resting heart rate, energy) are saved by the kit's own
    // thread as they change; on the full disk that save fails and is told as any record's.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Record not saved: Kit ")));
    QPair<QString, double> report = runOnAFullDisk(startRun, cap, 0);
    QVERIFY2(
        report.first.startsWith(QStringLiteral("Processing failed: ")) && report.second == -1.0,
        qPrintable(report.first));
    QVERIFY2(report.first.contains(failure), qPrintable(report.first));
    QTRY_COMPARE_WITH_TIMEOUT(state(kit), int(MerelKit::STATE_UPLOADED), 10000);
    QVERIFY(!kit->isProcessed(MerelProcessor::kProcessorId));
    MerelKit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QVERIFY(state(&reread) != int(MerelKit::STATE_PROCESSED));
    QVERIFY(!reread.isProcessed(MerelProcessor::kProcessorId));
    const QList<int> afterFailure = reloadedCounts(kJobMeasurement, outputs);

    report = run(startRun);
    QCOMPARE(report.first, QStringLiteral("All processings done"));
    QTRY_COMPARE_WITH_TIMEOUT(state(kit), int(MerelKit::STATE_PROCESSED), 10000);
    MerelKit rereadAfterRerun(0);
    QVERIFY(rereadAfterRerun.loadManualFromDisk(kit->recordFilePath()));
    QCOMPARE(state(&rereadAfterRerun), int(MerelKit::STATE_PROCESSED));
    QList<Output> whole = outputs;
    const QList<int> counts = reloadedCounts(kJobMeasurement, outputs);
    QCOMPARE(counts.size(), outputs.size());
    for (int i = 0; i < whole.size(); ++i) {
        QVERIFY(counts.at(i) > 0);
        whole[i].count = counts.at(i);
    }
    const QString cut = cutOutputs(afterFailure, whole);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
}

void TestEditionsFullDisk::bikePower()
{
    // Started by the upload of a bike-power measurement; its outputs are empty tracks, saved
    // with the lists and the measurement. Nothing reports the end of a run that went through.
    Measurement* measurement = jobMeasurement();
    measurement->setSamplingRate(100);
    addScalarTrack(*measurement, kSerial, Track::MPU9250_GYR_X_RAW, wave(kSmall, 0.2));
    measurement->saveSingleTrackList(kSerial);
    measurement->saveToDisk();
    auto startRun = [this] {
        rig.controller->processMeasurement(
            kJobMeasurement, quint16(kBikePower), false, false, QString());
    };
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("^Output \\S+ could not be saved; its samples are discarded$")));
    QPair<QString, double> report = runOnAFullDisk(startRun, kNoRoom, 0);
    QVERIFY2(
        report.first.startsWith(QStringLiteral("Processing failed: ")) && report.second == -1.0,
        qPrintable(report.first));

    report = run(startRun);
    QCOMPARE(report.second, 0.0);
    QList<Output> outputs;
    for (Track::TrackIDs id : BikePowerProcessor::resultTracks())
        outputs.append({kSerial, id, 0});
    Measurement reloaded(nullptr, 0);
    QVERIFY(reloaded.loadManualFromDisk(recordFile(kJobMeasurement)));
    reloaded.loadMeasurementDataFromDisk();
    for (const Output& output : qAsConst(outputs))
        QVERIFY(trackOf(reloaded, output.device, output.id));
    reloaded.unloadAllData();
}

void TestEditionsFullDisk::magnetometerCalibration()
{
    // The calibration sequence of the set-up starts it; the calibration record that does not
    // fit is told of as the failed calibration, and the run as failed.
    using namespace MagnetometerPoints;
    Measurement* measurement = jobMeasurement();
    const Points points = ellipsoid(3000, {120, -40, 75}, {300, 260, 220}, 0.4);
    const Track::TrackIDs axes[3]
        = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
    for (int axis = 0; axis < 3; ++axis) {
        Dsp::ScalarSeries samples;
        const Values& values = axis == 0 ? points.x : axis == 1 ? points.y : points.z;
        for (int i = 0; i < values.size(); ++i)
            samples.append(quint32(MatlabProcessor::kCalibrationFirstSample + 3 * i), values.at(i));
        addScalarTrack(*measurement, kSerial, axes[axis], samples);
    }
    measurement->saveSingleTrackList(kSerial);
    measurement->saveToDisk();
    auto startRun = [this, measurement] {
        rig.controller->tryProcessMeasurement(measurement, kCalibration, false, false, QString());
    };
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("^Output \\S+ could not be saved; its samples are discarded$")));
    QList<QPair<QString, double>> reports;
    {
        FileSizeCap full {kNoRoom};
        QVERIFY(full.active());
        reports = runReports(startRun);
    }
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0), qMakePair(QStringLiteral("Magnetometer calibration failed"), -1.0));
    QCOMPARE(reports.at(1).first,
        QStringLiteral("Processing failed: the magnetometer calibration of device %1 could not "
                       "be saved (is the disk full?)")
            .arg(hex(kSerial)));
    QCOMPARE(reports.at(1).second, -1.0);

    QVERIFY(runReports(startRun).isEmpty());
}

void TestEditionsFullDisk::leavingLiveMode_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<qulonglong>("cap");
    QTest::newRow("small") << kSmall << qulonglong(kSmallCap);
    // The stream saves each chunk it closes; the one it writes at the end is nearly full.
    QTest::newRow("large") << 2 * kChunkSamples + 99000 << qulonglong(kLargeCap);
}

void TestEditionsFullDisk::leavingLiveMode()
{
    // Live mode ends with the processor saving every list and the measurement: what the live
    // stream wrote meanwhile is saved there.
    QFETCH(int, samples);
    QFETCH(qulonglong, cap);
    Helper::getInstance()->setSetting(
        QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 100);
    Measurement* measurement = jobMeasurement();
    measurement->setSamplingRate(100);
    measurement->saveToDisk();
    rig.controller->processMeasurementQml(hex(kJobMeasurement), QString::number(kBikePower), true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->getCurrentProcessor(), 10000);
    Track* live = measurement->AddTrackFromID(kSerial, Track::MS5637_PRESS, 0);
    const Dsp::ScalarSeries written = wave(samples, 0.3);
    for (int i = 0; i < written.size(); ++i)
        live->addScalarSample(written.numbers.at(i), written.values.at(i));
    const QList<Output> outputs {{kSerial, Track::MS5637_PRESS, samples}};

    QPair<QString, double> report;
    {
        FileSizeCap full {rlim_t(cap)};
        QVERIFY(full.active());
        ThreadSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
        rig.controller->stopLiveMode();
        report = endReport(hub, *rig.trackThread);
    }
    QCOMPARE(report.first,
        QStringLiteral("Processing failed: the live results of measurement %1 could not be saved "
                       "(is the disk full?)")
            .arg(hex(kJobMeasurement)));
    QCOMPARE(report.second, -1.0);
    // The chunks the stream closed are on the disk; the one that could not be saved is not
    // named as if it were whole with part of its samples.
    const QList<int> counts = reloadedCounts(kJobMeasurement, outputs);
    QCOMPARE(counts.size(), 1);
    QVERIFY2(counts.first() % kChunkSamples == 0 || counts.first() == samples,
        qPrintable(QString::number(counts.first())));
}

ORVANI_TEST_MAIN(TestEditionsFullDisk)
#include "tst_editionsfulldisk.moc"
