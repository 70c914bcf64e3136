/*
 * Sends a long run of current-value requests through the controller's message queues and counts
 * the answers. run() programs the sensors through the set-up controller, whose setupDone signal
 * starts Part2(). That queues everything in one go: sampling on, the request cycles, sampling off.
 * checkResult() follows once the queues are idle and compares the answers with messagesQueued, the
 * number of messages queueLinked() got accepted.
 */
#include "Test/TestGetCurrentValues.h"

#include "Communication/Messages/GetCurrentValues.h"
#include "Communication/Messages/SetFeature.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"

TestGetCurrentValues::TestGetCurrentValues(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Enable Recording, Upload 1000 Current Values");
    reportMessageLosses = true;
}

bool TestGetCurrentValues::checkPreconditions()
{
    return checkForConnectedSensors();
}

void TestGetCurrentValues::run()
{
    TestCase::run();
    currentTestStep = 1;
    overallResult = RESULT_RUNNING;
    SetupController* setup = testController->getSetupController();
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->prepareForSetup();
    setup->setBaseFrequency(1000);
    setup->setPowerManager(1);
    for (quint64 serial : connectedSerials()) {
        auto* feature = new SetFeature(serial, INDEX_FEATURE_POWER_MANAGER, true, 0);
        // A refused message still belongs to this method, so it is deleted here.
        if (!setup->scheduleMessage(feature, false))
            delete feature;
    }
    setup->addFrequencyTracks(1);
    setup->addRawGyroTrack(1, 2);
    connect(setup, &SetupController::setupDone, this, &TestGetCurrentValues::Part2);
    setup->finishSetup();
}

void TestGetCurrentValues::queueLinked(Message* message)
{
    // A refused message is neither counted nor linked, so the final check does not wait for its
    // answer.
    if (!queueMessage(message))
        return;
    ++messagesQueued;
    // After the controller's own links: the failure is counted before the test ends on it.
    connect(message, &Message::messageFailed, this, qOverload<quint64>(&TestCase::PartFailed));
    connect(message, &Message::messageAborted, this, qOverload<quint64>(&TestCase::PartFailed));
}

void TestGetCurrentValues::Part2()
{
    SetupController* setup = testController->getSetupController();
    // Drops the setupDone and setupFailed links, so that a later signal of the controller cannot
    // start this part again.
    disconnect(setup, nullptr, this, nullptr);
    for (quint64 serial : connectedSerials())
        queueLinked(new SetFeature(serial, INDEX_FEATURE_SAMPLE, true, 0));
    // With two sensors and 1000 cycles this queues 2000 requests; the switches on and off add 4,
    // so 2004 answers are expected.
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (quint64 serial : connectedSerials())
            queueLinked(new GetCurrentValues(serial, 2));
    }
    for (quint64 serial : connectedSerials())
        queueLinked(new SetFeature(serial, INDEX_FEATURE_SAMPLE, false, 0));
    whenQueuesIdle(messagesQueued > 0, [this] { checkResult(); });
}

void TestGetCurrentValues::checkResult()
{
    log() << endLine() << "==============================" << statisticsItem(0) << statisticsItem(1)
          << statisticsItem(2) << statisticsItem(3);
    overallResult = everyMessageAnswered(messagesQueued) ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

// The set-up, then the current values, each answered within 100 ms even over a slow link; a
// failed request ends the test anyway.
qint64 TestGetCurrentValues::timeLimitMs() const
{
    // 1000 cycles add 100,000 ms to the five message lives.
    return 5 * kMessageLifeMs + qint64(cycles) * 100;
}
