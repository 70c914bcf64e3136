/*
 * Drives repeated processing through the event loop: run checks the controllers and opens the
 * first round, startRound hands the host's measurements to the processor controller, and each
 * accepted completion passes through checkSignalProcessingSuccess to checkResult, which waits,
 * opens the next round or gives the verdict. The pending set ties these steps together, as a round
 * is over when it is empty. Once overallResult leaves RESULT_RUNNING, late completions are
 * ignored.
 */
#include "Test/TestProcess.h"

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/TestController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

TestProcess::TestProcess(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
}

// Passes unconditionally: missing controllers and an empty host are caught in run and startRound,
// where they fail the test.
bool TestProcess::checkPreconditions()
{
    startLogPreconditions();
    endLogPreconditions();
    return true;
}

void TestProcess::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    if (!testController->getProcessorController() || !testController->getMeasurementController()) {
        failWith(QStringLiteral(" no processor or measurement controller"));
        return;
    }
    startRound();
}

void TestProcess::startRound()
{
    ++roundsStarted;
    // Fetched anew each round, so a round covers what is on the host when it starts.
    const QList<Measurement*> measurements
        = testController->getMeasurementController()->getMeasurementsOnHost();
    if (measurements.isEmpty()) {
        // Nothing to process would leave the test waiting for a completion that never comes.
        log() << "No measurement on the host to process." << endLine();
        overallResult = RESULT_FAIL;
        testEnd();
        return;
    }
    ProcessorController* processors = testController->getProcessorController();
    for (Measurement* measurement : measurements) {
        // Queued: a measurement with nothing to process completes inside its start call, and
        // must count after it was counted as started.
        if (!connected.contains(measurement)) {
            connect(measurement, &Measurement::signalProcessingComplete, this,
                &TestProcess::checkSignalProcessingSuccess, Qt::QueuedConnection);
            // Remembered across rounds, since a second link would queue every completion twice,
            // and the surplus one could clear the measurement's pending entry of the following
            // round. The QPointer entry turns null when its measurement is destroyed, so a new one
            // at the same address still gets its own link.
            connected.append(measurement);
        }
        ++measurementsProcessStarted;
        pending.insert(measurement);
        if (!processors->tryProcessMeasurement(
                measurement, ProcessorController::KMerelProcessor, false, true, QString())) {
            // Taken back so that only accepted starts stay counted. Measurements started earlier
            // in this round may still complete, but the failed result set below makes their
            // completions ignored.
            pending.remove(measurement);
            --measurementsProcessStarted;
            log() << "Processing of " << measurement->displayName() << " could not be started."
                  << endLine();
            overallResult = RESULT_FAIL;
            testEnd();
            return;
        }
    }
}

void TestProcess::checkSignalProcessingSuccess(Measurement* measurement)
{
    if (overallResult != RESULT_RUNNING || !pending.remove(measurement))
        return; // a processing this test did not start, or one after the test's end
    qCDebug(ovTesting).noquote() << "Measurement processed: " + measurement->displayName();
    if (kitsProcessed(measurement)) {
        ++measurementsProcessedSuccess;
    } else {
        ++measurementsProcessedFail;
        log() << endLine() << "Processing of " << measurement->displayName()
              << " left a kit unprocessed.";
    }
    checkResult();
}

bool TestProcess::kitsProcessed(Measurement* measurement)
{
    // The loop goes on after an unprocessed kit so that kitsChecked covers them all. A measurement
    // without a MerelKit returns true and adds nothing to that count.
    bool all = true;
    for (quint64 id : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<MerelKit*>(measurement->getKit(id));
        if (!kit)
            continue;
        ++kitsChecked;
        if (kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt() != MerelKit::STATE_PROCESSED)
            all = false;
    }
    return all;
}

void TestProcess::checkResult()
{
    log() << endLine() << "=============================="
          << "Signal Processings Started: " << quint64(measurementsProcessStarted)
          << "Signal Processings Suceeded: " << quint64(measurementsProcessedSuccess)
          << "Signal Processings Failed: " << quint64(measurementsProcessedFail);
    // Reached after each accepted completion: with 4 measurements, the first three calls of a
    // round only log the counts.
    if (!pending.isEmpty())
        return;
    // A failure ends the test after the current round. Completions arrive queued, so startRound
    // returns before the next one is handled and the rounds do not nest.
    if (measurementsProcessedFail == 0 && roundsStarted < rounds) {
        startRound();
        return;
    }
    log() << endLine();
    if (kitsChecked == 0)
        log() << "No activity-monitoring kit was processed." << endLine();
    overallResult = measurementsProcessedFail == 0 && kitsChecked > 0 ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

// Every host measurement processed ten times, one round after another; a long measurement
// (a week of samples) takes minutes a round on a loaded machine.
qint64 TestProcess::timeLimitMs() const
{
    // An empty host counts as one measurement. With 3 measurements and 10 rounds the limit is 5 +
    // 10 * 3 * 5 = 155 message lives.
    const int measurements = testController && testController->getMeasurementController()
        ? testController->getMeasurementController()->getMeasurementsOnHost().size()
        : 0;
    return 5 * kMessageLifeMs + qint64(rounds) * qMax(1, measurements) * 5 * kMessageLifeMs;
}
