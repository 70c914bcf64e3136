#include "OrvaniTest.h"
#include "ProtocolTestSupport.h"

#include "Communication/Messages/GetBatVoltage.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Messages/SetTime.h"
#include "Communication/Messages/StoreSettings.h"
#include "Controller/AppController.h"
#include "Controller/DeviceGateway.h"
#include "Controller/MessageLists.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ProtocolTest;

namespace {

// In-process link double: records every written frame and feeds reply bytes back the way the
// receive path does, every raw chunk first, then each complete frame cut from the device's
// receive buffer.
class FakeLink : public DeviceGateway
{
public:
    QMap<quint64, bool> devices; // serial -> online
    QList<QPair<quint64, QByteArray>> written;
    QMap<quint64, QByteArray> buffers;
    int bufferClears = 0;

    bool hasDevice(quint64 serial) const override { return devices.contains(serial); }
    bool getDeviceOnline(quint64 serial) const override { return devices.value(serial, false); }
    void writeToDevice(quint64 serial, QByteArray frame) override
    {
        written.append({serial, frame});
    }
    void clearDeviceDataBuffers(quint64 serial) override
    {
        buffers.remove(serial);
        ++bufferClears;
    }

    QList<QByteArray> writtenTo(quint64 serial) const
    {
        QList<QByteArray> frames;
        for (const auto& entry : written) {
            if (entry.first == serial)
                frames.append(entry.second);
        }
        return frames;
    }

    void feed(quint64 serial, const QByteArray& chunk)
    {
        emit receivedDataFromDevice(serial, chunk);
        buffers[serial].append(chunk);
        for (const QByteArray& frame : takeFrames(buffers[serial]))
            emit receivedMessageFromDevice(serial, frame);
    }

    void goOffline(quint64 serial)
    {
        devices[serial] = false;
        emit deviceDisconnected(serial);
    }
};

class Controller : public AppController
{
public:
    explicit Controller(DeviceGateway* link)
        : AppController(nullptr, link, nullptr)
    {
    }
    using AppController::activeMessages;
    using AppController::addListeningMessage;
    using AppController::listeningMessages;
    using AppController::numberOfActiveMessages;
    using AppController::numberOfScheduledMessages;
    using AppController::removeScheduledMessage;
    using AppController::scheduledMessages;

    std::function<void(quint64)> onAborted;
    void messageAborted(quint64 serial) override
    {
        AppController::messageAborted(serial);
        if (onAborted)
            onAborted(serial);
    }
};

// What a listener double saw; kept by the test, since a finished listener is deleted on its
// thread.
struct StreamRecord
{
    QMutex mutex;
    QList<QByteArray> chunks;
    QList<QThread*> threads;

    // A copy of its own, made under the lock: a shared copy dropped later would leave the list
    // to the parse thread's next append with nothing ordering the two (Qt looks whether the
    // list is still shared without acquiring).
    QList<QByteArray> received()
    {
        QMutexLocker locker(&mutex);
        QList<QByteArray> copy = chunks;
        copy.detach();
        return copy;
    }
    QThread* ranOn()
    {
        QMutexLocker locker(&mutex);
        return threads.value(0);
    }
};

// Listener double: done after `chunksUntilDone` chunks (0: never). With a gate, each chunk
// waits (at most five seconds) for the gate to open before it is taken.
class StreamProbe : public Message
{
public:
    StreamProbe(quint64 serial, int chunksUntilDone, StreamRecord* record = nullptr,
        QSemaphore* gate = nullptr)
        : Message(serial)
        , chunksUntilDone(chunksUntilDone)
        , record(record)
        , gate(gate)
    {
    }
    void BeforeComposeHook() override { }
    bool tryToParseStream(const QByteArray& data) override
    {
        if (gate)
            gate->tryAcquire(1, 5000);
        ++chunksSeen;
        if (record) {
            QMutexLocker locker(&record->mutex);
            record->chunks.append(data);
            record->threads.append(QThread::currentThread());
        }
        if (chunksUntilDone && chunksSeen >= chunksUntilDone)
            setDone();
        return true;
    }

private:
    int chunksUntilDone;
    int chunksSeen = 0;
    StreamRecord* record;
    QSemaphore* gate;
};

enum Outcome { Waiting, Done, Failed };

// Drops what the queues hold for the device, by `other` (a controller that did not queue it).
using Drop = std::function<void(FakeLink* link, AppController* other, quint64 serial)>;

// A query that never says it may go: it holds up its device's queue until it is taken back.
class HeldBack : public GetState
{
public:
    using GetState::GetState;
    bool readyToSend() override { return false; }
};

// What keeps a device from the second controller's message, and how it ends: `block` makes the
// first controller hold the device (returns the message that does); `release` lets it go.
struct DeviceHold
{
    std::function<Message*(Controller* first, quint64 serial)> block;
    std::function<void(FakeLink* link, Controller* first, Message* holder, quint64 serial)> release;
};

} // namespace

Q_DECLARE_METATYPE(Drop)
Q_DECLARE_METATYPE(DeviceHold)

class TestAppController : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oneRequestPerDeviceAtATime();
    void refusedForUnknownOrOfflineDevice();
    void triesRunOutThenQueueMovesOn();
    void aTryIsCountedOnlyForASending();
    void retriesOfAMessageOnItsOwnThread();
    void retryMarksUnderStress();
    void replyChunksThroughTheLink_data();
    void replyChunksThroughTheLink();
    void headWaitsForItsOwnController();
    void timedOutMessageMovesToTheResender();
    void frameHandedOncePerController();
    void flushEndsEveryDroppedMessage();
    void scheduleWithFlush();
    void disconnectEndsEverything();
    void idleDetection();
    void idleOnceTheLastMessageFails();
    void anUnsentMessageDroppedReachesItsOwner_data();
    void anUnsentMessageDroppedReachesItsOwner();
    void anExpiryAfterTheEndReportsNothing_data();
    void anExpiryAfterTheEndReportsNothing();
    void listenersGetEveryChunkOnTheParseThread();
    void listenerChunksDoNotHoldTheGuiThread();
    void doneMarksOfListenersUnderStress();
    void directlySentMessageIsResentAndLeavesWhenItFails();
    void sendPassRunsOnlyWhileThereIsWork();
    void messageQueuedFromAnotherThreadWakesThePass();
    void passSleepsWhileAnotherControllerHoldsTheDevice_data();
    void passSleepsWhileAnotherControllerHoldsTheDevice();

private:
    Controller* online(quint64 serial);
    // An unanswered state query for the online `serial` on a thread of its own (as an upload's
    // messages are), scheduled with the first controller; its failures are counted in
    // `failures` on this thread. The thread ends in cleanup().
    GetState* scheduleUnansweredOnItsThread(quint64 serial, int retryMs, int tries, int* failures);

    FakeLink* link = nullptr;
    Controller* first = nullptr; // receives the link's frames
    Controller* second = nullptr;
    QThread messageThread;
};

void TestAppController::init()
{
    link = new FakeLink;
    first = new Controller(link);
    second = new Controller(link);
}

void TestAppController::cleanup()
{
    messageThread.quit();
    messageThread.wait();
    delete second;
    delete first;
    delete link;
    second = first = nullptr;
    link = nullptr;
}

Controller* TestAppController::online(quint64 serial)
{
    link->devices[serial] = true;
    return first;
}

void TestAppController::oneRequestPerDeviceAtATime()
{
    const quint64 serial = freshSerial();
    const quint64 other = freshSerial();
    online(serial);
    online(other);
    auto* state = new GetState(serial);
    auto* voltage = new GetBatVoltage(serial);
    auto* elsewhere = new StoreSettings(other);
    QSignalSpy stateValue(state, &GetState::gotDeviceState);
    QSignalSpy voltageValue(voltage, &GetBatVoltage::gotBatVoltage);
    QVERIFY(first->scheduleMessage(state, false));
    QVERIFY(first->scheduleMessage(voltage, false));
    QVERIFY(first->scheduleMessage(elsewhere, false));

    first->sendScheduledMessages();
    first->sendScheduledMessages();
    QCOMPARE(link->writtenTo(serial), QList<QByteArray> {frame(0, "<GetState>")});
    QCOMPARE(link->writtenTo(other), QList<QByteArray> {frame(0, "<StoreSettings>")});

    // The reply frees the device; the hand-off sends the next request at once.
    link->feed(serial, frame(0, "<SndState>", hex("02")));
    QCOMPARE(stateValue.count(), 1);
    QCOMPARE(link->writtenTo(serial).size(), 2);
    QCOMPARE(link->writtenTo(serial).at(1), frame(1, "<GetBatVoltage>"));
    link->feed(serial, frame(1, "<SndBatVoltage>", hex("0F A0")));
    QCOMPARE(voltageValue.count(), 1);
    QCOMPARE(first->getMessagesDone(), quint64(2));
    QCOMPARE(*first->activeMessages(serial), QList<Message*>());
}

void TestAppController::refusedForUnknownOrOfflineDevice()
{
    const quint64 unknown = freshSerial();
    const quint64 offline = freshSerial();
    link->devices[offline] = false;
    std::unique_ptr<Message> toUnknown(new GetState(unknown));
    std::unique_ptr<Message> toOffline(new GetState(offline));
    QVERIFY(!first->scheduleMessage(toUnknown.get(), false));
    QVERIFY(!first->scheduleMessage(toOffline.get(), false));
    first->sendScheduledMessages();
    QCOMPARE(first->numberOfScheduledMessages(), quint64(0));
    QVERIFY(link->written.isEmpty());
}

void TestAppController::triesRunOutThenQueueMovesOn()
{
    const quint64 serial = freshSerial();
    online(serial);
    auto* unanswered = new SetTime(serial, 0x01020304);
    unanswered->setRetryTime(20);
    auto* next = new StoreSettings(serial);
    QSignalSpy timeouts(unanswered, &Message::messageTimeout);
    QSignalSpy failed(unanswered, &Message::messageFailed);
    QSignalSpy aborted(unanswered, &Message::messageAborted);
    QVERIFY(first->scheduleMessage(unanswered, false));
    QVERIFY(first->scheduleMessage(next, false));

    QVERIFY(failed.wait(20000));
    // Failed, it leaves the device's queue without waiting for another frame.
    QTRY_COMPARE_WITH_TIMEOUT(link->writtenTo(serial).size(), 21, 10000);
    const QList<QByteArray> frames = link->writtenTo(serial);
    const QByteArray request = frame(0, "<SetTime>", hex("01020304"));
    for (int i = 0; i < 20; ++i)
        QCOMPARE(frames.at(i), request);
    QCOMPARE(frames.at(20), frame(1, "<StoreSettings>"));
    QCOMPARE(timeouts.count(), 19);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(first->getMessagesTimedOut(), quint64(19));
    QCOMPARE(first->getMessagesFailed(), quint64(1));
}

GetState* TestAppController::scheduleUnansweredOnItsThread(
    quint64 serial, int retryMs, int tries, int* failures)
{
    online(serial);
    messageThread.start();
    auto* unanswered = new GetState(serial);
    unanswered->setRetryTime(retryMs);
    unanswered->setMaxRetries(tries);
    unanswered->moveToThread(&messageThread);
    connect(unanswered, &Message::messageFailed, this, [failures] { ++*failures; });
    return first->scheduleMessage(unanswered, false) ? unanswered : nullptr;
}

void TestAppController::aTryIsCountedOnlyForASending()
{
    // A message on a thread of its own (as an upload is) while the sending thread is held up
    // for many retry periods: its tries are not used up without being sent.
    const quint64 serial = freshSerial();
    int failures = 0;
    GetState* unanswered = scheduleUnansweredOnItsThread(serial, 20, 3, &failures);
    QVERIFY(unanswered);
    first->sendScheduledMessages();
    QCOMPARE(link->writtenTo(serial).size(), 1);

    QThread::msleep(300); // this thread sends nothing meanwhile
    QVERIFY(!unanswered->failed()); // still in the queue: disposed by a later pass only
    QTRY_COMPARE_WITH_TIMEOUT(failures, 1, 20000);
    QCOMPARE(link->writtenTo(serial).size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(first->activeMessages(serial)->isEmpty(), 10000);
}

void TestAppController::retriesOfAMessageOnItsOwnThread()
{
    // Many quick time-outs on the message's own thread while this thread sends it again each
    // time: the time-out's reading of the message and the next sending's composing of it are
    // ordered (the thread sanitizer build reports it otherwise).
    const quint64 serial = freshSerial();
    int failures = 0;
    QVERIFY(scheduleUnansweredOnItsThread(serial, 1, 40, &failures));
    QDeadlineTimer deadline(60000);
    while (failures == 0 && !deadline.hasExpired()) {
        first->sendScheduledMessages();
        QCoreApplication::processEvents();
    }
    QCOMPARE(failures, 1);
    QCOMPARE(link->writtenTo(serial).size(), 40);
    QTRY_VERIFY_WITH_TIMEOUT(first->activeMessages(serial)->isEmpty(), 10000);
}

void TestAppController::retryMarksUnderStress()
{
    // Messages on a thread of their own (as an upload is) time out every millisecond while this
    // thread's sending pass runs without a pause and takes none of its events, which would order
    // the two threads: the marks of a retry, a failure and the tries are read here as the
    // time-outs write them there. Every message is sent exactly its tries and fails once; the
    // thread sanitizer build reports the marks when they are plain fields.
    constexpr int kMessages = 8;
    constexpr int kTries = 30;
    int failures = 0;
    QList<quint64> serials;
    for (int i = 0; i < kMessages; ++i) {
        serials.append(freshSerial());
        QVERIFY(scheduleUnansweredOnItsThread(serials.last(), 1, kTries, &failures));
    }
    const auto written = [this, &serials] {
        int frames = 0;
        for (quint64 serial : qAsConst(serials))
            frames += link->writtenTo(serial).size();
        return frames;
    };
    QDeadlineTimer deadline(120000);
    while (written() < kMessages * kTries && !deadline.hasExpired())
        first->sendScheduledMessages();
    QTRY_COMPARE_WITH_TIMEOUT(failures, kMessages, 30000);
    for (quint64 serial : qAsConst(serials)) {
        QCOMPARE(link->writtenTo(serial).size(), kTries);
        QTRY_VERIFY_WITH_TIMEOUT(first->activeMessages(serial)->isEmpty(), 10000);
    }
}

void TestAppController::replyChunksThroughTheLink_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("warning");

    const QByteArray token("<SndBatVoltage>");
    const QByteArray reply = frame(0, token, hex("0F A0"));
    QTest::newRow("whole reply") << QByteArrayList {reply} << int(Done) << QString();
    QByteArrayList bytes;
    for (char byte : reply)
        bytes.append(QByteArray(1, byte));
    QTest::newRow("split byte by byte") << bytes << int(Done) << QString();
    QTest::newRow("two frames in one chunk")
        << QByteArrayList {frame(9, "<SndState>", hex("01")) + reply} << int(Done) << QString();
    QTest::newRow("reply and the start of the next")
        << QByteArrayList {reply + QByteArray("<msg>\x01<Snd", 10)} << int(Done) << QString();
    QTest::newRow("wrong number") << QByteArrayList {frame(1, token, hex("0F A0"))} << int(Waiting)
                                  << QString();
    QTest::newRow("wrong length") << QByteArrayList {frame(0, token, hex("0F A0 01"))}
                                  << int(Failed) << QString();
    QTest::newRow("refusal") << QByteArrayList {refusal(0, 0xEC)} << int(Failed)
                             << "<GetBatVoltage> on device [0-9a-f]+ with FW DEVICE_OFFLINE NOK with error code -20: "
                                "ERROR_DEVICE_NOT_IDLE$";
}

void TestAppController::replyChunksThroughTheLink()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, outcome);
    QFETCH(QString, warning);

    const quint64 serial = freshSerial();
    online(serial);
    auto* query = new GetBatVoltage(serial);
    auto* next = new StoreSettings(serial);
    QSignalSpy value(query, &GetBatVoltage::gotBatVoltage);
    QSignalSpy failed(query, &Message::messageFailed);
    QSignalSpy aborted(query, &Message::messageAborted);
    QVERIFY(first->scheduleMessage(query, false));
    QVERIFY(first->scheduleMessage(next, false));
    first->sendScheduledMessages();
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(warning));

    for (const QByteArray& chunk : chunks)
        link->feed(serial, chunk);

    QCOMPARE(value.count(), outcome == Done ? 1 : 0);
    QCOMPARE(failed.count(), outcome == Failed ? 1 : 0);
    QCOMPARE(aborted.count(), outcome == Failed ? 1 : 0);
    // Finished either way, the request no longer holds the device.
    const QList<QByteArray> frames = link->writtenTo(serial);
    QCOMPARE(frames.size(), outcome == Waiting ? 1 : 2);
    if (outcome != Waiting)
        QCOMPARE(frames.at(1), frame(1, "<StoreSettings>"));
    OrvaniTest::verifyExpectations();
}

void TestAppController::headWaitsForItsOwnController()
{
    const quint64 serial = freshSerial();
    online(serial);
    auto* mine = new GetState(serial);
    auto* theirs = new GetFirmware(serial);
    QSignalSpy firstIdle(first, &AppController::isIdle);
    QSignalSpy secondIdle(second, &AppController::isIdle);
    QVERIFY(first->scheduleMessage(mine, false));
    QVERIFY(second->scheduleMessage(theirs, false));

    second->sendScheduledMessages(); // the head is not its to send
    QVERIFY(link->written.isEmpty());
    first->sendScheduledMessages();
    QCOMPARE(link->writtenTo(serial), QList<QByteArray> {frame(0, "<GetState>")});
    QCOMPARE(mine->getController(), first);
    second->sendScheduledMessages(); // the device is busy
    QCOMPARE(link->written.size(), 1);

    link->feed(serial, frame(0, "<SndState>", hex("02")));
    QCOMPARE(link->written.size(), 1); // the first controller does not send the other's message
    second->sendScheduledMessages();
    QCOMPARE(link->writtenTo(serial).at(1), frame(1, "<GetFirmware>"));

    link->feed(serial, frame(1, "<SndFirmware>", "170704000000V4KQ"));
    QCOMPARE(first->getMessagesDone(), quint64(1));
    QCOMPARE(second->getMessagesDone(), quint64(1));
    // Idle is reported by the controller that handled the last answer.
    QCOMPARE(firstIdle.count(), 0);
    QCOMPARE(secondIdle.count(), 1);
}

void TestAppController::timedOutMessageMovesToTheResender()
{
    const quint64 serial = freshSerial();
    online(serial);
    auto* message = new GetState(serial);
    QSignalSpy firstIdle(first, &AppController::isIdle);
    QSignalSpy secondIdle(second, &AppController::isIdle);
    QVERIFY(first->scheduleMessage(message, false));
    first->sendScheduledMessages();

    message->timedOut();
    second->sendScheduledMessages();
    QCOMPARE(link->writtenTo(serial).size(), 2);
    QCOMPARE(link->writtenTo(serial).at(1), link->writtenTo(serial).at(0));
    QCOMPARE(message->getController(), second);

    link->feed(serial, frame(0, "<SndState>", hex("04")));
    QCOMPARE(firstIdle.count(), 0);
    QCOMPARE(secondIdle.count(), 1);
    // The results still go to the controller that sent it first.
    QCOMPARE(first->getMessagesTimedOut(), quint64(1));
    QCOMPARE(first->getMessagesDone(), quint64(1));
    QCOMPARE(second->getMessagesDone(), quint64(0));
}

void TestAppController::frameHandedOncePerController()
{
    const quint64 serial = freshSerial();
    online(serial);
    auto* a1 = new GetState(serial);
    auto* a2 = new GetFirmware(serial);
    auto* b1 = new GetBatVoltage(serial);
    first->sendMessageAndListenForAnswer(a1, false);
    first->sendMessageAndListenForAnswer(a2, false);
    second->sendMessageAndListenForAnswer(b1, false);
    QCOMPARE(first->numberOfActiveMessages(), quint64(3));
    QSignalSpy firstPasses(first, &AppController::numberOfMessagesChanged);
    QSignalSpy secondPasses(second, &AppController::numberOfMessagesChanged);
    QSignalSpy a2Done(a2, &Message::messageDone);

    link->feed(serial, frame(1, "<SndFirmware>", "170704000000V4KQ"));
    QCOMPARE(a2Done.count(), 1);
    QCOMPARE(firstPasses.count(), 1);
    QCOMPARE(secondPasses.count(), 1);
    QCOMPARE(firstPasses.at(0).at(0).toInt(), 2);
    QCOMPARE(*first->activeMessages(serial), (QList<Message*> {a1, b1}));
}

void TestAppController::flushEndsEveryDroppedMessage()
{
    const quint64 serial = freshSerial();
    const quint64 other = freshSerial();
    online(serial);
    online(other);
    auto* active = new GetState(serial);
    auto* waiting = new GetBatVoltage(serial);
    auto* othersWaiting = new GetFirmware(other);
    auto* listener = new StreamProbe(serial, 0);
    QVERIFY(first->scheduleMessage(active, false));
    first->sendScheduledMessages();
    QVERIFY(first->scheduleMessage(waiting, false));
    QVERIFY(second->scheduleMessage(othersWaiting, false));
    first->addListeningMessage(listener);
    QSignalSpy activeAborted(active, &Message::messageAborted);
    QSignalSpy waitingAborted(waiting, &Message::messageAborted);
    QSignalSpy othersAborted(othersWaiting, &Message::messageAborted);

    // An owner that reacts to the abort by queueing anew and counting must neither lose its
    // new message nor block.
    Message* requeued = nullptr;
    quint64 countedInHandler = 99;
    first->onAborted = [&](quint64) {
        if (requeued)
            return;
        requeued = new StoreSettings(serial);
        QVERIFY(first->scheduleMessage(requeued, false));
        countedInHandler = first->numberOfScheduledMessages();
    };

    second->FlushAllMessages();
    QCOMPARE(activeAborted.count(), 1);
    QCOMPARE(waitingAborted.count(), 1);
    QCOMPARE(othersAborted.count(), 1);
    QVERIFY(requeued);
    QCOMPARE(countedInHandler, quint64(1));
    QCOMPARE(first->numberOfScheduledMessages(), quint64(1));
    QCOMPARE(first->numberOfActiveMessages(), quint64(0));
    QCOMPARE(*first->listeningMessages(serial), QList<Message*> {listener});

    first->sendScheduledMessages();
    QCOMPARE(link->writtenTo(serial).last(), frame(1, "<StoreSettings>"));
}

void TestAppController::scheduleWithFlush()
{
    const quint64 serial = freshSerial();
    online(serial);
    auto* active = new GetState(serial);
    auto* waiting = new GetBatVoltage(serial);
    QVERIFY(first->scheduleMessage(active, false));
    first->sendScheduledMessages();
    QVERIFY(first->scheduleMessage(waiting, false));
    QSignalSpy activeAborted(active, &Message::messageAborted);
    QSignalSpy waitingAborted(waiting, &Message::messageAborted);
    link->buffers[serial] = "<msg>\x00<SndSt";
    const int clearsBefore = link->bufferClears;

    auto* urgent = new GetFirmware(serial);
    QVERIFY(second->scheduleMessage(urgent, true));
    QCOMPARE(activeAborted.count(), 1);
    QCOMPARE(waitingAborted.count(), 1);
    QCOMPARE(link->bufferClears, clearsBefore + 1);
    QVERIFY(!link->buffers.contains(serial));
    QCOMPARE(*first->scheduledMessages(serial), QList<Message*> {urgent});
    QVERIFY(first->activeMessages(serial)->isEmpty());

    second->sendScheduledMessages();
    QCOMPARE(link->writtenTo(serial).last(), frame(1, "<GetFirmware>"));
}

void TestAppController::disconnectEndsEverything()
{
    const quint64 serial = freshSerial();
    online(serial);
    auto* active = new GetState(serial);
    auto* waiting = new GetBatVoltage(serial);
    auto* listener = new StreamProbe(serial, 0);
    QPointer<Message> listenerGone(listener);
    QVERIFY(first->scheduleMessage(active, false));
    first->sendScheduledMessages();
    QVERIFY(second->scheduleMessage(waiting, false));
    second->addListeningMessage(listener);
    QSignalSpy activeAborted(active, &Message::messageAborted);
    QSignalSpy waitingAborted(waiting, &Message::messageAborted);
    QSignalSpy listenerAborted(listener, &Message::messageAborted);

    link->goOffline(serial);
    QCOMPARE(activeAborted.count(), 1);
    QCOMPARE(waitingAborted.count(), 1);
    QCOMPARE(listenerAborted.count(), 1);
    // The device keeps its (empty) lists.
    MessageLists* lists = MessageLists::instance();
    for (auto* map : {lists->getActiveMessageList(), lists->getScheduledMessageList(),
             lists->getListeningMessageList()}) {
        QVERIFY(map->contains(serial));
        QVERIFY(map->value(serial)->isEmpty());
    }
    // The listener goes on the parse thread; the spy on it must not go at the same time.
    QTRY_VERIFY_WITH_TIMEOUT(listenerGone.isNull(), 10000);
}

void TestAppController::idleDetection()
{
    const quint64 serial = freshSerial();
    online(serial);
    first->addListeningMessage(new StreamProbe(serial, 0));
    QSignalSpy firstIdle(first, &AppController::isIdle);
    QSignalSpy secondIdle(second, &AppController::isIdle);
    QVERIFY(first->scheduleMessage(new GetState(serial), false));
    QVERIFY(first->scheduleMessage(new GetBatVoltage(serial), false));
    first->sendScheduledMessages();

    link->feed(serial, frame(0, "<SndState>", hex("02")));
    QCOMPARE(firstIdle.count(), 0); // one more to go
    link->feed(serial, frame(1, "<SndBatVoltage>", hex("0F A0")));
    // Idle once the queues are empty; the listener does not count.
    QCOMPARE(firstIdle.count(), 1);
    QCOMPARE(secondIdle.count(), 0);
}

void TestAppController::idleOnceTheLastMessageFails()
{
    // A message that runs out of tries leaves at the next sending pass, with no frame to hand
    // on; when it was the last one, whoever waits for idle queues must still hear of them.
    const quint64 serial = freshSerial();
    online(serial);
    auto* unanswered = new GetState(serial);
    unanswered->setRetryTime(20);
    unanswered->setMaxRetries(2);
    QSignalSpy failed(unanswered, &Message::messageFailed);
    QSignalSpy firstIdle(first, &AppController::queuesIdle);
    QSignalSpy secondIdle(second, &AppController::queuesIdle);
    QVERIFY(second->scheduleMessage(unanswered, false));
    QVERIFY(failed.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(secondIdle.count(), 1, 10000);
    QCOMPARE(firstIdle.count(), 1);
    QCOMPARE(second->numberOfActiveMessages(), quint64(0));
}

void TestAppController::anUnsentMessageDroppedReachesItsOwner_data()
{
    QTest::addColumn<Drop>("drop");
    QTest::addColumn<bool>("idleAfter");
    QTest::newRow("every queue flushed")
        << Drop([](FakeLink*, AppController* other, quint64) { other->FlushAllMessages(); })
        << true;
    QTest::newRow("its device's queue flushed") << Drop(
        [](FakeLink*, AppController* other, quint64 serial) { other->flushDeviceMessages(serial); })
                                                << true;
    QTest::newRow("its device gone")
        << Drop([](FakeLink* link, AppController*, quint64 serial) { link->goOffline(serial); })
        << true;
    // The queue is not idle then: the flushing message waits in it.
    QTest::newRow("a message queued with flush") << Drop(
        [](FakeLink*, AppController* other, quint64 serial) {
            QVERIFY(other->scheduleMessage(new StoreSettings(serial), true));
        }) << false;
}

void TestAppController::anUnsentMessageDroppedReachesItsOwner()
{
    // A message dropped before it was ever sent has had no reply and no time-out: the drop is
    // its only end, and the controller that queued it must hear of it. When the drop leaves the
    // queues empty, whoever waits for idle queues must hear of that too.
    QFETCH(Drop, drop);
    QFETCH(bool, idleAfter);
    const quint64 serial = freshSerial();
    online(serial);
    QVERIFY(first->scheduleMessage(new GetState(serial), false));
    QSignalSpy idle(first, &AppController::queuesIdle);
    drop(link, second, serial);
    QCOMPARE(first->getMessagesAborted(), quint64(1));
    QCOMPARE(second->getMessagesAborted(), quint64(0));
    QCOMPARE(idle.count(), idleAfter ? 1 : 0);
}

void TestAppController::anExpiryAfterTheEndReportsNothing_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("refused");
    QTest::newRow("answered") << frame(0, "<SndState>", hex("02")) << false;
    QTest::newRow("refused") << frame(0, "<NOK>", hex("F8")) << true;
}

void TestAppController::anExpiryAfterTheEndReportsNothing()
{
    // A message's retry timer may run on a thread of its own and fire while the sending thread
    // takes the reply that ends the message, before the timer's stop reaches that thread. That
    // expiry comes too late: no resend is asked for, and the message does not end a second time.
    QFETCH(QByteArray, reply);
    QFETCH(bool, refused);
    const quint64 serial = freshSerial();
    GetState query(serial);
    query.setMaxRetries(2);
    query.Compose(); // the device's first number, 0
    if (refused)
        OrvaniTest::expectMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("<GetState> .* NOK")));
    query.tryToParse(reply);
    QVERIFY(refused ? query.failed() : query.done());
    QSignalSpy timeouts(&query, &Message::messageTimeout);
    QSignalSpy failures(&query, &Message::messageFailed);
    query.timedOut();
    query.timedOut();
    QVERIFY(!query.wantsToRetry());
    QCOMPARE(timeouts.count(), 0);
    QCOMPARE(failures.count(), 0);
}

void TestAppController::listenersGetEveryChunkOnTheParseThread()
{
    const quint64 serial = freshSerial();
    online(serial);
    StreamRecord header, packets, othersPackets;
    auto* headerParser = new StreamProbe(serial, 2, &header);
    QPointer<Message> headerGone(headerParser);
    auto* packetParser = new StreamProbe(serial, 0, &packets);
    auto* othersParser = new StreamProbe(serial, 0, &othersPackets);
    QSignalSpy headerAborted(headerParser, &Message::messageAborted);
    first->addListeningMessage(headerParser);
    first->addListeningMessage(packetParser);
    second->addListeningMessage(othersParser);

    const QByteArrayList chunks {"\xAA\x55one", "two", "three"};
    for (const QByteArray& chunk : chunks)
        link->feed(serial, chunk);

    // The header parser is done after two chunks and leaves; the others see every chunk once,
    // in order.
    QTRY_COMPARE_WITH_TIMEOUT(packets.received(), chunks, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(othersPackets.received(), chunks, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        *first->listeningMessages(serial), (QList<Message*> {packetParser, othersParser}), 10000);
    QCOMPARE(header.received(), chunks.mid(0, 2));
    QCOMPARE(headerAborted.count(), 0);
    // The header parser goes on the parse thread; the spy on it must not go at the same time.
    QTRY_VERIFY_WITH_TIMEOUT(headerGone.isNull(), 10000);

    QThread* mine = packets.ranOn();
    QThread* theirs = othersPackets.ranOn();
    QVERIFY(mine != QThread::currentThread());
    QVERIFY(theirs != QThread::currentThread());
    QVERIFY(mine != theirs);
    QCOMPARE(header.ranOn(), mine);
    QCOMPARE(mine->objectName(), QStringLiteral("liveParsingThread"));
}

void TestAppController::listenerChunksDoNotHoldTheGuiThread()
{
    // A listener busy with a chunk on its parse thread does not stop the receive path: the
    // chunk is handed over and the GUI thread goes on at once.
    const quint64 serial = freshSerial();
    online(serial);
    StreamRecord record;
    QSemaphore gate;
    auto* listener = new StreamProbe(serial, 0, &record, &gate);
    first->addListeningMessage(listener);

    link->feed(serial, "one");
    link->feed(serial, "two");
    QVERIFY(record.received().isEmpty());
    gate.release(2);
    QTRY_COMPARE_WITH_TIMEOUT(record.received(), (QByteArrayList {"one", "two"}), 10000);
    QVERIFY(record.ranOn() != QThread::currentThread());
}

void TestAppController::doneMarksOfListenersUnderStress()
{
    // Listeners are done on the parse thread after a few chunks each while this thread hands
    // further chunks over without a pause and takes none of its events: the done mark is read
    // here as the parse thread writes it. Each listener takes exactly the chunks that came
    // before it was done; the thread sanitizer build reports the mark when it is a plain field.
    const quint64 serial = freshSerial();
    online(serial);
    constexpr int kRounds = 8;
    constexpr int kListeners = 32;
    constexpr int kChunks = 12;
    QByteArrayList chunks;
    for (int c = 0; c < kChunks; ++c)
        chunks.append(QByteArray::number(c));
    // Kept to the end: a listener goes on the parse thread some time after it is done.
    std::vector<std::unique_ptr<StreamRecord>> records;
    for (int round = 0; round < kRounds; ++round) {
        const size_t roundStart = records.size();
        for (int i = 0; i < kListeners; ++i) {
            records.push_back(std::make_unique<StreamRecord>());
            first->addListeningMessage(new StreamProbe(serial, 1 + i % 6, records.back().get()));
        }
        for (const QByteArray& chunk : qAsConst(chunks))
            link->feed(serial, chunk);
        QTRY_VERIFY_WITH_TIMEOUT(first->listeningMessages(serial)->isEmpty(), 30000);
        for (int i = 0; i < kListeners; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(
                records[roundStart + size_t(i)]->received(), chunks.mid(0, 1 + i % 6), 10000);
        }
    }
}

void TestAppController::directlySentMessageIsResentAndLeavesWhenItFails()
{
    // Sent at once, outside the queue, for a device that never had anything scheduled: the
    // sending passes still resend it on each time-out and take it out once it failed.
    const quint64 serial = freshSerial();
    online(serial);
    auto* unanswered = new GetState(serial);
    unanswered->setRetryTime(20);
    unanswered->setMaxRetries(3);
    QSignalSpy failed(unanswered, &Message::messageFailed);
    QSignalSpy aborted(unanswered, &Message::messageAborted);
    first->sendMessageAndListenForAnswer(unanswered, false);
    QVERIFY(!MessageLists::instance()->getScheduledMessageList()->contains(serial));

    QVERIFY(failed.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(first->activeMessages(serial)->isEmpty(), 10000);
    QCOMPARE(aborted.count(), 1); // disposed
    // Each try was written, with the number of the first.
    const QByteArray request = frame(0, "<GetState>");
    QCOMPARE(link->writtenTo(serial), (QList<QByteArray> {request, request, request}));
}

void TestAppController::sendPassRunsOnlyWhileThereIsWork()
{
    // An idle host wakes for no controller's pass; a queued request wakes its own controller's,
    // which sends it without anyone calling the pass. While only answers are awaited the pass
    // sleeps; a time-out wakes it for the resend, and the failure for the message's leaving.
    const quint64 serial = freshSerial();
    online(serial);
    QVERIFY(!first->sendPassRunning());
    QVERIFY(!second->sendPassRunning());

    auto* state = new GetState(serial);
    QSignalSpy stateValue(state, &GetState::gotDeviceState);
    QVERIFY(second->scheduleMessage(state, false));
    QVERIFY(second->sendPassRunning());
    QVERIFY(!first->sendPassRunning());
    QTRY_COMPARE_WITH_TIMEOUT(link->writtenTo(serial).size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!second->sendPassRunning(), 10000);
    link->feed(serial, frame(0, "<SndState>", hex("02")));
    QCOMPARE(stateValue.count(), 1);
    QVERIFY(!second->sendPassRunning());
    QVERIFY(!first->sendPassRunning());

    auto* unanswered = new GetBatVoltage(serial);
    unanswered->setRetryTime(200);
    unanswered->setMaxRetries(3);
    QSignalSpy failed(unanswered, &Message::messageFailed);
    QSignalSpy aborted(unanswered, &Message::messageAborted);
    first->sendMessageAndListenForAnswer(unanswered, false);
    QVERIFY(!first->sendPassRunning());
    QVERIFY(failed.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(aborted.count(), 1, 10000); // left the lists
    const QByteArray request = frame(1, "<GetBatVoltage>");
    QCOMPARE(link->writtenTo(serial).mid(1), (QList<QByteArray> {request, request, request}));
    QTRY_VERIFY_WITH_TIMEOUT(!first->sendPassRunning(), 10000);
    QVERIFY(!second->sendPassRunning());
    QVERIFY(first->activeMessages(serial)->isEmpty());
}

void TestAppController::messageQueuedFromAnotherThreadWakesThePass()
{
    // The controller's pass sleeps; a message queued by a thread of its own still goes out
    // without anyone calling the pass (a timer does not start from another thread).
    const quint64 serial = freshSerial();
    online(serial);
    QVERIFY(!second->sendPassRunning());
    auto* state = new GetState(serial);
    QSignalSpy stateValue(state, &GetState::gotDeviceState);
    bool queued = false;
    std::unique_ptr<QThread> queuing(
        QThread::create([this, state, &queued] { queued = second->scheduleMessage(state, false); }));
    queuing->start();
    QVERIFY(queuing->wait(30000));
    QVERIFY(queued);
    QTRY_COMPARE_WITH_TIMEOUT(link->writtenTo(serial), QList<QByteArray> {frame(0, "<GetState>")}, 10000);
    link->feed(serial, frame(0, "<SndState>", hex("02")));
    QCOMPARE(stateValue.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!second->sendPassRunning(), 10000);
}

void TestAppController::passSleepsWhileAnotherControllerHoldsTheDevice_data()
{
    QTest::addColumn<DeviceHold>("hold");
    const auto inFlight = [](Controller* first, quint64 serial) -> Message* {
        auto* request = new GetState(serial);
        // It ends only when the test says so, however slow the machine.
        request->setRetryTime(600000);
        request->setMaxRetries(1);
        if (!first->scheduleMessage(request, false))
            return nullptr;
        first->sendScheduledMessages();
        return request;
    };
    QTest::newRow("its request in flight is answered")
        << DeviceHold {inFlight, [](FakeLink* link, Controller*, Message*, quint64 serial) {
               link->feed(serial, frame(0, "<SndState>", hex("02")));
           }};
    QTest::newRow("its request in flight fails")
        << DeviceHold {inFlight, [](FakeLink*, Controller*, Message* holder, quint64) {
               holder->timedOut(); // its only try
           }};
    QTest::newRow("its head that holds itself back is taken back")
        << DeviceHold {[](Controller* first, quint64 serial) -> Message* {
                           auto* head = new HeldBack(serial);
                           return first->scheduleMessage(head, false) ? head : nullptr;
                       },
               [](FakeLink*, Controller* first, Message* holder, quint64) {
                   first->removeScheduledMessage(holder);
                   delete holder;
               }};
}

void TestAppController::passSleepsWhileAnotherControllerHoldsTheDevice()
{
    // A message queued behind another controller's request cannot go before that one has
    // ended: its controller's pass sleeps meanwhile instead of looking every 3 ms, and is woken
    // when the device is free again, however that came.
    QFETCH(DeviceHold, hold);
    const quint64 serial = freshSerial();
    online(serial);
    Message* holder = hold.block(first, serial);
    QVERIFY(holder);
    auto* mine = new GetFirmware(serial);
    QVERIFY(second->scheduleMessage(mine, false));
    const auto firmwareAsked = [&] {
        const QList<QByteArray> frames = link->writtenTo(serial);
        return std::any_of(frames.cbegin(), frames.cend(),
            [](const QByteArray& request) { return request.contains("<GetFirmware>"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(!second->sendPassRunning(), 10000);
    QVERIFY(!firmwareAsked());

    hold.release(link, first, holder, serial);
    QTRY_VERIFY_WITH_TIMEOUT(firmwareAsked(), 10000);
    QCOMPARE(mine->getController(), second);
    QTRY_VERIFY_WITH_TIMEOUT(!second->sendPassRunning(), 10000);
}

ORVANI_TEST_MAIN(TestAppController)
#include "tst_appcontroller.moc"
