/*
 * Queues the whole message load up front and judges it once the queues are idle. run queues the
 * commands that switch the mode on and enters Part2 directly, without waiting for answers; Part2
 * adds the commands that switch it off and the page requests. messagesQueued runs through both
 * parts, because checkResultPart2 compares the answers with that total.
 */
#include "Test/TestUploadFlashPages.h"

#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/TestController.h"
#include "Datalayer/FlashAddress.h"

TestUploadFlashPages::TestUploadFlashPages(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Enable ComTest, Upload Flash Pages")
              << QStringLiteral("Part 2: Disable ComTest, Upload Data Pages");
    reportMessageLosses = true;
}

bool TestUploadFlashPages::checkPreconditions()
{
    pauseStateRefresh();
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
    // Both ends move together below, so the window keeps its size.
    stop.incrementAddressByPage(10);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (quint64 serial : connectedSerials()) {
            if (queueMessage(new UploadDataPages(serial, 123, start, stop)))
                ++messagesQueued;
            // Moves on after each request, not each cycle, and even when queuing failed. With two
            // sensors, the first reads windows shifted by 0, 2, 4 pages and the second by 1, 3, 5.
            start.incrementAddressByOnePage();
            stop.incrementAddressByOnePage();
        }
    }
    whenQueuesIdle(messagesQueued > 0, [this] { checkResultPart2(); });
}

void TestUploadFlashPages::checkResultPart2()
{
    logStatisticsLines("results part 2: ");
    overallResult = everyMessageAnswered(messagesQueued) ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

// Every window of 11 pages is read within 2 s even over a slow link; the feature commands and a
// request that runs out of tries fit in the rest.
qint64 TestUploadFlashPages::timeLimitMs() const
{
    return 5 * kMessageLifeMs + qint64(cycles) * 2000;
}
