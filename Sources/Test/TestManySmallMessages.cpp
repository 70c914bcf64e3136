#include "Test/TestManySmallMessages.h"

#include "Communication/Messages/GetFirmware.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"

TestManySmallMessages::TestManySmallMessages(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Send many simple messages");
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
    if (SetupController* setup = testController->getSetupController()) {
        setup->setStateRefreshEnabled(false);
        refreshSwitchedOff = true;
    }
    for (quint64 serial : connectedSerials()) {
        for (int i = 0; i < requestsPerSensor; ++i) {
            auto* message = new GetFirmware(serial);
            connect(
                message, &Message::messageFailed, this, qOverload<quint64>(&TestCase::PartFailed));
            if (queueMessage(message))
                ++requestsQueued;
        }
    }
    idleLink = connect(
        testController, &AppController::queuesIdle, this, &TestManySmallMessages::checkResultPart1);
    if (requestsQueued == 0)
        QMetaObject::invokeMethod(
            this, &TestManySmallMessages::checkResultPart1, Qt::QueuedConnection);
}

void TestManySmallMessages::checkResultPart1()
{
    disconnect(idleLink);
    log() << endLine() << "results part 1: "
          << "==============================" << endLine() << statisticsItem(0) << endLine()
          << statisticsItem(1) << endLine() << statisticsItem(2) << endLine() << statisticsItem(3)
          << endLine();
    // Every request answered, none failed: a request that was refused or lost was not checked.
    const bool allAnswered = requestsQueued > 0 && testController->getFail() == 0
        && testController->getSuccess() >= requestsQueued;
    overallResult = allAnswered ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

void TestManySmallMessages::testEnd()
{
    disconnect(idleLink);
    if (refreshSwitchedOff) {
        if (SetupController* setup = testController->getSetupController())
            setup->setStateRefreshEnabled(true);
        refreshSwitchedOff = false;
    }
    TestCase::testEnd();
}
