/*
 * Runs self-tests in sequence and offers message and memory load runs whose outcome is kept as
 * counters and text. A test is created when scheduled and waits in scheduledTestList;
 * startTesting() starts the first and testCaseDone() the next, until allTestsDone() logs the
 * summary and, if asked to, ends the program. currentTest marks the test in progress. Messages
 * report back through messageDone(), messageFailed() and messageAborted(), which feed the counters
 * that resetStatistics() clears. The memory runs instead wait in a nested event loop for each
 * round to end.
 */
#include "Controller/TestController.h"

#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetFlashPageTest.h"
#include "Communication/Messages/InvalidMessage.h"
#include "Communication/Messages/SetFeature.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "Log/MemoryUsage.h"
#include "Test/TestBigDataProcessing.h"
#include "Test/TestGetCurrentValues.h"
#include "Test/TestLoadingTimes.h"
#include "Test/TestMEREL.h"
#include "Test/TestManySmallMessages.h"
#include "Test/TestMultipleRecords.h"
#include "Test/TestProcess.h"
#include "Test/TestSetupRecordUpload.h"
#include "Test/TestUploadFlashPages.h"
#include "Test/TestinvalidAddressRange.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

// The controllers and the model are kept for tests to fetch through the getters. The destructor
// does not delete them, so they have to outlive the tests that use them.
TestController::TestController(QObject* parent, DeviceManager* devManager,
    MeasurementController* measurementController, SetupController* setupController,
    RecordController* recordController, UploadController* uploadController,
    ProcessorController* processorController, KitModel* kitsModel)
    : AppController(parent, devManager, measurementController)
    , setupController(setupController)
    , recordController(recordController)
    , uploadController(uploadController)
    , processorController(processorController)
    , kitsModel(kitsModel)
{
}

// The children are deleted by the QObject destructor, when this class's members are already gone,
// so a signal from a dying test must no longer reach its slots. A scheduled test that is running
// is still in the list.
TestController::~TestController()
{
    // Tests are children; they go with the controller, after their connections are cut.
    for (TestCase* test : scheduledTestList)
        disconnect(test, nullptr, this, nullptr);
}

// Has to list the same ids as createTestCase(). An id added to only one of them is either called
// unknown although it can run, or known although scheduling it fails.
bool TestController::isKnownTestCase(qint64 id)
{
    switch (id) {
    case TestCase::TcTestMultipleRecords:
    case TestCase::TcUploadFlashPages:
    case TestCase::TcManySmallMessages:
    case TestCase::TcCurrentValues:
    case TestCase::TcSetupRecordUpload:
    case TestCase::TcInvalidAddressRange:
    case TestCase::TcLoadingTimes:
    case TestCase::TcManyProcessings:
    case TestCase::TcMEREL:
    case TestCase::TcBigDataMEREL:
        return true;
    default:
        return false;
    }
}

TestCase* TestController::createTestCase(qint64 id)
{
    switch (id) {
    case TestCase::TcTestMultipleRecords:
        return new TestMultipleRecords(this, this);
    case TestCase::TcUploadFlashPages:
        return new TestUploadFlashPages(this, this);
    case TestCase::TcManySmallMessages:
        return new TestManySmallMessages(this, this);
    case TestCase::TcCurrentValues:
        return new TestGetCurrentValues(this, this);
    case TestCase::TcSetupRecordUpload:
        return new TestSetupRecordUpload(this, this);
    case TestCase::TcInvalidAddressRange:
        return new TestinvalidAddressRange(this, this);
    case TestCase::TcLoadingTimes:
        return new TestLoadingTimes(this, this);
    case TestCase::TcManyProcessings:
        return new TestProcess(this, this);
    case TestCase::TcMEREL:
        return new TestMEREL(this, this);
    case TestCase::TcBigDataMEREL:
        return new TestBigDataProcessing(this, this);
    default:
        return nullptr;
    }
}

// The test object is built here and not when its turn comes, so its constructor may run while an
// earlier test is still in progress.
void TestController::scheduleNewTestCase(qulonglong TestCaseID)
{
    const qint64 id = qint64(TestCaseID);
    TestCase* test = createTestCase(id);
    if (!test) {
        // A requested test that does not exist is a failed request: a scripted run must not
        // report success for a test it never ran.
        const QString line
            = QStringLiteral("No such TestCaseID: ") + QString::number(id) + QLatin1Char('.');
        qCWarning(ovTesting).noquote() << line;
        std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fflush(stderr);
        overallTestResult = TestCase::RESULT_FAIL;
        // Entries carry their own separator, because allTestsDone() joins the list with an empty
        // string.
        testsFailed << QStringLiteral("unknown test id ") + QString::number(id)
                + QStringLiteral("; ");
        return;
    }
    scheduledTestList.append(test);
}

void TestController::startTesting()
{
    // A test scheduled during a run needs no start of its own: testCaseDone() takes it from the
    // list when its turn comes.
    if (currentTest)
        return;
    if (!scheduledTestList.isEmpty()) {
        executeTestCase(scheduledTestList.first());
        return;
    }
    // Nothing to run (every requested id was unknown): a run started for testing ends here.
    if (exitAfterTest)
        allTestsDone();
}

void TestController::executeTestCase(TestCase* test)
{
    // Set before start(), since a test may emit from within it and both handlers do nothing while
    // currentTest is null.
    currentTest = test;
    connect(test, &TestCase::testStarted, this, &TestController::testCaseStarted);
    connect(test, &TestCase::testEnded, this, &TestController::testCaseDone);
    test->start();
}

void TestController::testCaseStarted()
{
    if (currentTest)
        emit testCaseSignal(int(currentTest->Id()), int(currentTest->getResult()));
}

void TestController::testCaseDone()
{
    TestCase* test = currentTest;
    if (!test)
        return;
    const TestCase::ResultCode result = test->getResult();
    emit testCaseSignal(int(test->Id()), int(result));
    const QString entry
        = test->Name() + QLatin1Char('_') + QString::number(int(test->Id())) + QStringLiteral("; ");
    // Result codes ordered below RESULT_PASS count as failed, so the order of the enum matters. A
    // later pass does not reset overallTestResult: one failure marks the whole run.
    if (result < TestCase::RESULT_PASS) {
        overallTestResult = TestCase::RESULT_FAIL;
        testsFailed << entry;
    } else {
        testsSucceeded << entry;
    }
    // Must leave the list before the next start, or first() would return the same test again.
    scheduledTestList.removeOne(test);
    disconnect(test, nullptr, nullptr, nullptr);
    // Deferred, because this slot can run inside the test's own testEnded() emission, where a
    // direct delete would destroy the object under its caller.
    test->deleteLater();
    currentTest = nullptr;
    if (!scheduledTestList.isEmpty()) {
        // A test that ends inside start() re-enters this method before the outer call returns.
        // That is why currentTest is cleared beforehand and nothing follows this call but the
        // return.
        executeTestCase(scheduledTestList.first());
        return;
    }
    allTestsDone();
}

void TestController::allTestsDone()
{
    qCInfo(ovTesting).noquote() << "All scheduled tests completed.";
    qCInfo(ovTesting).noquote() << "Tests Failed: " + testsFailed.join(QString());
    qCInfo(ovTesting).noquote() << "Tests Suceeded: " + testsSucceeded.join(QString());
    qCInfo(ovTesting).noquote() << "Overall Test Result "
            + QString::number(qint32(overallTestResult));
    if (!exitAfterTest)
        return;
    // The program ends through its event loop, so the worker threads are stopped before the
    // process exits with the result.
    exitRunFailed = overallTestResult == TestCase::RESULT_FAIL;
    std::fprintf(stderr, "Self-tests %s. Passed: %s Failed: %s\n",
        exitRunFailed ? "failed" : "passed", qPrintable(testsSucceeded.join(QString())),
        qPrintable(testsFailed.join(QString())));
    std::fflush(stderr);
    emit testRunFinished(!exitRunFailed);
    // Posted instead of called: startTesting() can lead here before the application's event loop
    // runs, and a quit() at that point would have no effect.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

void TestController::messageDone(quint64 DeviceSerial)
{
    AppController::messageDone(DeviceSerial);
    ++success;
    // sender() is the message only when its signal made the call; otherwise the success is counted
    // without time or rate.
    if (auto* message = qobject_cast<Message*>(sender())) {
        answerTimeTotal += message->GetAnswerTime();
        kBpsTotal += message->getDataRate();
    }
}

void TestController::messageFailed(quint64 DeviceSerial)
{
    AppController::messageFailed(DeviceSerial);
    ++fail;
    if (auto* message = qobject_cast<Message*>(sender())) {
        // Unanswered messages are a subset of the failed ones, not a separate outcome to add to
        // them.
        if (message->ranOutOfTries())
            ++unanswered;
    }
}

void TestController::messageAborted(quint64 DeviceSerial)
{
    AppController::messageAborted(DeviceSerial);
    // A page upload that failed reports its disposal as an abort too: it counts as failed.
    auto* message = qobject_cast<Message*>(sender());
    if (!message || !message->failed())
        ++aborted;
}

quint64 TestController::getTAverage() const
{
    // Whole-number division rounds down: 3 answers totalling 100 give 33.
    return success == 0 ? 0 : answerTimeTotal / success;
}

quint64 TestController::getKbpsAverage() const
{
    // The sum stays a double and is cut only here: rates of 1.5 and 2.0 average to 1.
    return success == 0 ? 0 : quint64(kBpsTotal / double(success));
}

void TestController::resetStatistics()
{
    // The totals go together with the count, as the averages divide one by the other.
    success = 0;
    fail = 0;
    unanswered = 0;
    aborted = 0;
    answerTimeTotal = 0;
    kBpsTotal = 0.0;
}

void TestController::setExitAfterTest(bool exit)
{
    // Read when the schedule has run empty, so it can still be changed while tests run.
    exitAfterTest = exit;
}

void TestController::runTests()
{
    // If a test is already running, this one is only appended and follows in its turn.
    scheduleNewTestCase(TestCase::TcSetupRecordUpload);
    startTesting();
}

void TestController::queueForEachConnected(
    int count, const std::function<Message*(quint64 serial)>& make)
{
    DeviceManager* devices = deviceManager();
    if (!devices)
        return;
    // The list is read once, so a sensor that connects later gets no messages. make runs anew for
    // each message, which gives every queue entry its own object.
    for (quint64 serial : devices->getConnectedDeviceSerials()) {
        qCDebug(ovTesting).noquote() << "Start comTest on sensor: " + QString::number(serial, 16);
        for (int i = 0; i < count; ++i)
            queue(make(serial));
    }
}

void TestController::testManyBigMessages()
{
    resetStatistics();
    DeviceManager* devices = deviceManager();
    if (!devices)
        return;
    const FlashAddress address(0, 3, 0);
    for (quint64 serial : devices->getConnectedDeviceSerials()) {
        qCDebug(ovTesting).noquote() << "Start comTest on sensor: " + QString::number(serial, 16);
        // Queued ahead of the page requests and not switched off here; UploadController does that
        // before it uploads a recording. Two sensors make 2 * (1 + 1000) = 2002 messages.
        queue(new SetFeature(serial, INDEX_FEATURE_COM_TEST, true, 0));
        for (int i = 0; i < 1000; ++i)
            queue(new GetFlashPageTest(serial, address, address));
    }
}

void TestController::testInvalidMessages()
{
    resetStatistics();
    queueForEachConnected(5, [](quint64 serial) { return new InvalidMessage(serial); });
}

void TestController::testManySmallMessages()
{
    // Messages still queued from before this reset are counted in the new figures when they end.
    resetStatistics();
    queueForEachConnected(1000, [](quint64 serial) { return new GetFirmware(serial); });
}

namespace {

// Waits in a nested event loop until `signal` of `sender` comes, at most `limitMs`; `start` runs
// once the wait is armed, so a signal it emits at once is not missed. Whether it came.
template <typename Signal>
bool waitFor(Measurement* sender, Signal signal, const std::function<void()>& start, int limitMs)
{
    QEventLoop loop;
    bool came = false;
    // Queued, so the handler runs in this thread and only when events are handled. A signal
    // emitted during start() or from another thread is then delivered inside loop.exec(), where
    // quit() takes effect.
    const QMetaObject::Connection link = QObject::connect(
        sender, signal, &loop,
        [&loop, &came] {
            came = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    start();
    // The signal can be in already only if start() handled events itself. quit() then came before
    // exec() and would be lost, so the loop is not entered.
    if (!came) {
        // The timer is tied to the loop and goes with it if the signal comes first. Other events
        // are handled during the wait, so other slots of the program can run in between.
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(link);
    return came;
}

QString counterPair(MemoryUsage::Counter created, MemoryUsage::Counter destroyed)
{
    // The gap between the two numbers is what still exists. The counters are not reset for a run,
    // so compare the gaps of two reports, not the totals.
    return QString::number(MemoryUsage::value(created)) + QStringLiteral("\t/\t")
        + QString::number(MemoryUsage::value(destroyed));
}

} // namespace

void TestController::testManyExports()
{
    memoryRun(MemoryLoad::Exports);
}

void TestController::testManyMeasurementLoads()
{
    memoryRun(MemoryLoad::Loads);
}

// Each export or load runs to its end before the next starts: the same measurement's files
// written by fifty exports at once, or its track lists filled by a hundred loads at once, would
// race on the files and lists instead of showing what one round leaves behind in memory.
void TestController::memoryRun(MemoryLoad load)
{
    success = 0;
    fail = 0;
    // Cleared before the early return, so that a run without a host measurement does not show the
    // previous report.
    lastMemoryReport.clear();
    const int before = MemoryUsage::ramUsageMB();
    MeasurementController* measurements = getMeasurementController();
    const QList<Measurement*> onHost
        = measurements ? measurements->getMeasurementsOnHost() : QList<Measurement*>();
    if (onHost.isEmpty())
        return;
    Measurement* measurement = onHost.last();
    const bool exports = load == MemoryLoad::Exports;
    const int repeats = exports ? 50 : 100;
    // Ten minutes for each round, not for the whole run.
    constexpr int kEachLimitMs = 10 * 60 * 1000;
    int during = before;
    int done = 0;
    for (; done < repeats; ++done) {
        const bool ended = exports
            ? waitFor(measurement, &Measurement::allExportsDone,
                [measurements, measurement] { measurements->exportMeasurement(measurement); },
                kEachLimitMs)
            : waitFor(measurement, &Measurement::loadedMeasurementDataFromDisk,
                [measurement] { measurement->parallelLoadMeasurementDataFromDisk(); },
                kEachLimitMs);
        // Overwritten in every round: the report shows the reading after the last round, not the
        // peak.
        during = MemoryUsage::ramUsageMB();
        // A round that timed out does not raise done: if the third one does not end, the warning
        // names round 3 and the report says 2.
        if (!ended) {
            qCWarning(ovTesting).noquote()
                << QStringLiteral("Memory run: round %1 did not end, run stopped").arg(done + 1);
            break;
        }
    }
    qCDebug(ovTesting).noquote() << "test done, cleanup memory";
    // Delays the last reading, so that clean-up run from the event loop in the meantime shows in
    // the figure.
    Helper::delayProcessEvents(5);
    qCDebug(ovTesting).noquote() << "test done, memory cleanup done";
    const int after = MemoryUsage::ramUsageMB();
    const QString rule = QStringLiteral("========================================");
    // The plus binds tighter than the stream operator, so each label and its numbers form one
    // entry, nine in all with both rules.
    lastMemoryReport << rule
                     << (exports ? QStringLiteral("Exports done:    \t")
                                 : QStringLiteral("Loads done:    \t"))
            + QString::number(done)
                     << QStringLiteral("Memory before: \t") + QString::number(before)
                     << QStringLiteral("Memory during: \t") + QString::number(during)
                     << QStringLiteral("Memory after: \t") + QString::number(after)
                     << QStringLiteral("Tracks \t")
            + counterPair(MemoryUsage::TracksCreated, MemoryUsage::TracksDestroyed)
                     << QStringLiteral("TrackLists \t")
            + counterPair(MemoryUsage::TrackListsCreated, MemoryUsage::TrackListsDestroyed)
                     << QStringLiteral("Measurements \t")
            + counterPair(MemoryUsage::MeasurementsCreated, MemoryUsage::MeasurementsDestroyed)
                     << rule;
    for (const QString& line : qAsConst(lastMemoryReport))
        qCDebug(ovTesting).noquote() << line;
}
