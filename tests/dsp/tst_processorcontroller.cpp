// The processor controller with its worker thread "processorThread": processor ids and
// versions, the guarded job queue (run in order on the worker thread, one request after another),
// runs on the pool before the first queued job, abort in the middle of a job (what was written
// stays readable, the kit records the abort, the hub says so), progress on the hub, live mode,
// the per-kit runs and their reused processor.
#include "Datalayer/Kit.h"
#include "Datalayer/MeasurementsModel.h"
#include "NotificationHub.h"
#include "ProcessorControllerRig.h"
#include "ThreadSignalSpy.h"

#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <memory>

using namespace DspTest;

namespace {

constexpr quint64 kJobMeasurement = 0x5a;
constexpr int kProbeId = ProcessorController::KMagnetoCalibrationProcessor;
constexpr int kKitProbeId = ProcessorController::KQuaternionProcessor;
constexpr int kWriterId = ProcessorController::KRilkoProcessor;

// What the processors of a test saw, shared with the test thread.
struct Run
{
    QThread* thread = nullptr;
    QVariant processorId;
    quint64 deviceSerial = 0;
    QString kit;
    bool abortedAtStart = false;
};

struct Probe
{
    static constexpr int kGates = 8;
    QMutex mutex;
    QList<Run> runs;
    std::atomic<int> made {0};
    std::atomic<bool> gated {false};
    QSemaphore started;
    // Run i waits at gate i (later runs at the last one) while the probe is gated.
    QSemaphore gates[kGates];
    Kit* kit = nullptr;
    // A kit-based run that has announced its end stays in its call until the controller's thread
    // has handled what the announcement queued there (the processor's deletion, unless held
    // back); `lingering` is that processor, and whether it was deleted meanwhile is recorded.
    std::atomic<bool> lingerAfterEnd {false};
    QObject* controller = nullptr;
    QPointer<Processor> lingering;
    std::atomic<Processor*> inCall {nullptr};
    std::atomic<bool> deletedInCall {false};

    // The run's index.
    int record(Processor* p, const QString& kit = QString())
    {
        QMutexLocker locker(&mutex);
        runs.append({QThread::currentThread(), p->getAttribute(QStringLiteral("ProcessorId")),
            p->getAttribute(QStringLiteral("deviceSerial")).toULongLong(), kit, p->isAborted()});
        return runs.size() - 1;
    }
    QList<Run> takeRuns()
    {
        QMutexLocker locker(&mutex);
        return runs;
    }
    int runCount()
    {
        QMutexLocker locker(&mutex);
        return runs.size();
    }
    // Bounded: a test that goes wrong fails instead of hanging.
    void waitIfGated(int run)
    {
        if (!gated)
            return;
        started.release();
        gates[qMin(run, kGates - 1)].tryAcquire(1, 30000);
    }
    void release(int run) { gates[qMin(run, kGates - 1)].release(); }
    void releaseAll()
    {
        for (QSemaphore& gate : gates)
            gate.release(100);
    }
    void reset()
    {
        QMutexLocker locker(&mutex);
        runs.clear();
        made = 0;
        gated = false;
        started.acquire(started.available());
        for (QSemaphore& gate : gates)
            gate.acquire(gate.available());
        kit = nullptr;
        lingerAfterEnd = false;
        controller = nullptr;
        lingering = nullptr;
        inCall = nullptr;
        deletedInCall = false;
    }
    // Lets the controller's thread handle what was posted to it, a few rounds (a deletion asked
    // for in one round may be carried out in the next), or until the lingering processor is gone.
    void drainController()
    {
        for (int round = 0; round < 5 && !deletedInCall; ++round) {
            QSemaphore handled;
            QMetaObject::invokeMethod(
                controller, [&handled] { handled.release(); }, Qt::QueuedConnection);
            handled.tryAcquire(1, 30000);
        }
    }
};

Probe probe;

// Records each run (and each kit), may wait for the test, ends every run that is not live.
class ProbeProcessor : public Processor
{
public:
    ProbeProcessor() { ++probe.made; }
    ~ProbeProcessor() override
    {
        if (probe.inCall == this)
            probe.deletedInCall = true;
    }
    void startProcessing() override
    {
        probe.waitIfGated(probe.record(this));
        if (!getLiveMode())
            emit AllProcessingsDone(this);
    }
    void startProcessKit(bool forceProcess, QString kit) override
    {
        Q_UNUSED(forceProcess)
        probe.waitIfGated(probe.record(this, kit));
        emit AllProcessingsDone(this);
    }
    void startProcessingAllKits(bool forceProcess) override
    {
        Q_UNUSED(forceProcess)
        probe.record(this);
        // A kit-based run: its progress is reported while it goes, its end by finishedProcessing.
        setKitCounts(1, 1);
        emit processingStarted();
        const QString step = devTrackID(kSerial, Track::DSP_MEREL_STEPS);
        initProgress(probe.kit, step);
        initProgress(probe.kit, QStringLiteral("other"));
        setProgress(probe.kit, step, 100);
        updateProgress();
        setKitCounts(1, 0);
        const bool linger = probe.lingerAfterEnd;
        if (linger) {
            probe.lingering = this;
            probe.inCall = this;
        }
        finishedProcessing();
        if (linger) {
            // Nothing of this processor is touched from here on: it may be gone.
            probe.drainController();
            probe.inCall = nullptr;
        }
    }
};

// Writes two outputs with a pause between them in which the test may abort, and records the end
// of its kit.
class WritingProcessor : public Processor
{
public:
    void startProcessing() override
    {
        const int run = probe.record(this);
        CopyTrack(kSerial, Track::MS5637_PRESS, kSerial, Track::DSP_CHANNEL0);
        probe.waitIfGated(run);
        if (checkDoProcess())
            CopyTrack(kSerial, Track::MS5637_PRESS, kSerial, Track::DSP_CHANNEL1);
        finishKit(probe.kit, quint16(kWriterId));
        emit AllProcessingsDone(this);
    }
};

} // namespace

class TestProcessorController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void versions_data();
    void versions();
    void createProcessor_data();
    void createProcessor();
    void queuedJobsRunInOrderOnTheWorkerThread();
    void unparsableRequestsAreIgnored();
    void queueGoesOnAfterAJobThatCannotStart_data();
    void queueGoesOnAfterAJobThatCannotStart();
    void queueIsGuardedAgainstConcurrentRequests();
    void requestsRunOnThePoolBeforeTheFirstJob();
    void requestsAfterTheFirstJobNeverBlockTheCaller();
    void abortMidJobKeepsOutputsAndRecordsIt();
    void progressReachesTheHub();
    void runEndingInTheCallersThreadKeepsItsProcessorUntilItReturns();
    void liveModeRunsUntilStopped();
    void stopLiveModeWithoutProcessor();
    void kitRunsReuseTheirProcessorWithoutEarlierAbort();
    void measurementNotFound();
    void abortReachesTheNewestRun();

private:
    Measurement* jobMeasurement() { return rig.measurement(); }

    ProcessorControllerRig rig;
};

void TestProcessorController::initTestCase()
{
    rig.open();
    ProcessorController::setProcessorMaker(kProbeId, [] { return new ProbeProcessor; });
    ProcessorController::setProcessorMaker(kKitProbeId, [] { return new ProbeProcessor; });
    ProcessorController::setProcessorMaker(
        ProcessorController::KMerelProcessor, [] { return new ProbeProcessor; });
    ProcessorController::setProcessorMaker(kWriterId, [] { return new WritingProcessor; });
}

void TestProcessorController::init()
{
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 100);
    probe.reset();
    rig.start(kJobMeasurement);
    addScalarTrack(*jobMeasurement(), kSerial, Track::MS5637_PRESS, wave(kTwoChunks, 0.0));
}

void TestProcessorController::cleanup()
{
    probe.gated = false;
    probe.releaseAll();
    QVERIFY(rig.stop());
}

void TestProcessorController::cleanupTestCase()
{
    for (int id : {kProbeId, kKitProbeId, int(ProcessorController::KMerelProcessor), kWriterId})
        ProcessorController::setProcessorMaker(id, nullptr);
    rig.close();
}

void TestProcessorController::versions_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("version");
    QTest::newRow("activity monitoring") << int(ProcessorController::KMerelProcessor) << 1.01;
    QTest::newRow("running") << int(ProcessorController::KRilkoProcessor) << 1.023;
    QTest::newRow("orientation") << int(ProcessorController::KQuaternionProcessor) << 0.0;
    QTest::newRow("no processor") << 0 << 0.0;
}

void TestProcessorController::versions()
{
    QFETCH(int, id);
    QFETCH(double, version);
    QCOMPARE(ProcessorController::getProcessorVersion(id), version);
    // The kits compare their history with these versions.
    Kit kit(0x99);
    QCOMPARE(Kit::currentProcessorVersion(id), version);
    QCOMPARE(kit.isProcessingNeeded(quint16(id)), version > 0.0);
}

void TestProcessorController::createProcessor_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("hexId");
    QTest::newRow("registered") << kKitProbeId << "800";
    QTest::newRow("general range starts above 2304") << int(ProcessorController::KCommonProcessor) << "";
    QTest::newRow("radio without a class") << int(ProcessorController::KDecaProcessor) << "";
    QTest::newRow("no such id") << 4242 << "";
}

void TestProcessorController::createProcessor()
{
    QFETCH(int, id);
    QFETCH(QString, hexId);
    if (hexId.isEmpty()) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QStringLiteral(" Warning, requested Processor not found, returning NULL."));
    }
    Processor* processor
        = rig.controller->createProcessor(ProcessorController::AvailabeProcessors(id));
    QCOMPARE(processor != nullptr, !hexId.isEmpty());
    if (!processor)
        return;
    QCOMPARE(processor->getAttribute(QStringLiteral("ProcessorId")).toString(), hexId);
    // Its timers run on the controller's thread.
    QCOMPARE(processor->thread(), rig.worker.get());
    processor->deleteLater();
}

void TestProcessorController::queuedJobsRunInOrderOnTheWorkerThread()
{
    ThreadSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    const QString measurementId = hex(kJobMeasurement);
    rig.controller->addProcessingToQueueQml(
        measurementId, QStringLiteral("0"), QString::number(kProbeId), false);
    rig.controller->addProcessingToQueueQml(
        measurementId, QStringLiteral("1a2b"), QString::number(kProbeId), false);
    rig.controller->addProcessingToQueueQml(
        measurementId, QStringLiteral("none"), QString::number(kProbeId), false);
    QTRY_COMPARE_WITH_TIMEOUT(probe.runCount(), 3, 20000);
    const QList<Run> runs = probe.takeRuns();
    const QList<quint64> serials {runs.at(0).deviceSerial, runs.at(1).deviceSerial, runs.at(2).deviceSerial};
    QCOMPARE(serials, (QList<quint64> {0, 0x1a2b, 0}));
    for (const Run& run : runs) {
        QCOMPARE(run.thread, rig.worker.get());
        QCOMPARE(run.processorId, QVariant(kProbeId)); // the id as a number before the run
    }
    QCOMPARE(rig.controller->getProcessingMode(), ProcessorController::sequential);
    QTRY_VERIFY_WITH_TIMEOUT(!hub.isEmpty(), 10000);
    QCOMPARE(hub.last().at(0).toString(), QStringLiteral("All processings done"));
    QCOMPARE(hub.last().at(1).toDouble(), 1.0);
    // Every processor is gone once it has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->getCurrentProcessor(), 10000);
}

void TestProcessorController::unparsableRequestsAreIgnored()
{
    rig.controller->addProcessingToQueueQml(
        QStringLiteral("xyz"), QStringLiteral("0"), QString::number(kProbeId), false);
    rig.controller->addProcessingToQueueQml(
        hex(kJobMeasurement), QStringLiteral("0"), QStringLiteral("abc"), false);
    rig.controller->processMeasurementQml(QStringLiteral("xyz"), QString::number(kProbeId), false);
    rig.controller->processMeasurementQml(static_cast<Measurement*>(nullptr), kProbeId);
    QCOMPARE(rig.controller->queuedJobCount(), 0);
    // A request that does run afterwards shows the queue was empty.
    rig.controller->addProcessingToQueueQml(
        hex(kJobMeasurement), QString(), QString::number(kProbeId), false);
    QTRY_COMPARE_WITH_TIMEOUT(probe.runCount(), 1, 20000);
    QCOMPARE(probe.made.load(), 1);
}

void TestProcessorController::queueGoesOnAfterAJobThatCannotStart_data()
{
    QTest::addColumn<int>("processorId");
    QTest::addColumn<quint64>("measurementId");
    QTest::addColumn<QString>("name"); // what the user chose the processor by
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("deletedWhileQueued"); // on the host when queued, deleted before it ran
    QTest::newRow("no processor of the id")
        << int(ProcessorController::KDecaProcessor) << kJobMeasurement << QString()
        << "^ Warning, requested Processor not found, returning NULL."
        << "Processing could not be started: this program has no processor 1792" << false;
    QTest::newRow("no processor of the chosen name")
        << int(ProcessorController::KDecaProcessor) << kJobMeasurement
        << QStringLiteral("Deca Position")
        << "^ Warning, requested Processor not found, returning NULL."
        << "Processing could not be started: this program has no processor \"Deca Position\"" << false;
    QTest::newRow("measurement not on the host")
        << kProbeId << quint64(0xdead) << QStringLiteral("Probe")
        << "^ Measurement to process not found: dead"
        << "Processing could not be started: the measurement dead is not loaded" << false;
    // The queue keeps ids, not objects: a job follows its measurement, and one deleted (or left
    // behind by a switch of session, which empties the host's list) is not processed.
    QTest::newRow("measurement deleted while queued")
        << kProbeId << quint64(0xdea1) << QStringLiteral("Probe")
        << "^ Measurement to process not found: dea1"
        << "Processing could not be started: the measurement dea1 is not loaded" << true;
}

void TestProcessorController::queueGoesOnAfterAJobThatCannotStart()
{
    QFETCH(int, processorId);
    QFETCH(quint64, measurementId);
    QFETCH(QString, name);
    QFETCH(QString, warning);
    QFETCH(QString, report);
    QFETCH(bool, deletedWhileQueued);
    if (deletedWhileQueued)
        rig.measurements->addMeasurementOnHost(measurementId);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(warning));
    ThreadSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    probe.gated = true; // the second job waits until both are queued
    const QString runs = hex(kJobMeasurement);
    rig.controller->addProcessingToQueueQml(
        runs, QStringLiteral("0"), QString::number(kProbeId), false);
    QVERIFY(probe.started.tryAcquire(1, 20000));
    rig.controller->addProcessingToQueueQml(
        hex(measurementId), QStringLiteral("0"), QString::number(processorId), false, name);
    rig.controller->addProcessingToQueueQml(
        runs, QStringLiteral("0"), QString::number(kProbeId), false);
    if (deletedWhileQueued)
        rig.measurements->getMeasurementsOnHostModel()->deleteMeasurement(hex(measurementId));
    probe.gated = false;
    probe.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(probe.runCount(), 2, 20000);
    // Every call of the queue queued so far has run.
    QMetaObject::invokeMethod(
        rig.controller, [] {}, Qt::BlockingQueuedConnection);
    hub.takeQueued();
    // A job that could not start is no success, and no later call that found the queue empty
    // says otherwise; the report says why.
    QCOMPARE(hub.count(), 1);
    QCOMPARE(hub.first().at(0).toString(), report);
    QCOMPARE(hub.first().at(1).toDouble(), -1.0);
}

void TestProcessorController::queueIsGuardedAgainstConcurrentRequests()
{
    // Screens and kit models append from several threads. The log line of each request would
    // serialise the requesters in the message handler.
    QLoggingCategory::setFilterRules(QStringLiteral("ov.Processing.info=false"));
    const auto appendFrom = [](ProcessorController* target, int threads, int jobs) {
        QList<QThread*> requesters;
        for (int t = 0; t < threads; ++t) {
            requesters.append(QThread::create([target, jobs] {
                for (int i = 0; i < jobs; ++i) {
                    target->addProcessingToQueueQml(
                        hex(kJobMeasurement), QString::number(i, 16), QString::number(kProbeId), false);
                }
            }));
        }
        for (QThread* thread : qAsConst(requesters))
            thread->start();
        for (QThread* thread : qAsConst(requesters)) {
            thread->wait(60000);
            delete thread;
        }
    };

    // Appends alone, to a controller whose thread has not started: none is lost.
    QThread parkedThread;
    auto* parked = new ProcessorController(rig.measurements.get());
    parked->registerWorkerThread(&parkedThread, QStringLiteral("parked"));
    appendFrom(parked, 8, 2000);
    QCOMPARE(parked->queuedJobCount(), 8 * 2000);
    delete parked; // the queued jobs go with it; its thread never ran

    // Appends while the worker takes jobs: each request runs once.
    constexpr int kThreads = 4;
    constexpr int kJobs = 250;
    appendFrom(rig.controller, kThreads, kJobs);
    QLoggingCategory::setFilterRules(QString());
    QTRY_COMPARE_WITH_TIMEOUT(probe.runCount(), kThreads * kJobs, 60000);
    QCOMPARE(probe.made.load(), kThreads * kJobs);
    QMap<quint64, int> perSerial;
    for (const Run& run : probe.takeRuns())
        ++perSerial[run.deviceSerial];
    QCOMPARE(perSerial.size(), kJobs);
    for (int count : qAsConst(perSerial))
        QCOMPARE(count, kThreads);
}

void TestProcessorController::requestsRunOnThePoolBeforeTheFirstJob()
{
    ThreadSignalSpy finished(rig.controller, &ProcessorController::allProcessingsFinished);
    rig.controller->processMeasurementQml(
        jobMeasurement(), kProbeId, false, false, QStringLiteral("c0ffee"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    const QList<Run> runs = probe.takeRuns();
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().thread != rig.worker.get());
    QVERIFY(runs.first().thread != QThread::currentThread());
    QCOMPARE(runs.first().deviceSerial, quint64(0xc0ffee));
    QCOMPARE(rig.controller->getProcessingMode(), ProcessorController::parallel);
}

void TestProcessorController::requestsAfterTheFirstJobNeverBlockTheCaller()
{
    rig.controller->addProcessingToQueueQml(
        hex(kJobMeasurement), QStringLiteral("0"), QString::number(kProbeId), false);
    QTRY_COMPARE_WITH_TIMEOUT(probe.runCount(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.controller->getProcessingMode(), ProcessorController::sequential, 10000);
    // The run waits for the test: a request that ran in the calling thread would never return.
    probe.gated = true;
    rig.controller->processMeasurementQml(jobMeasurement(), kProbeId);
    QVERIFY(probe.started.tryAcquire(1, 20000));
    probe.release(1);
    QCOMPARE(probe.takeRuns().last().thread, rig.worker.get());
}

void TestProcessorController::abortMidJobKeepsOutputsAndRecordsIt()
{
    Measurement* measurement = jobMeasurement();
    auto* kit = new Kit(0x77); // the measurement's from now on
    measurement->addKit(kit);
    kit->setIsProcessed(quint16(kWriterId)); // an earlier run went through
    probe.kit = kit;
    probe.gated = true;
    ThreadSignalSpy finished(rig.controller, &ProcessorController::allProcessingsFinished);
    ThreadSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);

    rig.controller->addProcessingToQueueQml(
        hex(kJobMeasurement), QStringLiteral("0"), QString::number(kWriterId), false);
    QVERIFY(probe.started.tryAcquire(1, 20000)); // the first output is written
    rig.controller->abortProcessing();
    probe.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);

    // The kit no longer claims this processor ran (also on disk), so it is due again.
    QTRY_COMPARE_WITH_TIMEOUT(kit->getProcessedVersion(quint16(kWriterId)), 0.0, 10000);
    QVERIFY(kit->isProcessingNeeded(quint16(kWriterId)));
    Kit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QVERIFY(!reread.isProcessed(quint16(kWriterId)));
    // The hub says the queue was aborted.
    QTRY_VERIFY_WITH_TIMEOUT(!hub.isEmpty(), 10000);
    QCOMPARE(hub.last().at(0).toString(), QStringLiteral("All processings aborted"));
    QCOMPARE(hub.last().at(1).toDouble(), -1.0);

    // What was written before the abort reads back from disk; the second output never came.
    measurement->saveSingleTrackList(kSerial);
    Measurement reloaded(nullptr, 0);
    QVERIFY(reloaded.loadManualFromDisk(recordFile(kJobMeasurement)));
    reloaded.loadMeasurementDataFromDisk();
    const Dsp::ScalarSeries source = samplesOf(reloaded, kSerial, Track::MS5637_PRESS);
    QCOMPARE(source.size(), kTwoChunks);
    QVERIFY(sameSamples(samplesOf(reloaded, kSerial, Track::DSP_CHANNEL0), source));
    QVERIFY(!trackOf(reloaded, kSerial, Track::DSP_CHANNEL1));
    reloaded.unloadAllData();
    // The kit goes with its measurement.
}

void TestProcessorController::progressReachesTheHub()
{
    Kit kit(0x3c);
    probe.kit = &kit;
    // The hub's lines live only until newer ones replace them: read them as they come.
    struct State
    {
        int done, total;
        QStringList lines;
    };
    QList<State> states;
    // The relay's context lives in this function, so a failed wait that returns early cannot
    // leave a connection writing into this frame's list.
    QObject relayContext;
    QMetaObject::Connection relay = connect(NotificationHub::instance(),
        &NotificationHub::newProcessingState, &relayContext,
        [&states](int done, int total, QList<QObject*> kits) {
            State state {done, total, {}};
            for (QObject* line : kits) {
                state.lines.append(line->property("KitName").toString() + QLatin1Char(' ')
                    + line->property("KitProcess").toString());
            }
            states.append(state);
        });
    ThreadSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    ThreadSignalSpy finished(rig.controller, &ProcessorController::allProcessingsFinished);
    rig.controller->processMeasurementQml(
        jobMeasurement(), ProcessorController::KMerelProcessor, false, true);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 3, 10000);
    disconnect(relay);
    // The report made while the kit ran: one step done of two.
    bool sawHalf = false;
    for (const State& state : qAsConst(states))
        sawHalf = sawHalf || state.lines == QStringList {QStringLiteral("3c 50")};
    QVERIFY(sawHalf);
    QCOMPARE(states.last().done, 1); // one of one kits done
    QCOMPARE(states.last().total, 1);
    QVERIFY(!hub.isEmpty());
    QCOMPARE(hub.last().at(0).toString(), QStringLiteral("All processings done"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->getCurrentProcessor(), 10000);
}

void TestProcessorController::runEndingInTheCallersThreadKeepsItsProcessorUntilItReturns()
{
    // A request from the screens whose kit-based run ends within the call (nothing to process):
    // the end is announced in this thread while the controller's thread deletes the processor.
    // Deleted before the call returned, the processor's last lines would run on freed memory,
    // and a deletion during the announcement itself cut its later receivers off
    // (allProcessingsFinished never came).
    Kit kit(0x3d);
    probe.kit = &kit;
    probe.controller = rig.controller;
    probe.lingerAfterEnd = true;
    ThreadSignalSpy finished(rig.controller, &ProcessorController::allProcessingsFinished);
    ThreadSignalSpy processed(rig.controller, &ProcessorController::measurementProcessed);
    rig.controller->processMeasurementQml(
        jobMeasurement(), ProcessorController::KMerelProcessor, false, true);
    QVERIFY(!probe.deletedInCall);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(processed.count(), 1, 10000);
    // And it goes once the call is over.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.lingering, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->getCurrentProcessor(), 10000);
}

void TestProcessorController::liveModeRunsUntilStopped()
{
    ThreadSignalSpy finished(rig.controller, &ProcessorController::allProcessingsFinished);
    rig.controller->processMeasurementQml(hex(kJobMeasurement), QString::number(kProbeId), true);
    QTRY_VERIFY_WITH_TIMEOUT(probe.runCount() >= 3, 20000);
    QPointer<Processor> live = rig.controller->getCurrentProcessor();
    QVERIFY(live);
    QVERIFY(live->getLiveMode());
    for (const Run& run : probe.takeRuns())
        QCOMPARE(run.thread, rig.worker.get()); // the ticks run on the controller's thread
    QCOMPARE(finished.count(), 0);
    rig.controller->stopLiveMode();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!live, 10000);
    const int runs = probe.runCount();
    QVERIFY(!finished.wait(300));
    QCOMPARE(probe.runCount(), runs);
}

void TestProcessorController::stopLiveModeWithoutProcessor()
{
    QVERIFY(!rig.controller->getCurrentProcessor());
    rig.controller->stopLiveMode();
    rig.controller->abortProcessing();
    QVERIFY(!rig.controller->getCurrentProcessor());
}

void TestProcessorController::kitRunsReuseTheirProcessorWithoutEarlierAbort()
{
    Kit first(0x1001), second(0x1002);
    ThreadSignalSpy finished(rig.controller, &ProcessorController::allProcessingsFinished);
    probe.gated = true;
    rig.controller->processKit(kJobMeasurement, &first, kKitProbeId);
    QVERIFY(probe.started.tryAcquire(1, 20000));
    rig.controller->abortProcessing(); // the first kit's run is aborted
    probe.gated = false;
    probe.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QVERIFY(rig.controller->getCurrentProcessor()->isAborted());

    rig.controller->processKit(kJobMeasurement, &second, kKitProbeId);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    QCOMPARE(probe.made.load(), 1);
    const QList<Run> runs = probe.takeRuns();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).kit, QStringLiteral("1001"));
    QCOMPARE(runs.at(1).kit, QStringLiteral("1002"));
    QVERIFY(!runs.at(1).abortedAtStart);
    QCOMPARE(runs.at(1).processorId, QVariant(kKitProbeId));
}

void TestProcessorController::measurementNotFound()
{
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral(" Measurement to process not found: dead"));
    rig.controller->processMeasurement(0xdead, quint16(kProbeId));
    QCOMPARE(probe.made.load(), 1);
    QVERIFY(!rig.controller->getCurrentProcessor());
    QCOMPARE(probe.runCount(), 0);
}

void TestProcessorController::abortReachesTheNewestRun()
{
    // Two runs on the pool; the older ends first. An abort must still reach the newer one.
    probe.gated = true;
    ThreadSignalSpy finished(rig.controller, &ProcessorController::allProcessingsFinished);
    rig.controller->processMeasurementQml(jobMeasurement(), kProbeId);
    QVERIFY(probe.started.tryAcquire(1, 20000));
    QPointer<Processor> older = rig.controller->getCurrentProcessor();
    rig.controller->processMeasurementQml(jobMeasurement(), kProbeId);
    QVERIFY(probe.started.tryAcquire(1, 20000));
    QPointer<Processor> newer = rig.controller->getCurrentProcessor();
    QVERIFY(older && newer && older != newer);
    probe.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!older, 10000);
    QCOMPARE(rig.controller->getCurrentProcessor(), newer.data());
    rig.controller->abortProcessing();
    QVERIFY(newer->isAborted());
    probe.release(1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
}

ORVANI_TEST_MAIN(TestProcessorController)
#include "tst_processorcontroller.moc"
