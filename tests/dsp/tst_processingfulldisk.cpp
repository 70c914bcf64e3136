// Processing on a full disk, end to end through the processor controller's job queue with the
// real processors: a run whose outputs do not all reach the disk is reported as failed on the
// hub (never "All processings done"), no output on the disk claims to be whole with part of its
// samples, a running kit is not recorded as processed, and once there is room again a new run
// writes every sample. Each processor family saves through its own path; each runs with a small
// output (its only chunk file cannot be written) and a large one (full chunks cannot be written,
// the short last one can: without care the record named that one alone).
#include "DSP/CommonProcessor.h"
#include "DSP/QuaternionProcessor.h"
#include "DSP/RilkoProcessor.h"
#include "FullDiskSupport.h"
#include "ProcessorControllerRig.h"

using namespace FullDisk;

namespace {

constexpr quint64 kJobMeasurement = 0x5b;
constexpr quint64 kRight = 0x6167;
constexpr int kOrientation = ProcessorController::KQuaternionProcessor;
constexpr int kCompensation = ProcessorController::KMagnetoCompensationProcessor;
constexpr int kRunning = ProcessorController::KRilkoProcessor;

QList<Output> outputsOf(int processor, int samples)
{
    switch (processor) {
    case kOrientation:
        return {{kSerial, Track::DSP_QUAT_MADGWICK, samples}};
    case kCompensation:
        // And the ideal sphere of 20 x 20 points beside it.
        return {{kSerial, Track::MAG_X_COMP, samples}, {kSerial, Track::MAG_Y_COMP, samples},
            {kSerial, Track::MAG_Z_COMP, samples}, {kSerial, Track::MAG_X_IDEAL, 400},
            {kSerial, Track::MAG_Y_IDEAL, 400}, {kSerial, Track::MAG_Z_IDEAL, 400}};
    default:
        return {};
    }
}

} // namespace

class TestProcessingFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void outputsOnAFullDisk_data();
    void outputsOnAFullDisk();
    void kitIsNotRecordedAsProcessed_data();
    void kitIsNotRecordedAsProcessed();
    void trackListThatCannotBeSavedFailsTheRun_data();
    void trackListThatCannotBeSavedFailsTheRun();

private:
    Measurement* jobMeasurement() { return rig.measurement(); }
    // Queues the job and waits for the queue's report on the hub: (text, value).
    QPair<QString, double> runJob(int processor);
    // runJob under the cap, the processor telling of each of notSaved outputs that it emptied.
    QPair<QString, double> runJobOnAFullDisk(int processor, qulonglong cap, int notSaved);
    // Each output as a reload from the disk finds it.
    QList<int> reloadedCounts(const QList<Output>& outputs);

    ProcessorControllerRig rig;
};

void TestProcessingFullDisk::initTestCase()
{
    rig.open();
    ProcessorController::setProcessorMaker(kOrientation, [] { return new QuaternionProcessor; });
    ProcessorController::setProcessorMaker(kCompensation, [] { return new CommonProcessor; });
    ProcessorController::setProcessorMaker(kRunning, [] { return new RilkoProcessor; });
    allowWriteFailures();
}

void TestProcessingFullDisk::init()
{
    rig.start(kJobMeasurement);
}

void TestProcessingFullDisk::cleanup()
{
    QVERIFY(rig.stop());
}

void TestProcessingFullDisk::cleanupTestCase()
{
    for (int id : {kOrientation, kCompensation, kRunning})
        ProcessorController::setProcessorMaker(id, nullptr);
    rig.close();
}

QPair<QString, double> TestProcessingFullDisk::runJob(int processor)
{
    ThreadSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    rig.controller->addProcessingToQueueQml(
        hex(kJobMeasurement), QStringLiteral("0"), QString::number(processor), false);
    return endReport(hub, *rig.trackThread);
}

QPair<QString, double> TestProcessingFullDisk::runJobOnAFullDisk(
    int processor, qulonglong cap, int notSaved)
{
    return underCap(cap, notSaved, [this, processor] { return runJob(processor); });
}

QList<int> TestProcessingFullDisk::reloadedCounts(const QList<Output>& outputs)
{
    return FullDisk::reloadedCounts(kJobMeasurement, outputs);
}

void TestProcessingFullDisk::outputsOnAFullDisk_data()
{
    QTest::addColumn<int>("processor");
    QTest::addColumn<int>("samples");
    QTest::addColumn<qulonglong>("cap");
    QTest::addColumn<int>("notSaved"); // outputs whose files the cap keeps out
    QTest::newRow("orientation, small") << kOrientation << kSmall << qulonglong(kSmallCap) << 1;
    QTest::newRow("orientation, large") << kOrientation << kLarge << qulonglong(kLargeCap) << 1;
    // The ideal sphere's 400 samples fit under the large cap.
    QTest::newRow("compensation, small") << kCompensation << kSmall << qulonglong(kSmallCap) << 6;
    QTest::newRow("compensation, large") << kCompensation << kLarge << qulonglong(kLargeCap) << 3;
}

void TestProcessingFullDisk::outputsOnAFullDisk()
{
    QFETCH(int, processor);
    QFETCH(int, samples);
    QFETCH(qulonglong, cap);
    QFETCH(int, notSaved);
    Measurement* measurement = jobMeasurement();
    const QList<Track::TrackIDs> inputs = processor == kOrientation
        ? QList<Track::TrackIDs> {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
            Track::MPU9250_ACC_Z_RAW, Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
            Track::MPU9250_GYR_Z_RAW}
        : QList<Track::TrackIDs> {
            Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
    for (int i = 0; i < inputs.size(); ++i)
        addScalarTrack(*measurement, kSerial, inputs.at(i), wave(samples, 0.7 * i));
    measurement->saveSingleTrackList(kSerial);
    const QList<Output> outputs = outputsOf(processor, samples);

    QPair<QString, double> report = runJobOnAFullDisk(processor, cap, notSaved);
    // The screens show the failure (a dialog's title), never the end of the processing.
    QVERIFY2(
        report.first.startsWith(QStringLiteral("Processing failed: ")) && report.second == -1.0,
        qPrintable(report.first));
    // Each output is whole or holds nothing; none claims to be whole with part of its samples.
    const QList<int> afterFailure = reloadedCounts(outputs);
    QCOMPARE(afterFailure.size(), outputs.size());
    for (int i = 0; i < outputs.size(); ++i) {
        QVERIFY2(afterFailure.at(i) == 0 || afterFailure.at(i) == outputs.at(i).count,
            qPrintable(QStringLiteral("output %1 holds %2 of %3 samples")
                           .arg(outputs.at(i).id, 0, 16)
                           .arg(afterFailure.at(i))
                           .arg(outputs.at(i).count)));
    }

    // With room again a new run starts at once and writes every sample.
    report = runJob(processor);
    QCOMPARE(report.first, QStringLiteral("All processings done"));
    QCOMPARE(report.second, 1.0);
    const QList<int> afterRerun = reloadedCounts(outputs);
    for (int i = 0; i < outputs.size(); ++i)
        QCOMPARE(afterRerun.at(i), outputs.at(i).count);
}

void TestProcessingFullDisk::kitIsNotRecordedAsProcessed_data()
{
    QTest::addColumn<int>("contacts");
    QTest::addColumn<qulonglong>("cap");
    QTest::addColumn<int>("notSaved");
    // Both feet's merged contacts; what is made of them afterwards is empty then and saves.
    QTest::newRow("small") << kSmall << qulonglong(kSmallCap) << 2;
    QTest::newRow("large") << kLarge << qulonglong(kLargeCap) << 2;
}

void TestProcessingFullDisk::kitIsNotRecordedAsProcessed()
{
    // The running processor merges each foot's contacts into the kit's own track list and
    // records the kit as processed when it is through.
    QFETCH(int, contacts);
    QFETCH(qulonglong, cap);
    QFETCH(int, notSaved);
    Session::setEdition(OrvaniHelper::RILKO);
    Kit* kit = addRunningKit(*jobMeasurement(), 0xA7417E7E, kRight, contacts);
    QVERIFY(kit);
    const quint64 kitList = kit->getID();
    const QList<Output> outputs {{kitList, Track::DSP_GROUND_CONTACT_TIME_LEFT, 0},
        {kitList, Track::DSP_GROUND_CONTACT_TIME_RIGHT, 0}, {kitList, Track::DSP_STRIDE_RATE, 0},
        {kitList, Track::DSP_FLIGHT_TIME, 0}, {kitList, Track::DSP_STRIDE_RATE_FILTERED, 0},
        {kitList, Track::DSP_FLIGHT_TIME_FILTERED, 0}};

    QPair<QString, double> report = runJobOnAFullDisk(kRunning, cap, notSaved);
    // The screens show the failure (a dialog's title), never the end of the processing.
    QVERIFY2(
        report.first.startsWith(QStringLiteral("Processing failed: ")) && report.second == -1.0,
        qPrintable(report.first));
    // The kit is due again, on the disk too.
    QTRY_VERIFY_WITH_TIMEOUT(!kit->isProcessed(quint16(kRunning)), 10000);
    Kit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QVERIFY(!reread.isProcessed(quint16(kRunning)));
    const QList<int> afterFailure = reloadedCounts(outputs);

    report = runJob(kRunning);
    QCOMPARE(report.first, QStringLiteral("All processings done"));
    QTRY_VERIFY_WITH_TIMEOUT(kit->isProcessed(quint16(kRunning)), 10000);
    const QList<int> whole = reloadedCounts(outputs);
    QCOMPARE(whole.size(), outputs.size());
    QCOMPARE(whole.at(0), contacts);
    QCOMPARE(whole.at(1), contacts);
    // Each output after the failure was whole or held nothing.
    for (int i = 0; i < outputs.size(); ++i) {
        QVERIFY2(afterFailure.at(i) == 0 || afterFailure.at(i) == whole.at(i),
            qPrintable(QStringLiteral("output %1 held %2 of %3 samples")
                           .arg(outputs.at(i).id, 0, 16)
                           .arg(afterFailure.at(i))
                           .arg(whole.at(i))));
    }
}

void TestProcessingFullDisk::trackListThatCannotBeSavedFailsTheRun_data()
{
    QTest::addColumn<bool>("atItsEnd"); // else halfway
    // The list record a little larger than the cap (the name of the track the run adds does
    // not fit), and twice as large (it does not fit halfway).
    QTest::newRow("list cut at its end") << true;
    QTest::newRow("list cut halfway") << false;
}

// Every output of the run reaches the disk (its chunk file and track record), only the record
// of the device's track list, the largest file the run writes, does not: the run is reported as
// failed, never as done, and a new run with room saves the list.
void TestProcessingFullDisk::trackListThatCannotBeSavedFailsTheRun()
{
    QFETCH(bool, atItsEnd);
    Measurement* measurement = jobMeasurement();
    const QList<Track::TrackIDs> inputs {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
        Track::MPU9250_ACC_Z_RAW, Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
        Track::MPU9250_GYR_Z_RAW};
    for (int i = 0; i < inputs.size(); ++i)
        addScalarTrack(*measurement, kSerial, inputs.at(i), wave(40, 0.7 * i));
    // Tracks the processor does not touch, each named in the list record: a device of many
    // tracks, whose list record outgrows every file of a short run.
    TrackList* list = measurement->getTrackList(kSerial);
    int added = 0;
    for (qint64 id = 1; id < 0x8000 && added < 70; ++id) {
        if (Track::isKnownTrackId(id) && !list->containsTrack(int(id))) {
            list->AddTrack(quint16(id), 1, 2, 0);
            ++added;
        }
    }
    QCOMPARE(added, 70);
    measurement->saveSingleTrackList(kSerial);
    rig.trackThread->drain();
    const QString listRecord = list->recordFilePath();
    const QByteArray listBefore = fileBytes(listRecord);
    const qint64 cap = atItsEnd ? listBefore.size() + 8 : listBefore.size() / 2;

    QPair<QString, double> report = runJobOnAFullDisk(kOrientation, qulonglong(cap), 0);
    QVERIFY2(
        report.first.startsWith(QStringLiteral("Processing failed: ")) && report.second == -1.0,
        qPrintable(report.first));
    // The output reached the disk; the list record is the one before the run.
    Track* output = trackOf(*measurement, kSerial, Track::DSP_QUAT_MADGWICK);
    QVERIFY(output);
    QVERIFY2(QFileInfo(output->recordFilePath()).isFile(), qPrintable(output->recordFilePath()));
    QCOMPARE(fileBytes(listRecord), listBefore);

    report = runJob(kOrientation);
    QCOMPARE(report.first, QStringLiteral("All processings done"));
    QCOMPARE(report.second, 1.0);
    QVERIFY(fileBytes(listRecord).size() > listBefore.size());
    QCOMPARE(reloadedCounts({{kSerial, Track::DSP_QUAT_MADGWICK, 40}}), QList<int> {40});
}

ORVANI_TEST_MAIN(TestProcessingFullDisk)
#include "tst_processingfulldisk.moc"
