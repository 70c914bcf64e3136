#include "Test/TestManySmallMessages.h"

#include "Communication/Messages/GetFirmware.h"
#include "Controller/TestController.h"

TestManySmallMessages::TestManySmallMessages(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Send many simple messages");
    reportMessageLosses = true;
}

bool TestManySmallMessages::checkPreconditions()
{
    const bool met = checkForConnectedSensors();
    if (!met)
        overallResult = RESULT_FAIL;
    return met;
}

void TestManySmallMessages::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    Part1();
}

void TestManySmallMessages::Part1()
{
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    pauseStateRefresh();
    for (quint64 serial : connectedSerials()) {
        for (int i = 0; i < requestsPerSensor; ++i) {
            auto* message = new GetFirmware(serial);
            if (!queueMessage(message))
                continue;
            ++requestsQueued;
            // After the controller's own link: the failure is counted before the test ends on it.
            connect(
                message, &Message::messageFailed, this, qOverload<quint64>(&TestCase::PartFailed));
        }
    }
    whenQueuesIdle(requestsQueued > 0, [this] { checkResultPart1(); });
}

void TestManySmallMessages::checkResultPart1()
{
    logStatisticsLines("results part 1: ");
    // Every request answered, none failed: a request that was refused or lost was not checked.
    overallResult = everyMessageAnswered(requestsQueued) ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

// A firmware request is answered within 100 ms even over a slow link; the first that fails ends
// the test anyway.
qint64 TestManySmallMessages::timeLimitMs() const
{
    return 5 * kMessageLifeMs + qint64(requestsPerSensor) * 100;
}
