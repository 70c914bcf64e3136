#pragma once

#include "MessageLists.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class DeviceGateway;
class DeviceManager;
class GetState;
class MeasurementController;
class Message;
class ParseBtleScan;
class QThread;

// Base of every device controller and the only code that sends protocol messages. Controllers
// own no queues of their own: they all work on the per-device lists of MessageLists, so at
// most one request per device is in flight whichever controller made it.
//
// A request travels: scheduleMessage() appends it to its device's scheduled list; the 3 ms pass
// of the controller that scheduled it sends the head once the device has no active message and
// the head says it is ready to be sent (a page upload holds back while its pages wait to be parsed);
// complete frames from the device come in through the first controller constructed for the
// device manager and are handed once to each controller that owns an active message of that
// device; the owner lets its messages parse the frame and removes what is finished. A message
// whose retry timer expired is resent, with its number, by whichever controller's pass finds it
// first, which then owns it. A failed message leaves the lists at once (at the hand-off that
// failed it, or at the next pass after its last try), so a device's queue never stalls behind
// it; a message asked to abort leaves at its device's next frame.
//
// Everything here runs in the GUI thread, except the listeners' stream parsing: each raw chunk
// is handed to a listener with a queued call on the controller's parse thread (the GUI thread
// does not wait for it), and a listener that is done gets no further chunk and leaves its list
// soon after.
//
// The 3 ms pass of a controller runs only while it has work: a message of its own in the
// scheduled lists (but none behind a head of its own that holds itself back), or an active one
// of its own due for a resend or to leave (failed, or done between replies). The pass that finds
// none stops; queuing starts it again, and so do a held-back head's becameReadyToSend and the
// time-out and the failure of a request in flight (the hand-off of an answer runs a pass of
// its own, as does the end of an upload whose last pages were parsed on its own thread). An
// idle host, or one that only waits for answers, wakes for no controller's pass. A wake from
// another thread goes through the controller's event loop.
//
// Idle: `isIdle` is emitted by the controller that handled the answer which emptied the queues;
// `queuesIdle` by every controller at that moment, whichever handled it, for those that wait for
// all controllers to be done.
class AppController : public QObject
{
    Q_OBJECT
public:
    static constexpr int sendIntervalMs = 3;

    AppController(
        QObject* parent, DeviceGateway* devManager, MeasurementController* measurementController);
    ~AppController() override;

    // Queues a message at the tail of its device's scheduled list and takes it over: its results
    // go to this controller from now on, also the abort of a drop before it was ever sent.
    // Refused (false, nothing queued, the caller keeps the message) when the device is unknown
    // or offline. With flushOldCommands the device's scheduled and active messages are dropped
    // first (each reports messageAborted to its owner) and its receive buffers are emptied.
    bool scheduleMessage(Message* message, bool flushOldCommands);
    // Sends a message now and tracks it in its device's active list.
    void sendMessageAndListenForAnswer(Message* message, bool isARetry);
    // Composes and writes a message without tracking it.
    void sendMessage(Message* message);

    void checkPendingMessages(quint64 DeviceSerial, const QByteArray& dataReceived);
    void checkListeningMessages(quint64 DeviceSerial, const QByteArray& dataReceived);
    void checkIdle();

    // The device manager behind the gateway (the device commands in force know it); null when the
    // engine runs on another gateway (tests).
    DeviceManager* deviceManager() const;

    // Lowers the retry time and the tries of every message any controller sends from now on to
    // at most these values (0: no limit), so tests see the failures of messages that controllers
    // build themselves within a fraction of a second. The program never sets it. Limits given
    // for one device apply to that device's messages in place of the general ones.
    static void setRetryLimits(quint32 maxRetryTimeMs, quint16 maxTries);
    static void setRetryLimits(quint64 deviceSerial, quint32 maxRetryTimeMs, quint16 maxTries);

    // Whether the 3 ms send pass is running (it stops while the controller has no work for it).
    bool sendPassRunning() const { return scheduleTimer.isActive(); }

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
    // The failure and the drop of a query asked on its own (Message::isStandaloneQuery): the
    // same as any message's here; a controller for which such a query is no part of its own work
    // tells them apart.
    virtual void queryFailed(quint64 DeviceSerial);
    virtual void queryAborted(quint64 DeviceSerial);
    // The drops below end each message not yet done as aborted, to its owner, and then tell the
    // waiters for idle queues when nothing is left.
    void clearMessageList(QList<Message*>* listToDelete);
    void clearMessageLists(quint64 deviceSerial);
    void FlushAllMessages();
    // Drops the scheduled and active messages of one device, every controller's; its listeners
    // stay.
    void flushDeviceMessages(quint64 deviceSerial);

    // Device-wide commands: the same command for every connected device, in device order.
    void enableStreamTimeout(bool enable);
    void enableBluetooth(bool enable);
    void enableLedAlive(bool enable);
    void setAliveLed(bool value);
    void enableLedSampling(bool enable);
    void enableLedRecording(bool enable);
    void enableLedBtActivity(bool enable);
    void enableLedIdentify(bool enable);
    void enableChargingAnimation(bool enable);
    void setLedOnRecord(bool value);
    void setLowPowerMode(bool value);
    void setPowerManagerEnabled(bool value);
    void setDecaAlwaysOn(bool value);
    void setFeature(int featureIndex, bool value);
    void stopRecording();
    void setPowerManager(int powerManagerToSet);
    void storeSettings();
    void rebootAllDevicesToFirmware();
    void powerOffAllDevices();
    void deleteMeasurementsOnAllDevices();
    // Reads the event log of every connected device; each entry read is reported as
    // eventLogEntryRead. The number of devices asked.
    int requestEventLog();
    void deleteEventLog();
    // A Bluetooth LE scan for heart-rate belts on every connected device: the scan parser is
    // listening before the scan command, which drops what the device still had queued.
    void startBtleScanning();
    // A scan parser for the device: its belts are reported as this controller's HeartBeltFound,
    // and it is removed when its answer time has passed. Not yet listening.
    ParseBtleScan* getBtleScan(quint64 dev);
    // Commands to one device named by its hexadecimal serial (as QML holds it).
    void storeSettings(QString device);
    void setDeviceFeature(QString device, int featureIndex, bool value);
    void setDecaRole(QString device, bool isAnchor);
    void setDecaEUIAddress(QString device, QString decaEUI);
    Q_INVOKABLE void requestDeviceStateQml(QString device);
    // Queries of one device; the answers go to the device manager's records.
    void requestDeviceState(quint64 dev);
    void requestDecaConfig(quint64 dev);
    void requestDeviceFirmware(quint64 dev);
    void requestBluetoothAddress(quint64 dev);
    void requestDeviceBTLEadress(quint64 dev);
    // A new measurement id: the measurement is made on the host, then every connected device
    // is given the id. Also without a connected device.
    quint64 generateNewMeasurement();

signals:
    void HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name);
    // One entry of a device's event log (hexadecimal serial, the device's clock, the event's
    // name and its argument as text).
    void eventLogEntryRead(QString device, QString time, QString event, QString argument);
    void numberOfMessagesChanged(int numberOfMessaages);
    void isIdle();
    void queuesIdle();

protected:
    // Queues a message the controller made; one the engine refuses (device absent or offline)
    // is deleted, since nobody else holds it. True when it was queued.
    bool queue(Message* message, bool flushOldCommands = false);
    // Runs `queries`: what it queues (here, also through the device commands) are queries asked
    // on their own (Message::isStandaloneQuery).
    void queueStandaloneQueries(const std::function<void()>& queries);
    // Calls `step` with every connected serial at this moment, in device order.
    void forEachConnectedDevice(const std::function<void(quint64 serial)>& step);
    void addListeningMessage(Message* messageToAdd);
    void checkPendingMessagesPrivate(quint64 DeviceSerial, const QByteArray& dataReceived);
    void checkListeningMessagesPrivate(quint64 DeviceSerial, const QByteArray& dataReceived);
    void removeScheduledMessage(Message* message);
    void removeActiveMessage(Message* message);
    quint64 numberOfScheduledMessages();
    quint64 numberOfActiveMessages();
    virtual void updateNumberOfTasks();
    virtual void idleHook();
    // Called with the state query of requestDeviceState() before it is queued, so a controller
    // can take the answer of its own queries too (the device manager always gets it).
    virtual void watchStateQuery(GetState* query);
    void connectMessageSlots(Message* message);

    // A device's list, created empty on first request.
    QList<Message*>* scheduledMessages(quint64 DeviceSerial);
    QList<Message*>* activeMessages(quint64 DeviceSerial);
    QList<Message*>* listeningMessages(quint64 DeviceSerial);

protected slots:
    void removeListeningMessage(Message* messageToRemove);

private slots:
    void scheduleFwRevDependentInitialQueries(quint64 DeviceSerial, QString firmware);
    // Starts the send pass unless it runs.
    void wakeSendPass();

protected:
    // The device commands' side above the engine takes the state queries' steps.
    friend class DeviceCommands;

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
    // Set while queueStandaloneQueries runs; scheduleMessage marks what it queues meanwhile.
    bool queueingStandaloneQueries = false;
    static constexpr unsigned long parseThreadStopTimeoutMs = 5000;

    void toConnectedDevices(const std::function<Message*(quint64 serial)>& make);
    void featureToConnectedDevices(int featureIndex, bool value, quint32 retryTime = 0);

    void connectReceivePath();
    // Compose, track and write; false when the message was not written.
    bool sendAndTrack(Message* message, bool isARetry);
    // A scheduled message of its own heads a device that has room for it and is ready to go, or
    // an active one of its own is due for a resend or to leave.
    bool hasWorkForThePass() const;
    // The device has no request in flight beyond what this controller may have out at once.
    bool deviceHasRoom(quint64 DeviceSerial) const;
    // Wakes the passes of the other controllers whose message heads a device that has room
    // now; called wherever a device's request in flight or its head may have left.
    void wakeOwnersOfSendableHeads();
    bool deviceReachable(Message* message, bool logRefusal) const;
    void disposeFailedActiveMessages(quint64 DeviceSerial);
    // Disposes of every message of the list, emptied first, from its end.
    void disposeAll(QList<Message*>* listToDelete);
    void releaseOwnMessages();
    static QList<QPointer<AppController>> ownersOf(const QList<Message*>& messages);
    static QList<Message*>* listOf(
        MessageLists::MessageMap* map, quint64 DeviceSerial, const char* logText);

    // The controller that receives the device manager's frames, chunks and disconnections:
    // the first one constructed for that device manager (while it lives). The others get
    // their frames from it through each message's controller.
    static QPointer<AppController> devManagerReceiver;
    // Every controller alive, for queuesIdle.
    static QList<AppController*> controllers;
    struct RetryLimits
    {
        quint32 maxRetryTimeMs = 0;
        quint16 maxTries = 0;
    };
    static RetryLimits retryLimits;
    static QHash<quint64, RetryLimits> deviceRetryLimits;
};
