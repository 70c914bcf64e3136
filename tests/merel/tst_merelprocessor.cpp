// The activity-monitoring processor on real measurements with real kits and tracks: every kit
// of a measurement processed on the pool with progress, kit states and one end of the run;
// target mode; abort; kits that are missing; results that do not depend on an earlier run; the
// day and hour calendar across a clock change.
#include "../dsp/DspTestSupport.h"
#include "Controller/ProcessorController.h"
#include "DSP/Kernels/ActivityCounts/ActivityCounts.h"
#include "DSP/Kernels/ActivityCounts/OverlappingChunks.h"
#include "DSP/MerelProcessor.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"
#include "ThreadSignalSpy.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <cmath>

using namespace DspTest;

namespace {

constexpr quint64 kMeasurementId = 0xa11;
constexpr quint64 kHip = 0x41;
constexpr quint64 kBackpack = 0x42;
constexpr quint64 kOtherHip = 0x43;
constexpr quint64 kKit = 0x51;
constexpr quint64 kOtherKit = 0x52;
constexpr int kMinutes = 12;
constexpr int kSamples = kMinutes * 60 * 64;

// Walking at two steps a second: a sway on x, gravity with a step pulse every 32 samples on z.
Dsp::ScalarSeries walkingAxis(int axis, double strength)
{
    Dsp::ScalarSeries s;
    s.numbers.reserve(kSamples);
    s.values.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const double t = i / 64.0;
        double v = 0.0;
        if (axis == 0)
            v = strength * 0.45 * std::sin(2 * M_PI * 1.9 * t);
        else if (axis == 1)
            v = 0.1 * std::sin(2 * M_PI * 0.3 * t);
        else {
            const int d = i % 32 - 16;
            v = 1.0 + strength * 0.9 * std::exp(-0.5 * (d / 2.0) * (d / 2.0));
        }
        s.append(quint32(i), v);
    }
    return s;
}

// Pool tasks of a processor touch it until they have returned: it goes only after them.
struct DeleteAfterPool
{
    void operator()(MerelProcessor* processor) const
    {
        QThreadPool::globalInstance()->waitForDone(120000);
        delete processor;
    }
};
using ProcessorPtr = std::unique_ptr<MerelProcessor, DeleteAfterPool>;

} // namespace

class TestMerelProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void processesEveryKitOfTheMeasurement();
    void processedKitsAreSkippedUnlessForced_data();
    void processedKitsAreSkippedUnlessForced();
    void targetMode_data();
    void targetMode();
    void abortLeavesTheKitUploadedAndTheRunEnds();
    void reusedProcessorStartsWithoutAnEarlierAbort();
    void missingKitNeverKeepsTheRunFromEnding_data();
    void missingKitNeverKeepsTheRunFromEnding();
    void progressOfTracksAtSampleNumberZero();
    void processingTwiceGivesTheSameTracks();
    void processedKitKeepsNoOutputInMemory();
    void countsOfARawTrackOfSeveralChunks();
    void oneWalkMakesWhatTheStagesMake_data();
    void oneWalkMakesWhatTheStagesMake();
    void moreKitsThanPipelinesAtOnce();
    void olderRestingHeartRateEstimate_data();
    void olderRestingHeartRateEstimate();
    void daysFollowTheLocalCalendarAcrossAClockChange();

private:
    MerelKit* addKit(quint64 id, quint64 hip, quint64 backpack, const QString& name);
    void addWalkingSensor(quint64 serial, double strength);
    void addBelt(quint64 serial);
    ProcessorPtr makeProcessor();
    int kitState(MerelKit* kit) { return kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(); }

    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
};

void TestMerelProcessor::initTestCase()
{
    // Logged by the stages whose inputs a kit lacks, and for the kit that is gone.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("Kit to Process was returned NULLPTR")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("Input tracks of (downSample|valid samples) not found")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("Source sample numbers of downSample are empty")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("not found for processor")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("Returning Null, Kit with id")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral(
        "Input track not found or outputtrack could not be created for runningAverage")));
    // Kits record the processor's version; the controller names the versions.
    Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
}

void TestMerelProcessor::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::MEREL);
    Helper::getInstance()->setSetting(QStringLiteral("MEREL/PreferTargetValues"), false);
    measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
    measurement->setStartTime(QDateTime(QDate(2026, 6, 10), QTime(10, 0)));
    measurement->setStopTime(QDateTime(QDate(2026, 6, 10), QTime(10, kMinutes)));
}

void TestMerelProcessor::cleanup()
{
    QThreadPool::globalInstance()->waitForDone(60000);
    measurement.reset();
    trackThread->drain();
}

void TestMerelProcessor::cleanupTestCase()
{
    trackThread.reset();
}

MerelKit* TestMerelProcessor::addKit(quint64 id, quint64 hip, quint64 backpack, const QString& name)
{
    MerelKit original(id);
    original.setKitAttribute(MerelKit::ATTR_KIT_NAME, name);
    original.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, hip ? hex(hip) : QString());
    original.setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, backpack ? hex(backpack) : QString());
    original.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_UPLOADED));
    original.setKitAttribute(MerelKit::ATTR_HEIGHT, 180);
    return qobject_cast<MerelKit*>(measurement->copyKitToMeasurement(&original));
}

void TestMerelProcessor::addWalkingSensor(quint64 serial, double strength)
{
    addScalarTrack(*measurement, serial, Track::MPU9250_ACC_X_RAW, walkingAxis(0, strength));
    addScalarTrack(*measurement, serial, Track::MPU9250_ACC_Y_RAW, walkingAxis(1, strength));
    addScalarTrack(*measurement, serial, Track::MPU9250_ACC_Z_RAW, walkingAxis(2, strength));
}

// A belt at one value a second: 70 bpm for the first half, then 95; RR intervals to match; and
// pressure falling slowly (climbing).
void TestMerelProcessor::addBelt(quint64 serial)
{
    Dsp::ScalarSeries hr, rr, pressure;
    for (int s = 0; s < kMinutes * 60; ++s) {
        const double bpm = (s < kMinutes * 30 ? 70.0 : 95.0) + (s % 7) - 3;
        hr.append(quint32(s * 64), bpm);
        rr.append(quint32(s * 64 + 3), std::round(60000.0 / bpm));
    }
    for (int i = 0; i < kSamples; i += 8)
        pressure.append(quint32(i), 1000.0 - i * 1e-4);
    addScalarTrack(*measurement, serial, Track::BLE_HEARTRATE, hr);
    addScalarTrack(*measurement, serial, Track::BLE_RR_INTERVAL, rr);
    addScalarTrack(*measurement, serial, Track::MS5637_PRESS, pressure);
}

ProcessorPtr TestMerelProcessor::makeProcessor()
{
    ProcessorPtr processor(new MerelProcessor);
    processor->setInputMeasurement(measurement.get());
    return processor;
}

void TestMerelProcessor::processesEveryKitOfTheMeasurement()
{
    MerelKit* walker = addKit(kKit, kHip, kBackpack, QStringLiteral("Ana"));
    MerelKit* alone = addKit(kOtherKit, kOtherHip, 0, QStringLiteral("Bo"));
    QVERIFY(walker && alone);
    addWalkingSensor(kHip, 1.0);
    addWalkingSensor(kBackpack, 1.0);
    addBelt(kHip);
    addWalkingSensor(kOtherHip, 0.5);
    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    QSignalSpy states(processor.get(), &Processor::newProcessingState);
    processor->startProcessingAllKits(false);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(walker), int(MerelKit::STATE_PROCESSED));
    QTRY_COMPARE(kitState(alone), int(MerelKit::STATE_PROCESSED));
    QTRY_VERIFY(walker->isProcessed(MerelProcessor::kProcessorId));
    QTRY_VERIFY(alone->isProcessed(MerelProcessor::kProcessorId));
    // The last report, made in the processor's thread when the run has ended: both kits done.
    QTRY_VERIFY(!states.isEmpty() && states.last().at(0).toInt() == 2);
    QCOMPARE(states.last().at(1).toInt(), 2);
    QTest::qWait(50);
    QCOMPARE(done.count(), 1);

    // The counts are the kernel's over the stored chunks of the raw track.
    Dsp::OverlappingChunks runner(
        [](const Dsp::ScalarSeries& b) { return Dsp::activityCounts(b, 64); });
    const Dsp::ScalarSeries expected
        = runner.feed(samplesOf(*measurement, kHip, Track::MPU9250_ACC_X_RAW));
    const Dsp::ScalarSeries counts = samplesOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_X);
    QVERIFY2(sameSamples(counts, expected), qPrintable(describe(counts, expected)));
    QVERIFY(sameSamples(samplesOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_RELEVANT), expected));
    // The backpack's counts are stored with the hip; the kit without backpack has none.
    QVERIFY(!samplesOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_BACKPACK).isEmpty());
    QVERIFY(!trackOf(*measurement, kOtherHip, Track::DSP_MEREL_COUNTS_BACKPACK));
    // Walking with the backpack is marching; the minutes have classes and energy.
    const Dsp::ScalarSeries classes = samplesOf(*measurement, kHip, Track::DSP_MEREL_CLASS_2s);
    QVERIFY(classes.values.count(3.0) > classes.size() / 2);
    const Dsp::ScalarSeries minutes = samplesOf(*measurement, kHip, Track::DSP_MEREL_CLASS_60s);
    QCOMPARE(minutes.size(), (classes.size() + 29) / 30);
    QVERIFY(!samplesOf(*measurement, kHip, Track::DSP_MEREL_TOTAL_EE).isEmpty());
    // Heart rate: a resting estimate from this recording, zones, variability.
    QVERIFY(walker->getKitAttribute(MerelKit::ATTR_RESTING_HR_SYSTEM).toDouble() > 60);
    QVERIFY(!samplesOf(*measurement, kHip, Track::DSP_MEREL_HR_ZONES).isEmpty());
    QVERIFY(
        trackOf(*measurement, kHip, Track::DSP_MEREL_HR_VARIABILITY)->getNumberOfSamples() > 600);
    // Climbing while walking.
    QVERIFY(!samplesOf(*measurement, kHip, Track::DSP_MEREL_WALKED_INCLINATION).isEmpty());
    QVERIFY(
        samplesOf(*measurement, kHip, Track::DSP_MEREL_DISTANCE_ACCUMULATED).values.last() > 100);
    // Days, hours and the kit's ratios: one day from 10:00.
    QCOMPARE(samplesOf(*measurement, kHip, Track::DSP_MEREL_DAY_CHANGE).numbers,
        (QVector<quint32> {0, quint32(kMinutes * 60 * 64)}));
    QCOMPARE(trackOf(*measurement, kHip, Track::DSP_MEREL_DAILY_STAT)->getNumberOfSamples(), 2u);
    QCOMPARE(
        trackOf(*measurement, kHip, Track::DSP_MEREL_MEASUREMENT_STATS)->getNumberOfSamples(), 1u);
    QCOMPARE(
        trackOf(*measurement, kHip, Track::DSP_MEREL_DISTANCE_PER_HOUR)->getNumberOfSamples(), 24u);
}

void TestMerelProcessor::processedKitsAreSkippedUnlessForced_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("not forced") << false;
    QTest::newRow("forced") << true;
}

void TestMerelProcessor::processedKitsAreSkippedUnlessForced()
{
    QFETCH(bool, force);
    MerelKit* kit = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    kit->setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_PROCESSED));
    addWalkingSensor(kHip, 1.0);
    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->startProcessingAllKits(force);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QCOMPARE(trackOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_X) != nullptr, force);
    QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_PROCESSED));
    // A direct call for the processed kit also ends (nothing else runs).
    ThreadSignalSpy again(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->startProcessKit(false, hex(kKit));
    QTRY_COMPARE(again.count(), 1);
}

void TestMerelProcessor::targetMode_data()
{
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("preferTarget");
    QTest::addColumn<bool>("hostCounts");
    QTest::newRow("raw, prefer target") << true << true << false;
    QTest::newRow("raw, prefer host") << true << false << true;
    QTest::newRow("no raw, prefer host") << false << false << false;
}

void TestMerelProcessor::targetMode()
{
    QFETCH(bool, raw);
    QFETCH(bool, preferTarget);
    QFETCH(bool, hostCounts);
    Helper::getInstance()->setSetting(QStringLiteral("MEREL/PreferTargetValues"), preferTarget);
    MerelKit* kit = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    if (raw)
        addWalkingSensor(kHip, 1.0);
    Dsp::ScalarSeries target, steps;
    for (quint32 n = 128; n < quint32(kSamples); n += 128) {
        target.append(n, 77);
        steps.append(n, 3);
    }
    addScalarTrack(*measurement, kHip, Track::DSP_MEREL_COUNTS_X_TARGET, target);
    addScalarTrack(*measurement, kHip, Track::DSP_MEREL_STEPS_TARGET, steps);
    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->startProcessKit(false, hex(kKit));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_PROCESSED));
    QCOMPARE(trackOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_X) != nullptr, hostCounts);
    const Dsp::ScalarSeries relevant
        = samplesOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_RELEVANT);
    if (hostCounts)
        QVERIFY(!relevant.values.contains(77.0));
    else
        QVERIFY2(sameSamples(relevant, target), qPrintable(describe(relevant, target)));
    const Dsp::ScalarSeries average = samplesOf(*measurement, kHip, Track::DSP_MEREL_STEPS_AVG);
    QVERIFY(!average.isEmpty());
    if (!hostCounts)
        QCOMPARE(average.values.at(average.size() / 2), 3.0);
}

void TestMerelProcessor::abortLeavesTheKitUploadedAndTheRunEnds()
{
    MerelKit* kit = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    addWalkingSensor(kHip, 1.0);
    addBelt(kHip);
    auto processor = makeProcessor();
    // Aborted as the heart-rate group starts: the later groups do not run.
    int checks = 0;
    connect(
        processor.get(), &Processor::processingStarted, processor.get(), [&checks] { ++checks; },
        Qt::DirectConnection);
    MerelProcessor* p = processor.get();
    connect(
        processor.get(), &Processor::processingStarted, processor.get(),
        [p] { p->stopProcessing(); }, Qt::DirectConnection);
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->startProcessingAllKits(false);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_UPLOADED));
    QVERIFY(!kit->isProcessed(MerelProcessor::kProcessorId));
    QVERIFY(!trackOf(*measurement, kHip, Track::DSP_MEREL_CLASS_60s));
    QVERIFY(!trackOf(*measurement, kHip, Track::DSP_MEREL_DAILY_STAT));
    QCOMPARE(checks, 1);
}

// The processor controller keeps the processor of a kit for the next kit; an abort of the
// earlier kit must not end the next one "aborted" too.
void TestMerelProcessor::reusedProcessorStartsWithoutAnEarlierAbort()
{
    MerelKit* first = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    MerelKit* second = addKit(kOtherKit, kOtherHip, 0, QStringLiteral("Bo"));
    addWalkingSensor(kHip, 1.0);
    addWalkingSensor(kOtherHip, 1.0);
    auto processor = makeProcessor();
    MerelProcessor* p = processor.get();
    QMetaObject::Connection abortAtStart = connect(
        processor.get(), &Processor::processingStarted, processor.get(),
        [p] { p->stopProcessing(); }, Qt::DirectConnection);
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->runOnPool([p] { p->startProcessKit(false, hex(kKit)); });
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(first), int(MerelKit::STATE_UPLOADED));
    disconnect(abortAtStart);
    QVERIFY(processor->isAborted());

    processor->runOnPool([p] { p->startProcessKit(false, hex(kOtherKit)); });
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 120000);
    QTRY_COMPARE(kitState(second), int(MerelKit::STATE_PROCESSED));
    QVERIFY(second->isProcessed(MerelProcessor::kProcessorId));
    // The aborted kit can be processed again.
    processor->startProcessKit(false, hex(kKit));
    QTRY_COMPARE(done.count(), 3);
    QTRY_COMPARE(kitState(first), int(MerelKit::STATE_PROCESSED));
}

void TestMerelProcessor::missingKitNeverKeepsTheRunFromEnding_data()
{
    QTest::addColumn<bool>("all");
    QTest::newRow("one kit asked for by an unknown id") << false;
    QTest::newRow("a counted kit gone before its turn") << true;
}

void TestMerelProcessor::missingKitNeverKeepsTheRunFromEnding()
{
    QFETCH(bool, all);
    MerelKit* kept = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    addKit(kOtherKit, kOtherHip, 0, QStringLiteral("Bo"));
    addWalkingSensor(kHip, 1.0);
    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    if (!all) {
        processor->startProcessKit(false, QStringLiteral("dead"));
        QTRY_COMPARE(done.count(), 1);
        return;
    }
    // Every pool thread busy until the second kit has left the measurement, so the kit's task
    // runs after it was counted and removed.
    OrvaniTest::PoolBlocker blocker;
    QVERIFY(blocker.waitUntilHeld());
    processor->startProcessingAllKits(false);
    measurement->removeKit(hex(kOtherKit));
    QVERIFY(blocker.open());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(kept), int(MerelKit::STATE_PROCESSED));
    QTest::qWait(50);
    QCOMPARE(done.count(), 1);
}

// Raw tracks whose only sample lies at sample number 0 and a recording of no length: nothing
// to divide the progress by.
void TestMerelProcessor::progressOfTracksAtSampleNumberZero()
{
    measurement->setStopTime(measurement->getStartTime());
    MerelKit* kit = addKit(kKit, kHip, kBackpack, QStringLiteral("Ana"));
    for (quint64 serial : {kHip, kBackpack})
        for (Track::TrackIDs id :
            {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            addScalarTrack(*measurement, serial, id, Dsp::ScalarSeries {{0}, {1.0}});
    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    QSignalSpy states(processor.get(), &Processor::newProcessingState);
    processor->startProcessKit(false, hex(kKit));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_PROCESSED));
    QVERIFY(samplesOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_X).isEmpty());
    QTRY_VERIFY(!states.isEmpty() && states.last().at(0).toInt() == 1);
    QCOMPARE(states.last().at(1).toInt(), 1);
}

// The speed reads the 2 s classes and the heart rate above rest reads the resting heart rate:
// both come from this run, so a second run gives the same tracks as the first.
void TestMerelProcessor::processingTwiceGivesTheSameTracks()
{
    MerelKit* kit = addKit(kKit, kHip, kBackpack, QStringLiteral("Ana"));
    addWalkingSensor(kHip, 1.0);
    addWalkingSensor(kBackpack, 1.0);
    addBelt(kHip);
    const QList<Track::TrackIDs> compared {Track::DSP_MEREL_SPEED,
        Track::DSP_MEREL_DISTANCE_ACCUMULATED, Track::DSP_MEREL_HEARTRATE_RELATIVE_HR,
        Track::DSP_MEREL_CLASS_2s, Track::DSP_MEREL_CLASS_60s, Track::DSP_MEREL_TOTAL_EE,
        Track::DSP_MEREL_HR_ZONES};
    QList<Dsp::ScalarSeries> firstRun;
    for (int run = 0; run < 2; ++run) {
        auto processor = makeProcessor();
        ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
        processor->startProcessingAllKits(true);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
        QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_PROCESSED));
        for (int i = 0; i < compared.size(); ++i) {
            const Dsp::ScalarSeries now = samplesOf(*measurement, kHip, compared.at(i));
            QVERIFY2(!now.isEmpty(), qPrintable(QString::number(compared.at(i))));
            if (run == 0)
                firstRun.append(now);
            else
                QVERIFY2(sameSamples(now, firstRun.at(i)),
                    qPrintable(
                        QString::number(compared.at(i)) + ": " + describe(now, firstRun.at(i))));
        }
    }
    // Marching already slows the first run down: 2 steps/s at 180 cm is 1.886 x 0.975 m/s,
    // 0.97 of it when marching.
    int marching = 0;
    for (double v : firstRun.at(0).values)
        marching += std::abs(v - 1.886 * 0.975 * 0.97) < 1e-9 ? 1 : 0;
    QVERIFY2(marching > firstRun.at(0).size() / 2, qPrintable(QString::number(marching)));
}

// Each output leaves memory once saved: a week's kit otherwise ends with dozens of last chunks
// loaded, each with the room of a whole chunk.
void TestMerelProcessor::processedKitKeepsNoOutputInMemory()
{
    MerelKit* kit = addKit(kKit, kHip, kBackpack, QStringLiteral("Ana"));
    addWalkingSensor(kHip, 1.0);
    addWalkingSensor(kBackpack, 1.0);
    addBelt(kHip);
    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->startProcessingAllKits(true);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_PROCESSED));
    const QList<int> inputs {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
        Track::MPU9250_ACC_Z_RAW, Track::BLE_HEARTRATE, Track::BLE_RR_INTERVAL,
        Track::MS5637_PRESS};
    QStringList loaded;
    int outputs = 0;
    for (quint64 serial : {kHip, kBackpack}) {
        TrackList* list = measurement->getTrackListConst(serial);
        QVERIFY(list);
        for (Track* track : list->getAllTracks()) {
            if (inputs.contains(track->getTrackId()))
                continue;
            ++outputs;
            for (TrackChunk* chunk : track->getTrackChunks()) {
                if (chunk->hasSamplesInMemory())
                    loaded.append(hex(serial) + QLatin1Char('/') + hex(track->getTrackId()));
            }
        }
    }
    QVERIFY2(outputs > 40, qPrintable(QString::number(outputs)));
    QVERIFY2(loaded.isEmpty(), qPrintable(loaded.join(QLatin1Char(' '))));
    // Read again from their files, the outputs are whole.
    QCOMPARE(samplesOf(*measurement, kHip, Track::DSP_MEREL_CLASS_2s).size(), kSamples / 128 + 1);
}

// The counts go through the stored chunks two at a time; they are what the chunks give one after
// the other, with an odd chunk at the end.
void TestMerelProcessor::countsOfARawTrackOfSeveralChunks()
{
    MerelKit* kit = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    constexpr int kLong = 250000;
    for (int axis = 0; axis < 3; ++axis) {
        Dsp::ScalarSeries raw;
        raw.numbers.reserve(kLong);
        raw.values.reserve(kLong);
        for (int i = 0; i < kLong; ++i) {
            const double t = i / 64.0;
            const double walking = (i / 7000) % 2 == 0 ? 0.6 : 0.05;
            raw.append(quint32(i),
                (axis == 2 ? 1.0 : 0.0) + walking * std::sin(2 * M_PI * (1.7 + 0.2 * axis) * t));
        }
        addScalarTrack(*measurement, kHip, Track::TrackIDs(Track::MPU9250_ACC_X_RAW + axis), raw);
    }
    Track* x = trackOf(*measurement, kHip, Track::MPU9250_ACC_X_RAW);
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(x);
    QCOMPARE(ranges.size(), 3);
    Dsp::OverlappingChunks runner(
        [](const Dsp::ScalarSeries& b) { return Dsp::activityCounts(b, 64); });
    Dsp::ScalarSeries expected;
    for (const TrackRangeReader::Range& range : ranges)
        expected.append(runner.feed(TrackRangeReader::readScalar(x, range.first, range.second)));

    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->startProcessKit(false, hex(kKit));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
    QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_PROCESSED));
    const Dsp::ScalarSeries counts = samplesOf(*measurement, kHip, Track::DSP_MEREL_COUNTS_X);
    QVERIFY(counts.size() > 1900);
    QVERIFY2(sameSamples(counts, expected), qPrintable(describe(counts, expected)));
}

void TestMerelProcessor::oneWalkMakesWhatTheStagesMake_data()
{
    // Whether the hip's y axis lacks a stretch of samples, as the backpack's always does.
    QTest::addColumn<bool>("hipGap");
    QTest::addColumn<bool>("oneWalk");
    // Sensors of their own in each row: the rows share the measurement's folder.
    QTest::addColumn<quint64>("hip");
    QTest::addColumn<quint64>("backpack");
    QTest::newRow("hip axes alike") << false << true << kHip << kBackpack;
    QTest::newRow("hip y axis with a gap") << true << false << kOtherHip << quint64(0x44);
}

// The hip's counts, magnitude and steps, and the backpack's magnitude and counts, made in one walk
// over the raw axes: the same tracks, to the bit and in the same chunks, as the stages one by one
// make. The backpack's y axis lacks samples, so its magnitude has fewer samples than its raw
// axes and its chunks lie across theirs. The hip walks only where its axes are chunked alike.
void TestMerelProcessor::oneWalkMakesWhatTheStagesMake()
{
    QFETCH(bool, hipGap);
    QFETCH(bool, oneWalk);
    QFETCH(quint64, hip);
    QFETCH(quint64, backpack);
    constexpr int kLong = 260000;
    MerelKit* kit = addKit(kKit, hip, backpack, QStringLiteral("Ana"));
    for (quint64 serial : {hip, backpack}) {
        for (int axis = 0; axis < 3; ++axis) {
            const bool gap = axis == 1 && (serial == backpack || hipGap);
            Track* track = measurement->AddTrackFromID(
                serial, Track::TrackIDs(Track::MPU9250_ACC_X_RAW + axis), 0);
            for (int i = 0; i < kLong; ++i) {
                if (gap && i >= 50000 && i < 60000)
                    continue;
                const double t = i / 64.0;
                const double walking = (i / 9000) % 3 == 0 ? 0.05 : 0.7;
                const int d = i % 32 - 16;
                const double v = axis == 2
                    ? 1.0 + walking * std::exp(-0.5 * (d / 2.0) * (d / 2.0))
                    : walking * std::sin(2 * M_PI * (1.8 + 0.3 * axis) * t + serial);
                track->addScalarSample(quint32(i), v);
            }
            track->saveAndReleaseData();
        }
    }
    const QList<QPair<quint64, Track::TrackIDs>> made {{hip, Track::DSP_MEREL_COUNTS_X},
        {hip, Track::DSP_MEREL_COUNTS_Y}, {hip, Track::DSP_MEREL_COUNTS_Z},
        {hip, Track::DSP_MEREL_COUNTS_RELEVANT}, {hip, Track::DSP_VEC_MAG_ACC},
        {hip, Track::DSP_MEREL_STEPS}, {hip, Track::DSP_MEREL_STEPS_AVG},
        {hip, Track::DSP_MEREL_COUNTS_BACKPACK}, {backpack, Track::DSP_VEC_MAG_ACC},
        {backpack, Track::DSP_MEREL_COUNTS_VEC_MAG}};
    const auto takeOutputs = [&] {
        QList<QPair<Dsp::ScalarSeries, QVector<TrackRangeReader::Range>>> outputs;
        for (const auto& track : made) {
            outputs.append({samplesOf(*measurement, track.first, track.second),
                TrackRangeReader::chunkRanges(trackOf(*measurement, track.first, track.second))});
        }
        return outputs;
    };

    auto processor = makeProcessor();
    QVERIFY(processor->backpackCountsInOneWalk(kit));
    QCOMPARE(processor->hipMotionInOneWalk(kit), oneWalk);
    if (!oneWalk) {
        // Declined before anything was made.
        QVERIFY(!trackOf(*measurement, hip, Track::DSP_MEREL_COUNTS_X));
        processor->calcHipCounts(kit, false);
        processor->calcHipSteps(kit, false);
    }
    const auto walked = takeOutputs();
    processor->calcCountsBackpack(kit, false);
    processor->calcHipCounts(kit, false);
    processor->calcHipSteps(kit, false);
    const auto staged = takeOutputs();
    for (int i = 0; i < made.size(); ++i) {
        const QString name = QString::number(made.at(i).second, 16);
        QVERIFY2(walked.at(i).first.size() > 1000, qPrintable(name));
        QVERIFY2(sameSamples(walked.at(i).first, staged.at(i).first),
            qPrintable(name + ": " + describe(walked.at(i).first, staged.at(i).first)));
        QCOMPARE(walked.at(i).second, staged.at(i).second);
    }
}

// Five kits and four pipelines at a time: the fifth waits for a permit, every kit ends processed
// and the run ends once, after the last.
void TestMerelProcessor::moreKitsThanPipelinesAtOnce()
{
    QList<MerelKit*> kits;
    for (int k = 0; k < 5; ++k) {
        const quint64 hip = 0x60 + quint64(k);
        kits.append(addKit(0x70 + quint64(k), hip, 0, QStringLiteral("Kit %1").arg(k)));
        addWalkingSensor(hip, 0.5 + 0.1 * k);
    }
    auto processor = makeProcessor();
    ThreadSignalSpy done(static_cast<Processor*>(processor.get()), &Processor::AllProcessingsDone);
    processor->startProcessingAllKits(false);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 240000);
    for (MerelKit* kit : qAsConst(kits)) {
        QTRY_COMPARE(kitState(kit), int(MerelKit::STATE_PROCESSED));
        QVERIFY(kit->isProcessed(MerelProcessor::kProcessorId));
        QVERIFY(!samplesOf(*measurement, kit->getHipSerial(), Track::DSP_MEREL_STEPS).isEmpty());
    }
    QTest::qWait(50);
    QCOMPARE(done.count(), 1);
}

void TestMerelProcessor::olderRestingHeartRateEstimate_data()
{
    QTest::addColumn<QVector<double>>("twoSeconds");
    QTest::addColumn<double>("system");
    QTest::addColumn<double>("effective");
    QTest::addColumn<double>("highest");
    // 65 is reached and the values stay below it for 256 sample numbers.
    QTest::newRow("held") << QVector<double> {70, 70, 65, 65, 62, 62, 62, 62, 80, 80} << 65.0
                          << 65.0 << 80.0;
    // Nothing held: no system value, so the default resting heart rate applies (not 255).
    QTest::newRow("nothing held") << QVector<double>(10, 60.0) << 0.0 << 57.0 << 60.0;
}

void TestMerelProcessor::olderRestingHeartRateEstimate()
{
    QFETCH(QVector<double>, twoSeconds);
    QFETCH(double, system);
    QFETCH(double, effective);
    QFETCH(double, highest);
    MerelKit* kit = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    Dsp::ScalarSeries heartRate;
    for (int i = 0; i < twoSeconds.size(); ++i)
        heartRate.append(quint32(1280 + i * 128), twoSeconds.at(i));
    addScalarTrack(*measurement, kHip, Track::DSP_MEREL_HEARTRATE_AVG_2s, heartRate);
    auto processor = makeProcessor();
    QVERIFY(processor->calcRestingHeartRate(kit));
    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_RESTING_HR_SYSTEM).toDouble(), system);
    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), highest);
    const Dsp::ScalarSeries flat
        = samplesOf(*measurement, kHip, Track::DSP_MEREL_HEARTRATE_RESTING_HR);
    QCOMPARE(
        flat.numbers, (QVector<quint32> {1280, quint32(1280 + (twoSeconds.size() - 1) * 128)}));
    QCOMPARE(flat.values, (QVector<double> {effective, effective}));
}

// Days are calendar days in local time: a recording from 22:00 on 28 March 2026 to 02:00 on
// 30 March in Berlin spans the spring change, so its middle day has 23 hours.
void TestMerelProcessor::daysFollowTheLocalCalendarAcrossAClockChange()
{
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    measurement->setStartTime(QDateTime(QDate(2026, 3, 28), QTime(22, 0)));
    measurement->setStopTime(QDateTime(QDate(2026, 3, 30), QTime(2, 0)));
    MerelKit* kit = addKit(kKit, kHip, 0, QStringLiteral("Ana"));
    constexpr quint32 kHour = 3600 * 64;
    // Counts and 1 m walked every 2 s for the whole 27 hours.
    Dsp::ScalarSeries counts;
    for (quint32 n = 0; n <= 27 * kHour; n += 128)
        counts.append(n, 1.0);
    addScalarTrack(*measurement, kHip, Track::DSP_MEREL_COUNTS_RELEVANT, counts);
    addScalarTrack(*measurement, kHip, Track::DSP_MEREL_DISTANCE_PER_2S, counts);
    auto processor = makeProcessor();
    const bool ok = processor->calcDayChange(kHip) && processor->calcDailyStats(kit);
    const Dsp::ScalarSeries days = samplesOf(*measurement, kHip, Track::DSP_MEREL_DAY_CHANGE);
    const Dsp::ScalarSeries hours = samplesOf(*measurement, kHip, Track::DSP_MEREL_DAILY_HOURS);
    Track* daily = trackOf(*measurement, kHip, Track::DSP_MEREL_DAILY_STAT);
    QList<QList<double>> rows;
    for (quint32 n : days.numbers) {
        daily->requestData(n, n);
        rows.append(daily->getVectorSample(n, nullptr, nullptr, 0, {}));
    }
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
    QVERIFY(ok);
    QCOMPARE(days.numbers, (QVector<quint32> {0, 2 * kHour, 25 * kHour, 27 * kHour}));
    QCOMPARE(days.values, (QVector<double> {1, 2, 3, 4}));
    // Hours from midnight of the 28th to midnight of the 31st: 24 + 23 + 24 of them.
    QCOMPARE(hours.size(), 72);
    QCOMPARE(hours.values.at(22), 0.0);
    QCOMPARE(hours.values.at(23), double(kHour));
    QCOMPARE(hours.values.at(48), double(26 * kHour));
    // Minutes with counts per day: the 10-minute blocks of each calendar day.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(1).value(Track::MERELValidCountsDayColumn), 120.0);
    QCOMPARE(rows.at(2).value(Track::MERELValidCountsDayColumn), 23 * 60.0);
    QCOMPARE(rows.at(3).value(Track::MERELValidCountsDayColumn), 120.0);
    QCOMPARE(rows.at(2).value(Track::MERELdistancePerDayColumn), 23 * 1800.0);
}

ORVANI_TEST_MAIN(TestMerelProcessor)
#include "tst_merelprocessor.moc"
