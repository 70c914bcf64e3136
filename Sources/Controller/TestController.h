#pragma once

#include "Controller/AppController.h"
#include "Test/TestCase.h"

#include <QList>
#include <QStringList>

class DeviceManager;
class KitModel;
class MeasurementController;
class ProcessorController;
class RecordController;
class SetupController;
class UploadController;

// Runs the built-in self-tests one after another: creates them by id, starts the first of the
// schedule, reports each start and end through testCaseSignal(), keeps which passed and which
// failed and prints a summary when the schedule is empty. As a device controller it queues the
// tests' messages and counts their outcomes (done and failed, answer times, data rates): the
// statistics the tests report.
//
// Started for testing (setExitAfterTest), it ends the program when the schedule has run empty:
// it records whether every requested test ran and passed (runFailed()) and quits the event
// loop, so the program stops its worker threads before it exits with that result. An id
// without a test is a failed request, not a silent skip.
class TestController : public AppController
{
    Q_OBJECT

public:
    TestController(QObject* parent, DeviceManager* devManager,
        MeasurementController* measurementController, SetupController* setupController,
        RecordController* recordController, UploadController* uploadController,
        ProcessorController* processorController, KitModel* kitsModel);
    ~TestController() override;

    void executeTestCase(TestCase* test);
    quint64 getSuccess() const { return success; }
    quint64 getFail() const { return fail; }
    // Of the failed messages, those no try of which was answered.
    quint64 getUnanswered() const { return unanswered; }
    // Messages dropped before their answer (a flushed queue, a device gone).
    quint64 getAborted() const { return aborted; }
    quint64 getTAverage() const;
    quint64 getKbpsAverage() const;
    void resetStatistics();

    // Whether an id names a test this program has.
    static bool isKnownTestCase(qint64 id);
    // The test of an id, with the controller as parent and controller; null for an unknown id.
    TestCase* createTestCase(qint64 id);

    TestCase::ResultCode getOverallTestResult() const { return overallTestResult; }
    QStringList getTestsSucceeded() const { return testsSucceeded; }
    QStringList getTestsFailed() const { return testsFailed; }
    TestCase* getCurrentTest() const { return currentTest; }
    int scheduledCount() const { return scheduledTestList.size(); }
    // A run started for testing that has ended and did not run and pass every requested test.
    bool runFailed() const { return exitRunFailed; }

    SetupController* getSetupController() const { return setupController; }
    RecordController* getRecordController() const { return recordController; }
    UploadController* getUploadController() const { return uploadController; }
    ProcessorController* getProcessorController() const { return processorController; }
    KitModel* getKitsModel() const { return kitsModel; }
    MeasurementController* getMeasurementController() const { return measurementController; }
    DeviceManager* getDeviceManager() const { return deviceManager(); }
    // The figures block of the last memory run (also on the debug output); empty before one
    // ran or when the host had no measurement.
    QStringList memoryReport() const { return lastMemoryReport; }

signals:
    void testCaseSignal(int testCase, int result);
    // The schedule ran empty in a run started for testing; the event loop is asked to quit.
    void testRunFinished(bool passed);

public slots:
    void scheduleNewTestCase(qulonglong TestCaseID);
    void startTesting();
    void testCaseStarted();
    void testCaseDone();
    void messageDone(quint64 DeviceSerial) override;
    void messageFailed(quint64 DeviceSerial) override;
    void messageAborted(quint64 DeviceSerial) override;
    void setExitAfterTest(bool exitAfterTest);
    void runTests();
    void testManyBigMessages();
    void testInvalidMessages();
    void testManySmallMessages();
    // Memory runs: the last host measurement exported 50 times or loaded 100 times, with the
    // resident memory and the object counters before, during and after (see memoryReport()).
    void testManyExports();
    void testManyMeasurementLoads();

private:
    void allTestsDone();
    void queueForEachConnected(int count, const std::function<Message*(quint64 serial)>& make);
    enum class MemoryLoad { Exports, Loads };
    void memoryRun(MemoryLoad load);

    SetupController* setupController = nullptr;
    RecordController* recordController = nullptr;
    UploadController* uploadController = nullptr;
    ProcessorController* processorController = nullptr;
    KitModel* kitsModel = nullptr;
    QList<TestCase*> scheduledTestList;
    TestCase* currentTest = nullptr;
    TestCase::ResultCode overallTestResult = TestCase::RESULT_INDETERMINATE;
    QStringList testsSucceeded;
    QStringList testsFailed;
    QStringList lastMemoryReport;
    bool exitAfterTest = false;
    bool exitRunFailed = false;
    quint64 success = 0;
    quint64 fail = 0;
    quint64 unanswered = 0;
    quint64 aborted = 0;
    quint64 answerTimeTotal = 0;
    double kBpsTotal = 0.0;
};
