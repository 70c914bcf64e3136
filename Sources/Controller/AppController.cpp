#include "AppController.h"

#include "Communication/Messages/Message.h"
#include "DeviceGateway.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <utility>

QPointer<AppController> AppController::devManagerReceiver;
QList<AppController*> AppController::controllers;
AppController::RetryLimits AppController::retryLimits;
QHash<quint64, AppController::RetryLimits> AppController::deviceRetryLimits;

namespace {

const QString kLiveParseThreadName = QStringLiteral("liveParsingThread");

void appendOnce(QList<Message*>& list, Message* message)
{
    if (!list.contains(message))
        list.append(message);
}

} // namespace

AppController::AppController(
    QObject* parent, DeviceGateway* devManager, MeasurementController* measurementController)
    : QObject(parent)
    , devManager(devManager)
    , measurementController(measurementController)
{
    MessageLists* lists = MessageLists::instance();
    activeMessageList = lists->getActiveMessageList();
    scheduledMessageList = lists->getScheduledMessageList();
    listeningMessageList = lists->getListeningMessageList();

    scheduleTimer.setParent(this);
    scheduleTimer.setInterval(sendIntervalMs);
    connect(&scheduleTimer, &QTimer::timeout, this, &AppController::sendScheduledMessages);
    // Started by the first message this controller queues or sends (wakeSendPass).

    connectReceivePath();

    // Named for its listeners before it starts: a running thread is not renamed.
    liveParseThread = new QThread;
    WorkerThread::name(liveParseThread, kLiveParseThreadName);
    liveParseThread->start(QThread::InheritPriority);
    controllers.append(this);
}

AppController::~AppController()
{
    controllers.removeOne(this);
    scheduleTimer.stop();
    releaseOwnMessages();
    // Frames and save markers handed to the parse thread still run, so nothing queued there is
    // left behind undeleted.
    if (WorkerThread::stopAfterQueued(liveParseThread, parseThreadStopTimeoutMs))
        delete liveParseThread;
}

void AppController::connectReceivePath()
{
    if (!devManager)
        return;
    if (devManagerReceiver && devManagerReceiver->devManager == devManager)
        return;
    devManagerReceiver = this;
    connect(devManager, &DeviceGateway::deviceDisconnected, this, &AppController::clearMessageLists,
        Qt::UniqueConnection);
    connect(devManager, &DeviceGateway::receivedMessageFromDevice, this,
        &AppController::receivedMessageFromDevice, Qt::UniqueConnection);
    connect(devManager, &DeviceGateway::receivedDataFromDevice, this,
        &AppController::receivedDataFromDevice, Qt::UniqueConnection);
}

QList<Message*>* AppController::listOf(
    MessageLists::MessageMap* map, quint64 DeviceSerial, const char* logText)
{
    auto it = map->find(DeviceSerial);
    if (it == map->end()) {
        it = map->insert(DeviceSerial, new QList<Message*>);
        qCDebug(ovDevice) << logText << DeviceSerial;
    }
    return it.value();
}

QList<Message*>* AppController::scheduledMessages(quint64 DeviceSerial)
{
    return listOf(
        scheduledMessageList, DeviceSerial, " Created new scheduled message list for device: ");
}

QList<Message*>* AppController::activeMessages(quint64 DeviceSerial)
{
    return listOf(activeMessageList, DeviceSerial, " Created new active message list for device: ");
}

QList<Message*>* AppController::listeningMessages(quint64 DeviceSerial)
{
    return listOf(listeningMessageList, DeviceSerial, " Created new message list for device: ");
}

bool AppController::deviceReachable(Message* message, bool logRefusal) const
{
    const quint64 serial = message->getDeviceSerial();
    if (!devManager || !devManager->hasDevice(serial)) {
        if (!logRefusal)
            return false;
    } else if (devManager->getDeviceOnline(serial)) {
        return true;
    }
    qCDebug(ovDevice) << "Device with serial " << QString::number(serial, 16)
             << " unknown or offline for message: " << message->getCommandToken();
    return false;
}

bool AppController::scheduleMessage(Message* message, bool flushOldCommands)
{
    message->setController(this);
    qCDebug(ovDevice) << " schedule message " << message->metaObject()->className() << " for controller "
             << metaObject()->className() << (flushOldCommands ? " flushing old commands" : "");
    if (!deviceReachable(message, false))
        return false;

    if (queueingStandaloneQueries)
        message->setStandaloneQuery(true);
    // Owned from now on: a drop before its first sending reaches this controller too.
    if (!message->slotsConnected()) {
        connectMessageSlots(message);
        message->setSlotsConnected(true);
    }

    const quint64 serial = message->getDeviceSerial();
    QList<Message*> dropped;
    if (flushOldCommands) {
        dropped.swap(*activeMessages(serial));
        dropped.append(*scheduledMessages(serial));
        scheduledMessages(serial)->clear();
        devManager->clearDeviceDataBuffers(serial);
    }
    scheduledMessages(serial)->append(message);
    // A message that holds itself back at the head says when it may go.
    connect(message, &Message::becameReadyToSend, this, &AppController::wakeSendPass,
        Qt::UniqueConnection);
    wakeSendPass();
    updateNumberOfTasks();

    // Dropped messages end as aborted, so their owners learn of it. This runs with the lists
    // already in their new state: a handler that schedules again is queued behind `message`,
    // and as what it is, not as one of the queries being queued here.
    const bool marking = std::exchange(queueingStandaloneQueries, false);
    for (Message* old : qAsConst(dropped))
        old->disposalHook();
    queueingStandaloneQueries = marking;
    if (!dropped.isEmpty())
        updateNumberOfTasks();
    return true;
}

void AppController::sendScheduledMessages()
{
    // The devices with active messages too: a message sent directly, for a device that never
    // had a scheduled list, must still be resent and, once failed, leave.
    QList<quint64> serials = scheduledMessageList->keys();
    for (auto it = activeMessageList->cbegin(); it != activeMessageList->cend(); ++it) {
        if (!it.value()->isEmpty() && !scheduledMessageList->contains(it.key()))
            serials.append(it.key());
    }
    std::sort(serials.begin(), serials.end());
    for (quint64 serial : serials) {
        disposeFailedActiveMessages(serial);

        const QList<Message*> active = *activeMessages(serial);
        for (Message* message : active) {
            // A hand-off during an earlier resend may have removed it already.
            if (!activeMessages(serial)->contains(message))
                continue;
            if (message->getController() && message->wantsToRetry())
                sendAndTrack(message, true);
        }

        QList<Message*>* scheduled = scheduledMessages(serial);
        if (activeMessages(serial)->size() >= maxActiveMessages || scheduled->isEmpty())
            continue;
        Message* head = scheduled->first();
        if (head->getController() != this)
            continue; // its own controller sends it; everything behind it waits
        if (!head->readyToSend())
            continue; // held back by the message itself; everything behind it waits
        // Taken off the list before writing, so a reply that arrives during the write cannot
        // make a nested pass send it a second time.
        removeScheduledMessage(head);
        if (!sendAndTrack(head, false))
            head->disposalHook(); // its device went away; it would never be sent
    }
    // Decided from what is left, whichever pass (the timer's, a hand-off's, a nested one) ran.
    if (hasWorkForThePass())
        wakeSendPass();
    else
        scheduleTimer.stop();
    // A request that left here may have freed a device whose next message another controller
    // sends: its pass sleeps while the device is busy, so it is woken now.
    wakeOwnersOfSendableHeads();
}

bool AppController::deviceHasRoom(quint64 DeviceSerial) const
{
    const QList<Message*>* active = activeMessageList->value(DeviceSerial);
    return !active || active->size() < maxActiveMessages;
}

void AppController::wakeOwnersOfSendableHeads()
{
    for (auto it = scheduledMessageList->cbegin(); it != scheduledMessageList->cend(); ++it) {
        if (it.value()->isEmpty())
            continue;
        AppController* owner = it.value()->first()->getController();
        // Whether a held-back head may go is its owner's pass to ask: waking it costs one pass.
        if (owner && owner != this && owner->deviceHasRoom(it.key()))
            owner->wakeSendPass();
    }
}

void AppController::wakeSendPass()
{
    // A timer starts only on its own thread: a message queued from another thread (or its
    // time-out on an upload's thread) wakes the pass through the controller's event loop.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &AppController::wakeSendPass, Qt::QueuedConnection);
        return;
    }
    if (!scheduleTimer.isActive())
        scheduleTimer.start();
}

bool AppController::hasWorkForThePass() const
{
    // Only a head of its own can be sent by this pass, and only while its device has room for
    // it. Every other wait is ended by whoever ends it: a head of its own that holds itself
    // back says when it may go (becameReadyToSend); a busy device is freed by a pass or a
    // hand-off, which wakes the owner of the device's next message
    // (wakeOwnersOfSendableHeads); a head of another controller is that one's to send, and its
    // sending makes the device busy. Polling every 3 ms behind another request cost a wake-up
    // per controller and device for as long as the request was in flight.
    for (auto it = scheduledMessageList->cbegin(); it != scheduledMessageList->cend(); ++it) {
        const QList<Message*>* list = it.value();
        if (list->isEmpty() || list->first()->getController() != this)
            continue;
        if (deviceHasRoom(it.key()) && list->first()->readyToSend())
            return true;
    }
    // A request in flight needs no pass until its answer (the hand-off runs one), its time-out
    // or its failure (both wake the pass); one that is already due for either is work now.
    for (const QList<Message*>* list : *activeMessageList) {
        for (Message* message : *list) {
            if (message->getController() == this
                && (message->wantsToRetry() || message->failed() || message->done()))
                return true;
        }
    }
    return false;
}

void AppController::disposeFailedActiveMessages(quint64 DeviceSerial)
{
    const QList<Message*> active = *activeMessages(DeviceSerial);
    bool removed = false;
    for (Message* message : active) {
        // Done too: a message may complete between replies (a page upload whose last pages were
        // parsed on its own thread).
        if ((message->failed() || message->done())
            && activeMessages(DeviceSerial)->removeOne(message)) {
            message->disposalHook();
            removed = true;
        }
    }
    if (removed) {
        updateNumberOfTasks();
        // No frame brought this end, so no reply's pass tells the waiters that the queues may
        // be idle now.
        checkIdle();
    }
}

void AppController::sendMessageAndListenForAnswer(Message* message, bool isARetry)
{
    sendAndTrack(message, isARetry);
}

void AppController::setRetryLimits(quint32 maxRetryTimeMs, quint16 maxTries)
{
    retryLimits = {maxRetryTimeMs, maxTries};
    if (maxRetryTimeMs == 0 && maxTries == 0)
        deviceRetryLimits.clear();
}

void AppController::setRetryLimits(quint64 deviceSerial, quint32 maxRetryTimeMs, quint16 maxTries)
{
    if (maxRetryTimeMs == 0 && maxTries == 0)
        deviceRetryLimits.remove(deviceSerial);
    else
        deviceRetryLimits.insert(deviceSerial, {maxRetryTimeMs, maxTries});
}

bool AppController::sendAndTrack(Message* message, bool isARetry)
{
    message->setController(this);
    message->setIsARetry(isARetry);
    const quint64 serial = message->getDeviceSerial();
    if (serial == 0)
        return false;
    if (!deviceReachable(message, true))
        return false;

    const RetryLimits limits = deviceRetryLimits.value(serial, retryLimits);
    if (limits.maxRetryTimeMs != 0 && message->retryTime() > limits.maxRetryTimeMs)
        message->setRetryTime(limits.maxRetryTimeMs);
    if (limits.maxTries != 0 && message->getMaxRetries() > limits.maxTries)
        message->setMaxRetries(limits.maxTries);

    QList<Message*>* active = activeMessages(serial);
    if (!message->slotsConnected()) {
        connectMessageSlots(message);
        message->setSlotsConnected(true);
    }
    // A request in flight is resent, or leaves once it failed, at the pass after its time-out:
    // every controller that sent it is woken (the first one may be gone by then).
    connect(message, &Message::messageTimeout, this, &AppController::wakeSendPass,
        Qt::UniqueConnection);
    connect(message, &Message::messageFailed, this, &AppController::wakeSendPass,
        Qt::UniqueConnection);
    const QByteArray frame = message->Compose();
    // Tracked and timed before the write, so a reply that arrives during the write finds it.
    if (!active->contains(message))
        active->append(message);
    message->startRetryTimer();
    devManager->writeToDevice(serial, frame);
    qCDebug(ovDevice) << "Message " << message << " " << message->getCommandToken()
             << " was written to device ";
    return true;
}

void AppController::sendMessage(Message* message)
{
    const QByteArray frame = message->Compose();
    if (devManager)
        devManager->writeToDevice(message->getDeviceSerial(), frame);
    qCDebug(ovDevice) << "Message " << message << " " << message->getCommandToken()
             << " was written to device ";
}

void AppController::connectMessageSlots(Message* message)
{
    // Which slots a failure or a drop reaches is settled here, by the message itself: the
    // controller never has to find out which message reported.
    const bool query = message->isStandaloneQuery();
    connect(
        message, &Message::messageDone, this, &AppController::messageDone, Qt::UniqueConnection);
    connect(message, &Message::messageFailed, this,
        query ? &AppController::queryFailed : &AppController::messageFailed, Qt::UniqueConnection);
    connect(message, &Message::messageAborted, this,
        query ? &AppController::queryAborted : &AppController::messageAborted,
        Qt::UniqueConnection);
    connect(message, &Message::messageTimeout, this, &AppController::messageTimeout,
        Qt::UniqueConnection);
}

void AppController::receivedMessageFromDevice(quint64 DeviceSerial, QByteArray dataReceived)
{
    if (DeviceSerial == 0)
        return;
    checkPendingMessages(DeviceSerial, dataReceived);
}

void AppController::checkPendingMessages(quint64 DeviceSerial, const QByteArray& dataReceived)
{
    const QList<Message*> active = *activeMessages(DeviceSerial);
    for (Message* message : active) {
        qCDebug(ovDevice) << " controller " << metaObject()->className()
                 << " check message: " << message->metaObject()->className();
    }
    for (const QPointer<AppController>& owner : ownersOf(active)) {
        if (owner)
            owner->checkPendingMessagesPrivate(DeviceSerial, dataReceived);
    }
}

QList<QPointer<AppController>> AppController::ownersOf(const QList<Message*>& messages)
{
    // Each owning controller is listed once, however many of the messages it owns.
    QList<QPointer<AppController>> owners;
    for (Message* message : messages) {
        AppController* owner = message->getController();
        if (owner && !owners.contains(owner))
            owners.append(owner);
    }
    return owners;
}

void AppController::checkPendingMessagesPrivate(
    quint64 DeviceSerial, const QByteArray& dataReceived)
{
    QList<Message*> toDispose;
    QList<Message*> toReschedule;
    const QList<Message*> active = *activeMessages(DeviceSerial);
    for (Message* message : active) {
        // A result handler of an earlier message may have flushed or cleared this one.
        if (!activeMessages(DeviceSerial)->contains(message))
            continue;
        if (message->getController() != this || message->getDeviceSerial() != DeviceSerial)
            continue;
        if (message->wantsToAbort()) {
            appendOnce(toDispose, message);
            continue;
        }
        if (message->tryToParse(dataReceived)) {
            if (message->done())
                appendOnce(toDispose, message);
            else if (message->reschedule())
                toReschedule.append(message);
        }
        if (message->failed())
            appendOnce(toDispose, message);
    }

    for (Message* message : qAsConst(toDispose)) {
        if (activeMessages(DeviceSerial)->removeOne(message))
            message->disposalHook();
    }
    for (Message* message : qAsConst(toReschedule)) {
        if (!activeMessages(DeviceSerial)->removeOne(message))
            continue;
        if (!scheduleMessage(message, false))
            message->disposalHook(); // its device went away meanwhile
    }
    updateNumberOfTasks();
    checkIdle();
    sendScheduledMessages();
}

void AppController::receivedDataFromDevice(quint64 DeviceSerial, QByteArray dataReceived)
{
    if (DeviceSerial == 0)
        return;
    checkListeningMessages(DeviceSerial, dataReceived);
}

void AppController::checkListeningMessages(quint64 DeviceSerial, const QByteArray& dataReceived)
{
    for (const QPointer<AppController>& owner : ownersOf(*listeningMessages(DeviceSerial))) {
        if (owner)
            owner->checkListeningMessagesPrivate(DeviceSerial, dataReceived);
    }
}

void AppController::checkListeningMessagesPrivate(
    quint64 DeviceSerial, const QByteArray& dataReceived)
{
    // Listeners live on the parse thread and are deleted there once disposed; a listener is
    // only touched while it is still in its list, that is, before its disposal. A call posted
    // to a listener is dropped with it if it is deleted first.
    const QList<Message*> listening = *listeningMessages(DeviceSerial);
    for (Message* message : listening) {
        if (!listeningMessages(DeviceSerial)->contains(message))
            continue;
        if (message->done()) {
            removeListeningMessage(message);
            continue;
        }
        if (message->getController() != this || message->getDeviceSerial() != DeviceSerial)
            continue;
        if (message->thread() == QThread::currentThread()) {
            message->tryToParseStream(dataReceived);
            if (message->done())
                removeListeningMessage(message);
            continue;
        }
        QPointer<AppController> owner(this);
        QMetaObject::invokeMethod(
            message,
            [message, dataReceived, owner] {
                // Chunks queued before the listener was done go nowhere.
                if (message->done())
                    return;
                message->tryToParseStream(dataReceived);
                if (message->done()) {
                    QMetaObject::invokeMethod(
                        owner, [owner, message] { owner->removeListeningMessage(message); },
                        Qt::QueuedConnection);
                }
            },
            Qt::QueuedConnection);
    }
}

void AppController::addListeningMessage(Message* messageToAdd)
{
    messageToAdd->setController(this);
    messageToAdd->registerWorkerThread(liveParseThread, kLiveParseThreadName);
    qCDebug(ovThreading) << "liveParsingThread: " << liveParseThread;
    QList<Message*>* listening = listeningMessages(messageToAdd->getDeviceSerial());
    if (!listening->contains(messageToAdd))
        listening->append(messageToAdd);
}

void AppController::removeListeningMessage(Message* messageToRemove)
{
    // Found by address first: a queued request may name a listener that is gone already.
    for (QList<Message*>* listening : qAsConst(*listeningMessageList)) {
        if (listening->removeOne(messageToRemove)) {
            messageToRemove->disposalHook();
            updateNumberOfTasks();
            return;
        }
    }
}

void AppController::removeScheduledMessage(Message* message)
{
    {
        QMutexLocker locker(&scheduledMessageMutex);
        scheduledMessages(message->getDeviceSerial())->removeOne(message);
    }
    updateNumberOfTasks();
    // A head taken back (a held-back upload withdrawn) lets the next message become the head.
    wakeOwnersOfSendableHeads();
}

void AppController::removeActiveMessage(Message* message)
{
    qCDebug(ovDevice) << "Message " << message->metaObject()->className()
             << " done, remove from active list. Controller: " << metaObject()->className();
    if (activeMessages(message->getDeviceSerial())->removeOne(message))
        message->disposalHook();
    updateNumberOfTasks();
    checkIdle();
    wakeOwnersOfSendableHeads();
}

quint64 AppController::numberOfScheduledMessages()
{
    QMutexLocker locker(&scheduledMessageMutex);
    quint64 count = 0;
    for (const QList<Message*>* list : qAsConst(*scheduledMessageList))
        count += quint64(list->size());
    return count;
}

quint64 AppController::numberOfActiveMessages()
{
    QMutexLocker locker(&activeMessageMutex);
    quint64 count = 0;
    for (const QList<Message*>* list : qAsConst(*activeMessageList))
        count += quint64(list->size());
    return count;
}

void AppController::updateNumberOfTasks()
{
    quint64 total = 0;
    {
        QMutexLocker scheduledLock(&scheduledMessageMutex);
        QMutexLocker activeLock(&activeMessageMutex);
        for (const MessageLists::MessageMap* map : {activeMessageList, scheduledMessageList}) {
            for (const QList<Message*>* list : *map) {
                for (Message* message : *list) {
                    message->iterationsNeeded();
                    total += message->iterationsLeft();
                }
            }
        }
    }
    emit numberOfMessagesChanged(int(total));
}

void AppController::checkIdle()
{
    if (numberOfScheduledMessages() != 0)
        return;
    if (numberOfActiveMessages() != 0)
        return;
    idleHook();
    qCDebug(ovDevice) << " Appcontroller " << metaObject()->className() << " is idle ";
    emit isIdle();
    // A controller waiting for everything sent to be answered learns it whoever answered last.
    const QList<QPointer<AppController>> all(controllers.cbegin(), controllers.cend());
    for (const QPointer<AppController>& controller : all) {
        // A receiver may have queued the next step of its sequence: from then on the queues are
        // not idle, and the controllers after it must not hear that they are.
        if (numberOfScheduledMessages() != 0 || numberOfActiveMessages() != 0)
            break;
        if (controller)
            emit controller->queuesIdle();
    }
}

void AppController::idleHook() { }

// These lines name the device, never the reporting message: a listener lives on the parse
// thread, which deletes it once it is disposed, and may do so while this line is written; the
// object sender() names may be gone by then.
void AppController::messageDone(quint64 DeviceSerial)
{
    ++messagesDone;
    qCDebug(ovDevice) << "Appcontroller, message of device" << QString::number(DeviceSerial, 16)
                      << "done";
}

void AppController::messageFailed(quint64 DeviceSerial)
{
    ++messagesFailed;
    qCDebug(ovDevice) << "Appcontroller, message of device" << QString::number(DeviceSerial, 16)
                      << "failed";
}

void AppController::messageAborted(quint64 DeviceSerial)
{
    ++messagesAborted;
    qCDebug(ovDevice) << "Appcontroller, message of device" << QString::number(DeviceSerial, 16)
                      << "aborted";
}

void AppController::messageTimeout(quint64 DeviceSerial)
{
    ++messagesTimedOut;
    qCDebug(ovDevice) << "Appcontroller, message of device" << QString::number(DeviceSerial, 16)
                      << "timeout";
}

void AppController::queryFailed(quint64 DeviceSerial)
{
    messageFailed(DeviceSerial);
}

void AppController::queryAborted(quint64 DeviceSerial)
{
    messageAborted(DeviceSerial);
}

void AppController::queueStandaloneQueries(const std::function<void()>& queries)
{
    const bool outer = std::exchange(queueingStandaloneQueries, true);
    queries();
    queueingStandaloneQueries = outer;
}

void AppController::clearMessageList(QList<Message*>* listToDelete)
{
    disposeAll(listToDelete);
    checkIdle();
}

void AppController::disposeAll(QList<Message*>* listToDelete)
{
    qCDebug(ovDevice) << " deleting all elements of list: " << static_cast<void*>(listToDelete);
    // Emptied before any disposal: an aborted handler may schedule again or flush meanwhile.
    QList<Message*> taken;
    taken.swap(*listToDelete);
    while (!taken.isEmpty()) {
        Message* message = taken.takeLast();
        qCDebug(ovDevice) << " remove message: " << message << " from list ";
        message->disposalHook();
    }
}

void AppController::clearMessageLists(quint64 deviceSerial)
{
    qCDebug(ovDevice) << " Clearing message lists: " << QString::number(deviceSerial, 16);
    disposeAll(activeMessages(deviceSerial));
    disposeAll(listeningMessages(deviceSerial));
    disposeAll(scheduledMessages(deviceSerial));
    updateNumberOfTasks();
    checkIdle();
}

void AppController::FlushAllMessages()
{
    // The queues are swapped for empty ones under the locks; the dropped messages are ended
    // after the locks are released, so their aborted handlers may schedule anew or count.
    MessageLists::MessageMap oldScheduled;
    MessageLists::MessageMap oldActive;
    {
        QMutexLocker scheduledLock(&scheduledMessageMutex);
        QMutexLocker activeLock(&activeMessageMutex);
        oldScheduled.swap(*scheduledMessageList);
        oldActive.swap(*activeMessageList);
    }
    for (MessageLists::MessageMap* old : {&oldScheduled, &oldActive}) {
        for (QList<Message*>* list : qAsConst(*old)) {
            disposeAll(list);
            delete list;
        }
    }
    updateNumberOfTasks();
    checkIdle();
}

void AppController::flushDeviceMessages(quint64 deviceSerial)
{
    QList<Message*> dropped;
    {
        QMutexLocker scheduledLock(&scheduledMessageMutex);
        QMutexLocker activeLock(&activeMessageMutex);
        dropped.swap(*activeMessages(deviceSerial));
        dropped.append(*scheduledMessages(deviceSerial));
        scheduledMessages(deviceSerial)->clear();
    }
    // Ended after the lists are in their new state, like every flush: an aborted handler may
    // queue anew.
    for (Message* message : qAsConst(dropped))
        message->disposalHook();
    updateNumberOfTasks();
    checkIdle();
}

void AppController::releaseOwnMessages()
{
    // Messages this controller owns would otherwise point at a controller that is gone.
    QList<Message*> owned;
    for (MessageLists::MessageMap* map :
        {activeMessageList, scheduledMessageList, listeningMessageList}) {
        for (QList<Message*>* list : qAsConst(*map)) {
            for (Message* message : list->toVector()) {
                if (message->getController() == this) {
                    list->removeOne(message);
                    owned.append(message);
                }
            }
        }
    }
    for (Message* message : qAsConst(owned)) {
        disconnect(message, nullptr, this, nullptr);
        message->disposalHook();
    }
    // A device this controller kept busy may now send another controller's message.
    wakeOwnersOfSendableHeads();
}
