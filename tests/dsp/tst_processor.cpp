// The processor base: attributes and device selection, progress bookkeeping and its report,
// abort, the end of a run on the hub, live mode on its timer, the record of a kit's processing
// and the life of a processor that runs on the pool.
#include "Controller/ProcessorController.h"
#include "Datalayer/Kit.h"
#include "DspTestSupport.h"
#include "NotificationHub.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace DspTest;

namespace {

// Counts its runs; a run may wait for the test.
class CountingProcessor : public Processor
{
public:
    // Atomic because poolRunKeepsProcessorAlive counts on a pool thread, while other tests read it
    // from the test's own thread.
    std::atomic<int> runs {0};
    // Null lets a run pass straight through. When set, the semaphore belongs to the test and has
    // to outlive the run that waits on it.
    QSemaphore* gate = nullptr;
    void startProcessing() override
    {
        if (gate)
            gate->acquire();
        // Counted after the gate, so a run still waiting there does not show up in the number.
        ++runs;
    }
};

// The live timer: the processor's timer that runs.
QTimer* liveTimer(Processor& processor)
{
    // Takes the first active timer among the processor's children, so the answer is the live timer
    // as long as no other timer of the processor is running. Null means that none runs, which the
    // tests use to check that live mode has stopped.
    for (QTimer* timer : processor.findChildren<QTimer*>()) {
        if (timer->isActive())
            return timer;
    }
    return nullptr;
}

// Writes to the settings of the shared OrvaniHelper instance, so a value set in one test stays for
// the next until init() puts it back.
void setSetting(const QString& key, const QVariant& value)
{
    OrvaniHelper::getInstance()->setSetting(key, value);
}

} // namespace

class TestProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void devTrackID_data();
    void devTrackID();
    void devicesToProcess_data();
    void devicesToProcess();
    void attributes();
    void trackAverageAnswersZero();
    void progressAverage_data();
    void progressAverage();
    void progressOfUnregisteredStepOrNoKit();
    void reportHoldsTheFourSmallestNames();
    void reportStartsAndStopsWithTheRun();
    void abortFlagStaysUntilReset();
    void endOfRun_data();
    void endOfRun();
    void liveModeStartsAndStopsOnce();
    void liveIntervalIsBoundedBelow();
    void liveProcessingSwitchedOff();
    void kitRecordsVersionOrAbort();
    void poolRunKeepsProcessorAlive();

private:
    // Created once in initTestCase and emptied by init(), so the tests share the object but not
    // its content.
    std::unique_ptr<Session> session;
};

void TestProcessor::initTestCase()
{
    session = std::make_unique<Session>();
    // The versions the kits compare with.
    Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
}

// Qt Test calls this before each test function and each data row. The live tests change both
// settings and do not restore them; the 500 here is also the interval that
// liveModeStartsAndStopsOnce expects.
void TestProcessor::init()
{
    session->clear();
    setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 500);
    setSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"), QStringLiteral("true"));
}

void TestProcessor::cleanupTestCase()
{
    Kit::setProcessorVersionLookup(nullptr);
}

void TestProcessor::devTrackID_data()
{
    QTest::addColumn<quint64>("device");
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("key");
    // The key is the device, the track and the column in hexadecimal, joined without separators or
    // padding. Column 0 adds nothing: 1a2b and 80d2 give 1a2b80d2, and column 3 appends a 3.
    // Column 12 appends c, so ff, 210 and c give ff210c.
    QTest::newRow("column 0") << quint64(0x1a2b) << int(Track::DSP_VEC_MAG_ACC) << 0 << "1a2b80d2";
    QTest::newRow("column 3") << quint64(0x1a2b) << int(Track::DSP_VEC_MAG_ACC) << 3 << "1a2b80d23";
    QTest::newRow("column 12") << quint64(0xff) << int(Track::MS5637_PRESS) << 12 << "ff210c";
    QTest::newRow("device 0") << quint64(0) << int(Track::MS5637_PRESS) << 0 << "0210";
}

void TestProcessor::devTrackID()
{
    QFETCH(quint64, device);
    QFETCH(int, track);
    QFETCH(int, column);
    QFETCH(QString, key);
    QCOMPARE(Processor::devTrackID(device, Track::TrackIDs(track), column), key);
}

void TestProcessor::devicesToProcess_data()
{
    QTest::addColumn<QVariant>("deviceSerial");
    QTest::addColumn<QList<quint64>>("expected");
    // Serial 0 and a missing attribute both select the whole measurement except 0x123, which the
    // test adds to the measurement too. Asking for 0x123 by its serial gives an empty list, as the
    // last row checks.
    QTest::newRow("every device") << QVariant(quint64(0)) << QList<quint64> {0x5, 0x7};
    QTest::newRow("attribute absent") << QVariant() << QList<quint64> {0x5, 0x7};
    QTest::newRow("one device") << QVariant(quint64(0x7)) << QList<quint64> {0x7};
    QTest::newRow("the test device") << QVariant(quint64(0x123)) << QList<quint64> {};
}

void TestProcessor::devicesToProcess()
{
    QFETCH(QVariant, deviceSerial);
    QFETCH(QList<quint64>, expected);
    Measurement measurement(nullptr, kMeasurement);
    for (quint64 serial : {0x123ull, 0x5ull, 0x7ull})
        measurement.addDeviceToMeasurement(serial);
    Processor processor;
    processor.setInputMeasurement(&measurement);
    // The row with an invalid QVariant stands for an attribute that was not set, so setAttribute
    // must not be called for it.
    if (deviceSerial.isValid())
        processor.setAttribute(QStringLiteral("deviceSerial"), deviceSerial);
    QCOMPARE(processor.getDevicesToProcess(), expected);
}

void TestProcessor::attributes()
{
    Processor processor;
    // An attribute that is not there comes back as an invalid QVariant, which converts to 0. A
    // caller that must tell "absent" from "0" has to ask isValid().
    QVERIFY(!processor.getAttribute(QStringLiteral("ProcessorId")).isValid());
    QCOMPARE(processor.getAttribute(QStringLiteral("ProcessorId")).toInt(), 0);
    processor.setAttribute(QStringLiteral("ProcessorId"), QStringLiteral("800"));
    processor.setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MAHONY));
    // Setting a name again replaces the value and its type: the string "800" gives way to the
    // number 2048.
    processor.setAttribute(QStringLiteral("ProcessorId"), 2048);
    QCOMPARE(processor.getAttribute(QStringLiteral("ProcessorId")).toULongLong(), 2048ull);
    // setAttributes replaces the whole set instead of merging into it, so quatAlgo, set above, is
    // gone afterwards.
    processor.setAttributes({{QStringLiteral("deviceSerial"), 9}});
    QVERIFY(!processor.getAttribute(QStringLiteral("quatAlgo")).isValid());
    QCOMPARE(processor.getAttribute(QStringLiteral("deviceSerial")).toInt(), 9);
    // reset keeps the attributes.
    processor.reset();
    QCOMPARE(processor.getAttribute(QStringLiteral("deviceSerial")).toInt(), 9);
}

// Nothing computes a track average yet: whatever the track holds, the answer is 0.
void TestProcessor::trackAverageAnswersZero()
{
    Measurement measurement(nullptr, 0x7a11);
    measurement.addDeviceToMeasurement(kSerial);
    Track* track = addScalarTrack(measurement, kSerial, Track::MPU9250_ACC_X_RAW,
        Dsp::ScalarSeries {{0, 1, 2, 3}, {4.0, 5.0, 6.0, 7.0}});
    Processor processor;
    processor.setInputMeasurement(&measurement);
    QCOMPARE(processor.TrackAverage(track, 1, 1), 0.0);
    QCOMPARE(processor.TrackAverage(nullptr, 0, 0), 0.0);
    measurement.unloadAllData();
}

void TestProcessor::progressAverage_data()
{
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QString>("average");
    // The average is a whole number rounded down: 150 / 3 gives 50, and 299 / 3 = 99.67 gives 99.
    // A kit therefore does not show 100 while one of its steps is still at 99.
    QTest::newRow("100 50 0") << QList<int> {100, 50, 0} << "50";
    QTest::newRow("100 100 99") << QList<int> {100, 100, 99} << "99";
    QTest::newRow("one step") << QList<int> {7} << "7";
}

void TestProcessor::progressAverage()
{
    QFETCH(QList<int>, steps);
    QFETCH(QString, average);
    Processor processor;
    Kit kit(0xab);
    // The steps are registered before their progress is set, because setProgress ignores a step
    // that initProgress has not seen.
    for (int i = 0; i < steps.size(); ++i)
        processor.initProgress(&kit, QString::number(i));
    for (int i = 0; i < steps.size(); ++i)
        processor.setProgress(&kit, QString::number(i), quint8(steps.at(i)));
    processor.setKitCounts(3, 1);
    QSignalSpy report(&processor, &Processor::newProcessingState);
    processor.updateProgress();
    QCOMPARE(report.count(), 1);
    // The counts 3 and 1 from setKitCounts arrive as 2 and 3. The third argument maps the kit's ID
    // in hexadecimal to its average as text, so kit 0xab appears under "ab".
    QCOMPARE(report.at(0).at(0).toInt(), 2);
    QCOMPARE(report.at(0).at(1).toInt(), 3);
    const auto kits = report.at(0).at(2).value<QMap<QString, QString>>();
    QCOMPARE(kits, (QMap<QString, QString> {{QStringLiteral("ab"), average}}));
}

void TestProcessor::progressOfUnregisteredStepOrNoKit()
{
    Processor processor;
    Kit kit(0x1);
    processor.initProgress(&kit, QStringLiteral("a"));
    processor.setProgress(&kit, QStringLiteral("b"), 100); // never registered
    processor.setProgress(nullptr, QStringLiteral("a"), 100);
    processor.initProgress(nullptr, QStringLiteral("a"));
    processor.updateProgress();
    // Had step b been taken in at 100, the average with a at 0 would be 50. The 0 shows that b was
    // ignored, and the single key shows that the calls with a null kit added nothing.
    QCOMPARE(processor.getCurrentlyProcessedKits(), (QMap<QString, QString> {{"1", "0"}}));
    // A kit whose steps are all gone (a kit without steps) averages to 0; one that is gone is left out.
    {
        // The inner scope destroys this kit while the processor still has a step registered for
        // it.
        Kit passing(0x2);
        processor.initProgress(&passing, QStringLiteral("a"));
        processor.setProgress(&passing, QStringLiteral("a"), 60);
        processor.updateProgress();
        QCOMPARE(processor.getCurrentlyProcessedKits().value("2"), QStringLiteral("60"));
    }
    // The second kit no longer exists here, so the update has to drop it without touching the
    // object.
    processor.updateProgress();
    QCOMPARE(processor.getCurrentlyProcessedKits().keys(), QStringList {"1"});
}

void TestProcessor::reportHoldsTheFourSmallestNames()
{
    Processor processor;
    std::vector<std::unique_ptr<Kit>> kits;
    // The IDs are out of order on purpose: e is registered first and is still the one left out, so
    // the choice goes by name and not by order of arrival.
    for (quint64 id : {0xeull, 0xaull, 0xcull, 0xbull, 0xdull}) {
        // The vector keeps the kits alive until the report is made; a destroyed kit would drop out
        // of it.
        kits.push_back(std::make_unique<Kit>(id));
        processor.initProgress(kits.back().get(), QStringLiteral("step"));
    }
    processor.updateProgress();
    QCOMPARE(processor.getCurrentlyProcessedKits().keys(), (QStringList {"a", "b", "c", "d"}));
}

void TestProcessor::reportStartsAndStopsWithTheRun()
{
    Processor processor;
    QSignalSpy report(&processor, &Processor::newProcessingState);
    // The signals are emitted by hand, so the reporting is tested through its connections without
    // a real run.
    emit processor.processingStarted();
    QCOMPARE(report.count(), 1); // at once, then every 250 ms
    QVERIFY(report.wait(5000));
    emit processor.AllProcessingsDone(&processor);
    const int afterStop = report.count();
    // One report at the start, at least one from the timer and a last one when the run ends make
    // three.
    QVERIFY(afterStop >= 3);
    // 600 ms covers more than two periods of 250 ms, so a timer still running would be noticed.
    QVERIFY(!report.wait(600)); // the timer is stopped
}

void TestProcessor::abortFlagStaysUntilReset()
{
    Processor processor;
    QVERIFY(processor.checkDoProcess());
    processor.stopProcessing();
    QVERIFY(!processor.checkDoProcess());
    // Asked twice, because checkDoProcess must not use up the flag: a run may ask at several
    // points and has to get the same answer. Both reset() and clearAbortFlag() lift it.
    QVERIFY(!processor.checkDoProcess());
    QVERIFY(processor.isAborted());
    processor.reset();
    QVERIFY(processor.checkDoProcess());
    processor.stopProcessing();
    processor.clearAbortFlag();
    QVERIFY(processor.checkDoProcess());
}

void TestProcessor::endOfRun_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<int>("doneSignals");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("progress");
    QTest::newRow("done") << false << false << 1 << "All processings done" << 1.0;
    QTest::newRow("aborted") << false << true << 1 << "All processings aborted" << -1.0;
    // A live pass tells the hub and the measurement that it is through, but does not emit
    // AllProcessingsDone, since live mode itself goes on.
    QTest::newRow("live") << true << false << 0 << "All processings done" << 1.0;
}

void TestProcessor::endOfRun()
{
    QFETCH(bool, live);
    QFETCH(bool, aborted);
    QFETCH(int, doneSignals);
    QFETCH(QString, text);
    QFETCH(double, progress);
    Measurement measurement(nullptr, kMeasurement);
    // Declared after the measurement, so it is destroyed first and does not outlast its input.
    Processor processor;
    processor.setInputMeasurement(&measurement);
    processor.setLiveMode(live);
    if (aborted)
        processor.stopProcessing();
    QSignalSpy done(&processor, &Processor::AllProcessingsDone);
    QSignalSpy complete(&measurement, &Measurement::signalProcessingComplete);
    QSignalSpy hub(NotificationHub::instance(), &NotificationHub::progressProcess);
    // Called directly, without turning the event loop, so the live timer cannot tick in between
    // and add to the counts below.
    processor.finishedProcessing();
    QCOMPARE(done.count(), doneSignals);
    QCOMPARE(complete.count(), 1);
    QCOMPARE(hub.count(), 1);
    QCOMPARE(hub.at(0).at(0).toString(), text);
    QCOMPARE(hub.at(0).at(1).toDouble(), progress);
    // Leaving live mode emits AllProcessingsDone itself, so this comes after the signals have been
    // counted.
    processor.setLiveMode(false);
}

void TestProcessor::liveModeStartsAndStopsOnce()
{
    Measurement measurement(nullptr, kMeasurement);
    CountingProcessor processor;
    processor.setInputMeasurement(&measurement);
    QSignalSpy done(&processor, &Processor::AllProcessingsDone);
    processor.setLiveMode(false); // not live: nothing happens
    QCOMPARE(done.count(), 0);
    processor.setLiveMode(true);
    processor.setLiveMode(true);
    QVERIFY(processor.getLiveMode());
    QTimer* timer = liveTimer(processor);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 500);
    QTRY_VERIFY_WITH_TIMEOUT(processor.runs >= 2, 10000);
    processor.setLiveMode(false);
    // Leaving live mode reports the end at once, and a second setLiveMode(false) below adds no
    // further signal.
    QCOMPARE(done.count(), 1);
    // This looks through the processor's child timers, so a second timer started by the repeated
    // setLiveMode(true) would be found still running.
    QVERIFY(!liveTimer(processor));
    processor.setLiveMode(false);
    QCOMPARE(done.count(), 1);
}

void TestProcessor::liveIntervalIsBoundedBelow()
{
    // An interval of 0 would make every turn of the event loop a processing run: the default
    // is used instead.
    constexpr int kDefaultIntervalMs = 500;
    setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 0);
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Setting SignalProcessing/LiveProcessIntervalMs = \"0\" "
                                          "is not a number .* the default 500 is used$")));
    CountingProcessor processor;
    // Started before live mode, so the measured time can only be longer than the time the ticks
    // took, and the lower bound below holds on a slow machine too.
    QElapsedTimer clock;
    clock.start();
    processor.setLiveMode(true);
    QTimer* timer = liveTimer(processor);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), kDefaultIntervalMs);
    QTRY_VERIFY_WITH_TIMEOUT(processor.runs >= 3, 10000);
    // Read once, so that the bound and the message use the same number even if another run is
    // counted meanwhile. For 3 runs the bound is 3 * 500 * 9 / 10 = 1350 ms.
    const int runs = processor.runs;
    // Each tick comes at least one interval after the last (a coarse timer may be 5 % early).
    QVERIFY2(clock.elapsed() >= runs * kDefaultIntervalMs * 9 / 10,
        qPrintable(QStringLiteral("%1 runs in %2 ms").arg(runs).arg(clock.elapsed())));
    processor.setLiveMode(false);
}

void TestProcessor::liveProcessingSwitchedOff()
{
    setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 100);
    setSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"), QStringLiteral("false"));
    CountingProcessor processor;
    processor.setLiveMode(true);
    QTimer* timer = liveTimer(processor);
    // The timer runs although processing is switched off: the setting decides at the tick whether
    // a run starts, not whether live mode does.
    QVERIFY(timer);
    QSignalSpy ticks(timer, &QTimer::timeout);
    // Waiting for real ticks gives the zero below its meaning; without them no run would be
    // expected anyway.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 10000);
    QCOMPARE(processor.runs.load(), 0);
    // Switching the setting back on takes effect on the running timer, without leaving and
    // entering live mode again.
    setSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"), QStringLiteral("true"));
    QTRY_VERIFY_WITH_TIMEOUT(processor.runs >= 1, 10000);
    processor.setLiveMode(false);
}

void TestProcessor::kitRecordsVersionOrAbort()
{
    Kit kit(0x2024);
    kit.setIsProcessed(ProcessorController::KRilkoProcessor);
    // A second processor on the same kit, to show further down that aborting one run leaves the
    // record of the other at 1.01.
    kit.setIsProcessed(ProcessorController::KMerelProcessor);
    Processor processor;

    // A run that went through records the current version.
    processor.finishKit(&kit, ProcessorController::KRilkoProcessor);
    // The number comes through the lookup installed in initTestCase, so it has to change here when
    // that processor's version does.
    QCOMPARE(kit.getProcessedVersion(ProcessorController::KRilkoProcessor), 1.023);

    // An aborted run: the kit no longer claims the processor ran, and says so on disk.
    processor.stopProcessing();
    processor.finishKit(&kit, ProcessorController::KRilkoProcessor);
    QVERIFY(kit.isProcessingNeeded(ProcessorController::KRilkoProcessor));
    QCOMPARE(kit.getProcessedVersion(ProcessorController::KRilkoProcessor), 0.0);
    // A fresh kit loaded from the same record file shows what is on the disk, independent of what
    // the first kit holds in memory.
    Kit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit.recordFilePath()));
    QCOMPARE(reread.getProcessedVersion(ProcessorController::KRilkoProcessor), 0.0);
    QCOMPARE(reread.getProcessedVersion(ProcessorController::KMerelProcessor), 1.01);

    // From another thread, the record is made in the kit's thread, and the call returns once
    // it is on the disk.
    processor.clearAbortFlag();
    QThread* changedIn = nullptr;
    // With a direct connection the lambda runs in the thread that emits the signal, so it captures
    // where the record was changed. A queued one would run in the kit's thread in either case and
    // prove nothing.
    connect(
        &kit, &Storable::persistentChanged, &kit,
        [&changedIn] { changedIn = QThread::currentThread(); }, Qt::DirectConnection);
    QThread other;
    other.start();
    QObject worker;
    worker.moveToThread(&other);
    std::atomic<bool> returned {false};
    double onDiskWhenReturned = -1.0;
    // Queued to the worker, the lambda runs in the other thread's event loop. It captures locals
    // by reference, so the test has to stay in this function until it has finished.
    QMetaObject::invokeMethod(
        &worker,
        [&] {
            processor.finishKit(&kit, ProcessorController::KRilkoProcessor);
            Kit record(0);
            if (record.loadManualFromDisk(kit.recordFilePath()))
                onDiskWhenReturned
                    = record.getProcessedVersion(ProcessorController::KRilkoProcessor);
            // Set last, so once the test sees it, the value read from the disk has been written as
            // well.
            returned = true;
        },
        Qt::QueuedConnection);
    // QTRY_VERIFY keeps this thread's event loop turning, which finishKit needs: it waits for work
    // done in the kit's thread, which is this one. A plain blocking wait here would leave both
    // threads waiting for each other.
    QTRY_VERIFY(returned);
    QCOMPARE(onDiskWhenReturned, 1.023);
    QCOMPARE(changedIn, QThread::currentThread());
    QCOMPARE(kit.getProcessedVersion(ProcessorController::KRilkoProcessor), 1.023);
    QVERIFY(!processor.hasFailedSave());
    // The thread must have ended before its QThread and the worker go out of scope; destroying a
    // running QThread ends the program.
    other.quit();
    other.wait();
}

void TestProcessor::poolRunKeepsProcessorAlive()
{
    // Deleting a processor whose run is still on the pool waits for the run.
    QSemaphore gate;
    // Allocated on the heap without an owner here, because deleteWhenIdle() takes over its
    // deletion.
    auto* processor = new CountingProcessor;
    processor->gate = &gate;
    QPointer<Processor> alive(processor);
    processor->runOnPool([processor] { processor->startProcessing(); });
    processor->deleteWhenIdle();
    // Deferred deletions are carried out now. Without this, a deletion requested too early would
    // still be waiting in the queue, and the check below would pass regardless.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive);
    // Lets the run finish. The wait that follows turns the event loop, so the deletion can happen,
    // and it keeps the gate on the stack until the processor is gone.
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 10000);
}

ORVANI_TEST_MAIN(TestProcessor)
#include "tst_processor.moc"
