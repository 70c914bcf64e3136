#include "Test/TestUploadFlashPages.h"

#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Datalayer/FlashAddress.h"

TestUploadFlashPages::TestUploadFlashPages(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Enable ComTest, Upload Flash Pages")
              << QStringLiteral("Part 2: Disable ComTest, Upload Data Pages");
}

bool TestUploadFlashPages::checkPreconditions()
{
    if (SetupController* setup = testController ? testController->getSetupController() : nullptr) {
        setup->setStateRefreshEnabled(false);
        refreshSwitchedOff = true;
    }
    return checkForConnectedSensors();
}

void TestUploadFlashPages::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    for (quint64 serial : connectedSerials()) {
        if (queueMessage(new SetFeature(serial, INDEX_FEATURE_COM_TEST, true, 0)))
            ++messagesQueued;
    }
    Part2();
}

void TestUploadFlashPages::Part2()
{
    currentTestStep = 2;
    overallResult = RESULT_RUNNING;
    for (quint64 serial : connectedSerials()) {
        if (queueMessage(new SetFeature(serial, INDEX_FEATURE_COM_TEST, false, 0)))
            ++messagesQueued;
    }
    FlashAddress start(0, 3, 0);
    FlashAddress stop = start;
    stop.incrementAddressByPage(10);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (quint64 serial : connectedSerials()) {
            if (queueMessage(new UploadDataPages(serial, 123, start, stop)))
                ++messagesQueued;
            start.incrementAddressByOnePage();
            stop.incrementAddressByOnePage();
        }
    }
    idleLink = connect(
        testController, &AppController::queuesIdle, this, &TestUploadFlashPages::checkResultPart2);
    if (messagesQueued == 0)
        QMetaObject::invokeMethod(
            this, &TestUploadFlashPages::checkResultPart2, Qt::QueuedConnection);
}

void TestUploadFlashPages::checkResultPart2()
{
    disconnect(idleLink);
    log() << endLine() << "results part 2: "
          << "==============================" << endLine() << statisticsItem(0) << endLine()
          << statisticsItem(1) << endLine() << statisticsItem(2) << endLine() << statisticsItem(3)
          << endLine();
    const bool allAnswered = messagesQueued > 0 && testController->getFail() == 0
        && testController->getSuccess() >= messagesQueued;
    overallResult = allAnswered ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

void TestUploadFlashPages::testEnd()
{
    disconnect(idleLink);
    if (refreshSwitchedOff) {
        if (SetupController* setup = testController->getSetupController())
            setup->setStateRefreshEnabled(true);
        refreshSwitchedOff = false;
    }
    TestCase::testEnd();
}
