#pragma once

#include "MessageLists.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

class DeviceGateway;
class MeasurementController;
class Message;
class QThread;

// Base of every device controller and the only code that sends protocol messages. Controllers
// own no queues of their own: they all work on the per-device lists of MessageLists, so at
// most one request per device is in flight whichever controller made it.
//
// A request travels: scheduleMessage() appends it to its device's scheduled list; the 3 ms pass
// of the controller that scheduled it sends the head once the device has no active message;
// complete frames from the device come in through the first controller constructed for the
// device manager and are handed once to each controller that owns an active message of that
// device; the owner lets its messages parse the frame and removes what is finished. A message
// whose retry timer expired is resent, with its number, by whichever controller's pass finds it
// first, which then owns it. A failed message leaves the lists at once (at the hand-off that
// failed it, or at the next pass after its last try), so a device's queue never stalls behind
// it; a message asked to abort leaves at its device's next frame.
//
// Everything here runs in the GUI thread, except the listeners' stream parsing, which runs on
// the controller's parse thread while the GUI thread waits for it.
class AppController : public QObject
{
    Q_OBJECT
public:
    static constexpr int sendIntervalMs = 3;

    AppController(
        QObject* parent, DeviceGateway* devManager, MeasurementController* measurementController);
    ~AppController() override;

    // Queues a message at the tail of its device's scheduled list and takes it over. Refused
    // (false, nothing queued, the caller keeps the message) when the device is unknown or
    // offline. With flushOldCommands the device's scheduled and active messages are dropped
    // first (each reports messageAborted) and its receive buffers are emptied.
    bool scheduleMessage(Message* message, bool flushOldCommands);
    // Sends a message now and tracks it in its device's active list.
    void sendMessageAndListenForAnswer(Message* message, bool isARetry);
    // Composes and writes a message without tracking it.
    void sendMessage(Message* message);

    void checkPendingMessages(quint64 DeviceSerial, const QByteArray& dataReceived);
    void checkListeningMessages(quint64 DeviceSerial, const QByteArray& dataReceived);
    void checkIdle();

    quint64 getMessagesDone() const { return messagesDone; }
    quint64 getMessagesFailed() const { return messagesFailed; }
    quint64 getMessagesAborted() const { return messagesAborted; }
    quint64 getMessagesTimedOut() const { return messagesTimedOut; }

public slots:
    void sendScheduledMessages();
    virtual void receivedMessageFromDevice(quint64 DeviceSerial, QByteArray dataReceived);
    virtual void receivedDataFromDevice(quint64 DeviceSerial, QByteArray dataReceived);
    virtual void messageDone(quint64 DeviceSerial);
    virtual void messageFailed(quint64 DeviceSerial);
    virtual void messageAborted(quint64 DeviceSerial);
    virtual void messageTimeout(quint64 DeviceSerial);
    void clearMessageList(QList<Message*>* listToDelete);
    void clearMessageLists(quint64 deviceSerial);
    void FlushAllMessages();

signals:
    void HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name);
    void numberOfMessagesChanged(int numberOfMessaages);
    void isIdle();

protected:
    void addListeningMessage(Message* messageToAdd);
    void checkPendingMessagesPrivate(quint64 DeviceSerial, const QByteArray& dataReceived);
    void checkListeningMessagesPrivate(quint64 DeviceSerial, const QByteArray& dataReceived);
    void removeScheduledMessage(Message* message);
    void removeActiveMessage(Message* message);
    quint64 numberOfScheduledMessages();
    quint64 numberOfActiveMessages();
    virtual void updateNumberOfTasks();
    virtual void idleHook();
    void connectMessageSlots(Message* message);

    // A device's list, created empty on first request.
    QList<Message*>* scheduledMessages(quint64 DeviceSerial);
    QList<Message*>* activeMessages(quint64 DeviceSerial);
    QList<Message*>* listeningMessages(quint64 DeviceSerial);

protected slots:
    void removeListeningMessage(Message* messageToRemove);

protected:
    DeviceGateway* devManager;
    MeasurementController* measurementController;
    int maxActiveMessages = 1;
    quint64 messagesDone = 0;
    quint64 messagesFailed = 0;
    quint64 messagesTimedOut = 0;
    quint64 messagesAborted = 0;
    MessageLists::MessageMap* activeMessageList;
    MessageLists::MessageMap* scheduledMessageList;
    MessageLists::MessageMap* listeningMessageList;
    QMutex scheduledMessageMutex;
    QMutex activeMessageMutex;
    QTimer scheduleTimer;
    QThread* liveParseThread = nullptr;

private:
    static constexpr unsigned long parseThreadStopTimeoutMs = 5000;

    void connectReceivePath();
    // Compose, track and write; false when the message was not written.
    bool sendAndTrack(Message* message, bool isARetry);
    bool deviceReachable(Message* message, bool logRefusal) const;
    void disposeFailedActiveMessages(quint64 DeviceSerial);
    void releaseOwnMessages();
    static QList<QPointer<AppController>> ownersOf(const QList<Message*>& messages);
    static QList<Message*>* listOf(
        MessageLists::MessageMap* map, quint64 DeviceSerial, const char* logText);

    // The controller that receives the device manager's frames, chunks and disconnections:
    // the first one constructed for that device manager (while it lives). The others get
    // their frames from it through each message's controller.
    static QPointer<AppController> devManagerReceiver;
};
