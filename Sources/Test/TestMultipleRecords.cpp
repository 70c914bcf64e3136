/*
 * Checks that a sensor which is already recording refuses a second start and still answers
 * afterwards. The parts form a chain in which each one is started by a signal that the part before
 * it caused. The set-up and record controllers' signals serve several parts, so their connections
 * are kept in links and cut before the next part makes its own. Parts 5 and 6 follow a single
 * message instead and link to that message directly.
 */
#include "Test/TestMultipleRecords.h"

#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/SetFeature.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"

TestMultipleRecords::TestMultipleRecords(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Prepare for setup") << QStringLiteral("Part 2: Add tracks")
              << QStringLiteral("Part 3: Start recording")
              << QStringLiteral("Part 4: Get Device State")
              << QStringLiteral("Part 5: Start recording, must fail")
              << QStringLiteral("Part 6: Get Device State");
}

bool TestMultipleRecords::checkPreconditions()
{
    startLogPreconditions();
    const QList<quint64> serials = connectedSerials();
    // Exactly one sensor, because the later parts address this one serial and take the first
    // recordingStarted signal as its own.
    const bool met = serials.size() == 1;
    if (met) {
        serial = serials.first();
        logPreconSuccess();
    } else {
        logPreconFailed(QStringLiteral(" needs exactly one connected device"));
    }
    endLogPreconditions();
    return met;
}

// Cuts only the connections stored in links, so others between the same objects stay. The list is
// emptied to be ready for the next part.
void TestMultipleRecords::cutLinks()
{
    for (const QMetaObject::Connection& link : links)
        disconnect(link);
    links.clear();
}

void TestMultipleRecords::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    SetupController* setup = testController->getSetupController();
    // Connected before prepareForSetup(), so that the answer cannot come before someone listens.
    links << connect(setup, &SetupController::setupDone, this, &TestMultipleRecords::Part2)
          << connect(
                 setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->prepareForSetup();
}

void TestMultipleRecords::Part2()
{
    logPartSuccess();
    currentTestStep = 2;
    logPartStarted();
    // setupDone ends both set-up steps. If the link to Part2() stayed, the signal meant for
    // Part3() would start Part2() again.
    cutLinks();
    SetupController* setup = testController->getSetupController();
    links << connect(setup, &SetupController::setupDone, this, &TestMultipleRecords::Part3)
          << connect(
                 setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->setBaseFrequency(100);
    setup->addRawAccelTracks(0);
    setup->addRawGyroTracks(0);
    setup->finishSetup();
}

void TestMultipleRecords::Part3()
{
    logPartSuccess();
    currentTestStep = 3;
    logPartStarted();
    cutLinks();
    RecordController* record = testController->getRecordController();
    links << connect(record, &RecordController::recordingStarted, this, &TestMultipleRecords::Part4)
          << connect(record, &RecordController::recordingActionFailed, this,
                 qOverload<quint64>(&TestCase::PartFailed));
    record->startRecording();
}

// The serial is not needed, since the preconditions allow one sensor only.
void TestMultipleRecords::Part4(qulonglong deviceSerial)
{
    Q_UNUSED(deviceSerial)
    logPartSuccess();
    currentTestStep = 4;
    logPartStarted();
    cutLinks();
    SetupController* setup = testController->getSetupController();
    // The set-up controller's counts run over the program's life: only this part's own count.
    abortedBeforePart4 = setup->getMessagesAborted();
    failedBeforePart4 = setup->getMessagesFailed();
    // queuesIdle tells that the requests are over, not that they went well, so CheckPart4() has to
    // look at the counts saved above.
    links << connect(setup, &AppController::queuesIdle, this, &TestMultipleRecords::CheckPart4)
          << connect(
                 setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    // Sent last: the counts must be saved and the links made before this request can change or
    // trigger them.
    setup->requestDeviceState(serial);
}

void TestMultipleRecords::CheckPart4()
{
    SetupController* setup = testController->getSetupController();
    // If 3 messages had been aborted before this part, 3 now means success and 4 means the state
    // request was lost. The failed count works the same way.
    if (setup->getMessagesAborted() > abortedBeforePart4
        || setup->getMessagesFailed() > failedBeforePart4) {
        // Cut before the failure is reported, so that a further queuesIdle cannot bring the test
        // back here.
        cutLinks();
        PartFailed();
        return;
    }
    cutLinks();
    Part5();
}

void TestMultipleRecords::Part5()
{
    logPartSuccess();
    currentTestStep = 5;
    logPartStarted();
    // The sensor records already: it must refuse a second start.
    auto* start = new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0);
    // The links are the other way round from the other parts: an accepted start fails the test,
    // and a failed message leads on to Part6(). They are not stored in links, as they end with the
    // message.
    connect(start, &Message::messageDone, this, qOverload<quint64>(&TestCase::PartFailed));
    connect(start, &Message::messageFailed, this, &TestMultipleRecords::Part6);
    // A message that never entered the queue proves nothing about the sensor, so it counts as a
    // failure and not as the refusal hoped for.
    if (!queueMessage(start))
        PartFailed();
}

void TestMultipleRecords::Part6()
{
    currentTestStep = 6;
    // A plain firmware request shows that the sensor still answers after refusing the start. Here
    // the links have their usual meaning: done passes, failed fails.
    auto* firmware = new GetFirmware(serial);
    connect(firmware, &Message::messageDone, this, &TestMultipleRecords::FinalPart);
    connect(firmware, &Message::messageFailed, this, qOverload<quint64>(&TestCase::PartFailed));
    if (!queueMessage(firmware))
        PartFailed();
}

// Reached only through the answer to the firmware request, so every earlier part has gone as
// expected and no counts need checking.
void TestMultipleRecords::FinalPart()
{
    overallResult = RESULT_PASS;
    testEnd();
}

// A set-up in two steps, a start, state queries and two single requests: each ends at the
// latest when its requests have run out of tries.
qint64 TestMultipleRecords::timeLimitMs() const
{
    return 5 * kMessageLifeMs;
}
