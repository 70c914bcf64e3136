/*
 * Sends one batch of malformed requests per part and moves on when the queues are idle. batch
 * builds the requests and picks the following step, the PartN slots only pass their number to
 * nextPart, and the two counting slots collect the outcomes. The counters run over all five parts,
 * so checkResult alone gives the verdict.
 */
#include "Test/TestinvalidAddressRange.h"

#include "Communication/Messages/TestMessage.h"
#include "Controller/TestController.h"

#include <QTimer>

namespace {

// One kind of request: the command, the response that would mean it was accepted, and the payload.
struct InvalidRequest
{
    const char* command;
    const char* response;
    QByteArray payload;
};

// Part n uses entry n - 1.
const InvalidRequest& invalidRequest(int part)
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The part must be 1 to 5, as the index is not checked.
    static const InvalidRequest requests[] = {
        {"<GetFlashPage>", "<SndFlashPage>", QByteArray::fromHex("000087A0")}, // page above 63
        {"<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("000087A0000087A0")},
        {"<GetFlashPages>", "<SndFlashPages>",
            QByteArray::fromHex("0000020200000101")}, // start after stop
        {"<GetFlashPage>", "<SndFlashPage>", QByteArray::fromHex("000001")}, // 3 bytes
        {"<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("00000101000002")}, // 7 bytes
    };
    return requests[part - 1];
}

} // namespace

TestinvalidAddressRange::TestinvalidAddressRange(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Too big adress")
              << QStringLiteral("Part 2: Too big address ranges")
              << QStringLiteral("Part 3: Negative address ranges")
              << QStringLiteral("Part 4: Too short adress")
              << QStringLiteral("Part 5: Too short adress range");
}

bool TestinvalidAddressRange::checkPreconditions()
{
    return checkForConnectedSensors();
}

void TestinvalidAddressRange::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    batch(1);
}

void TestinvalidAddressRange::batch(int part)
{
    const InvalidRequest& request = invalidRequest(part);
    int queued = 0;
    for (int cycle = 0; cycle < cyclesPerPart; ++cycle) {
        for (quint64 serial : connectedSerials()) {
            auto* message = new TestMessage(serial, QString::fromLatin1(request.command),
                QString::fromLatin1(request.response), request.payload, 2048);
            // Connected before queuing so that no outcome is missed. An answer counts as accepted
            // and a failure as rejected; a request that ends in neither way leaves the sums short,
            // which checkResult treats as a failure.
            connect(message, &Message::messageDone, this, &TestinvalidAddressRange::CountAccepted);
            connect(
                message, &Message::messageFailed, this, &TestinvalidAddressRange::CountRejected);
            if (queueMessage(message)) {
                ++queued;
                ++requestsSent;
            }
        }
    }
    // Entry part - 1 is the step after that part: part 1 leads to Part2 and part 5 to checkResult.
    // The table is static, so the lambda can still use it after batch has returned.
    static void (TestinvalidAddressRange::*const next[])() = {&TestinvalidAddressRange::Part2,
        &TestinvalidAddressRange::Part3, &TestinvalidAddressRange::Part4,
        &TestinvalidAddressRange::Part5, &TestinvalidAddressRange::checkResult};
    // The part is captured by value because the lambda may run after this call is over.
    whenQueuesIdle(queued > 0, [this, part] { (this->*next[part - 1])(); });
}

void TestinvalidAddressRange::nextPart(int part)
{
    // Logged as a success whatever the sensors answered; a wrongly accepted request shows only in
    // the final verdict.
    logPartSuccess();
    currentTestStep = quint16(part);
    logPartStarted();
    batch(part);
}

void TestinvalidAddressRange::Part2()
{
    nextPart(2);
}

void TestinvalidAddressRange::Part3()
{
    nextPart(3);
}

void TestinvalidAddressRange::Part4()
{
    nextPart(4);
}

void TestinvalidAddressRange::Part5()
{
    nextPart(5);
}

void TestinvalidAddressRange::CountAccepted()
{
    ++nrOfAcceptedAdresses;
}

void TestinvalidAddressRange::CountRejected()
{
    ++nrOfRejectedAdresses;
}

void TestinvalidAddressRange::checkResult()
{
    log() << endLine() << "=============================="
          << "Accepted invalid adresses: " << quint64(nrOfAcceptedAdresses)
          << "Rejeced invalid adresses: " << quint64(nrOfRejectedAdresses) << endLine()
          << "=Messages:====================" << statisticsItem(0) << statisticsItem(1)
          << statisticsItem(2) << statisticsItem(3);
    // Passed only when every request sent was refused: one that was lost (aborted) was not
    // checked, and none sent checks nothing.
    const bool allRefused = requestsSent > 0 && nrOfAcceptedAdresses == 0
        && quint32(nrOfRejectedAdresses) == requestsSent;
    overallResult = allRefused ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

// A sensor may refuse an invalid request by not answering it until the request runs out of
// tries: every request may take a request's whole life.
qint64 TestinvalidAddressRange::timeLimitMs() const
{
    // By default 5 + 5 * 50 = 255 message lives: fifty requests in each of the five parts, plus
    // five lives to spare.
    return 5 * kMessageLifeMs + 5 * qint64(cyclesPerPart) * kMessageLifeMs;
}
