#pragma once

#include "FrameCutter.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSemaphore>
#include <QSet>
#include <QTimer>

#include <functional>

class Blueman;
class DeviceRegistry;
class GetSerial;
class InterfaceModel;
class LinkReceiveStage;
class QThread;
class RemoteInterface;
class WifiReceiver;

// The one owner of every link to a sensor. It registers links, runs them all on one transport
// thread, connects them by the auto-connect settings, identifies the sensor behind each newly
// opened link by asking its serial, keeps the maps between links and serials, collects each
// link's bytes in a bounded receive buffer and cuts frames out of it for the device registry,
// writes every frame of a device to its best open link, writes the communication logs and keeps
// the devices' online flags current. Lives on the application's main thread.
//
// How bytes travel: link (transport thread) -> dataReceived -> LinkReceiveStage::take (transport
// thread: hand the chunk to the communication logs, which may wait there while the disk is far
// behind; append it to the link's buffer, cut the complete frames off it with the replies the
// link waits for, bound what is left; gather the chunks in batches) -> batchReady, one queued
// call per batch -> takeReceivedBatch -> framesFromInterface per chunk (main thread):
// receivedDataFromDevice(serial, chunk) for the stream listeners, then per frame identification
// and receivedMessageFromDevice(serial, frame); the handled batch goes back to the stage. A
// frame written to a link is handed to the logs before the write is posted (never waiting), so
// it is logged before any reply to it. The replies a link waits for (its device's
// active requests, its serial request) are published to the stage before every write to the
// link, and again after each chunk's frames: a reply never comes before the request it answers is
// published. A flush (clearDeviceDataBuffers) drops the stage's buffer and the rest of a chunk's
// frames being handed on. transferDataFromInterface takes a chunk the same way on
// the calling thread.
class InterfaceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString btScanStatus READ btScanStatusString NOTIFY btScanStatusChanged)
public:
    // Defaults of the settable timings (tests shorten them).
    static constexpr int kScanIntervalMs = 5000;
    static constexpr int kBtAttemptSpacingMs = 2000;
    static constexpr quint32 kIdentificationRetryMs = 3000;
    static constexpr quint16 kIdentificationTries = 20;
    static constexpr unsigned long kTransportStopTimeoutMs = 5000;

    // Which kinds of new links connect by themselves.
    struct AutoConnect
    {
        bool usb = false;
        bool bluetooth = false;
        bool wifi = false;
    };

    // What the manager is set up with. The program takes it from the settings (fromSettings); a
    // test fills in its own and needs no settings file.
    struct Config
    {
        // The Wi-Fi receiver, which finds the Wi-Fi bridges ("Network/WifiReceiverActive").
        bool wifiReceiver = false;
        // The communication logs ("Logging/WriteCommLog", "Logging/WriteInCommLog",
        // "Logging/WriteOutCommLog").
        bool writeCommLog = true;
        bool writeInCommLog = true;
        bool writeOutCommLog = true;
        // Asked as each link registers, so a change in the settings dialog counts for the next
        // link ("Interfaces/AutoConnectUsb", "Interfaces/AutoConnectBluetooth",
        // "Interfaces/AutoConnectWifi"). Without it no link connects by itself.
        std::function<AutoConnect()> autoConnect;
        // Makes the Bluetooth discovery, which the manager then owns; without it the manager
        // makes the platform's.
        std::function<Blueman*()> makeDiscovery;

        // The snapshot of the settings taken now; the auto-connect switches are read anew at
        // every registration.
        static Config fromSettings();
    };

    explicit InterfaceManager(const Config& config = Config::fromSettings());
    ~InterfaceManager() override;

    void setDeviceManager(DeviceRegistry* devManager);
    InterfaceModel* getInterfaceModel() const { return interfaceModel; }
    Blueman* getBlueman() const { return blueman; }
    WifiReceiver* getWifiReceiver() const { return wifiReceiver; }
    QThread* getTransportThread() const { return interfaceWorkerThread; }

    Q_INVOKABLE bool isConnected(QString identifier) const;
    bool isRegistered(const QString& identifier) const;
    // Identifiers of the links mapped to the serial, most recently mapped first.
    QStringList interfacesOfDevice(quint64 serial) const;
    // The serial a link was identified as; 0 when it is unknown or not identified.
    quint64 serialOfInterface(const QString& identifier) const;

    void setScanIntervalMs(int ms) { scanIntervalMs = ms; }
    void setBtAttemptSpacingMs(int ms) { btAttemptSpacingMs = ms; }
    void setIdentificationRetry(quint32 retryTimeMs, quint16 tries);

public slots:
    virtual void writeToDevice(quint64 DeviceSerial, QByteArray Message);
    virtual void writeToInterface(QString InterfaceID, QByteArray Message);
    virtual int numberOfConnectedInterfaces();
    virtual bool btScanStatus();
    virtual QString btScanStatusString();
    virtual void startScan();
    virtual void stopScan();
    virtual void scanBluetoothInterfaces();

    void tryConnectToDevice(qulonglong DeviceSerial, QString BluetoothAddressStr = QString(),
        QString UsbPort = QString());
    void tryConnectToDevice(QString DeviceSerialString, QString BluetoothAddress = QString(),
        QString UsbPort = QString());
    void disconnectAllInterfacesOfDevice(QString DeviceSerialString);
    void registerBluetoothDevice(qulonglong BtAddress, qulonglong DeviceSerial);
    void removeAllInterfaces();
    void clearDeviceDataBuffers(quint64 DeviceSerial);
    // Runs `then` on this thread, unless `context` is gone by then, once every byte that the
    // device's links received before this call has been handed on (receivedDataFromDevice):
    // the links hand on what they and the system hold (RemoteInterface::afterHandingOn), then a
    // mark travels the same way as their chunks, behind them.
    void afterReceived(quint64 DeviceSerial, QObject* context, std::function<void()> then);
    void startPairing(QString BtAddress);

    // From the links, the discovery and the Wi-Fi receiver.
    bool registerNewInterface(RemoteInterface* theInterface);
    void interfaceConnected(QString Identifier);
    void InterfaceDisconnected(QString Identifier);
    virtual void InterfaceFailedToConnect(QString InterfaceIdentifier);
    bool transferDataFromInterface(QString InterfaceIdentifier, QByteArray Data);
    // A link's chunk and the frames the receive stage cut with it.
    void framesFromInterface(QString InterfaceIdentifier, QByteArray Data, QByteArrayList frames);
    // The receive stage's oldest batch of chunks, each handed on as above.
    void takeReceivedBatch();
    // An afterReceived mark came through.
    void receivedUpToMark(quint64 token);
    void btInterfaceFound(QString name, qulonglong address);

signals:
    void btScanStatusChanged();
    void numberOfConnectedInterfacesChanged();

protected:
    // Asks a link, on the transport thread, to run one of its slots.
    static void post(RemoteInterface* link, const char* slot);
    static void postConnect(RemoteInterface* link);
    RemoteInterface* registeredInterface(const QString& identifier) const;
    // Discards a link: its deletion runs on the transport thread after what was posted to it.
    void discard(RemoteInterface* link);

    QThread* interfaceWorkerThread = nullptr;
    DeviceRegistry* devManager = nullptr;
    QMap<QString, RemoteInterface*> UnconnectedRemoteInterfaces;
    QMap<QString, RemoteInterface*> ConnectedInterfaces;
    QMultiMap<quint64, RemoteInterface*> DeviceInterfaceMap;
    QMap<RemoteInterface*, quint64> InterfaceDeviceMap;
    QList<GetSerial*> getSerialMessageList;
    QTimer enumerationTimer;
    // Flushes per link, to stop handing on a batch whose link was flushed meanwhile.
    QHash<QString, quint64> flushesOfInterface;
    bool writeLog = true;
    bool writeInLog = true;
    bool writeOutLog = true;
    std::function<AutoConnect()> autoConnect;
    Blueman* blueman = nullptr;
    WifiReceiver* wifiReceiver = nullptr;
    QMutex DeviceDataBufferMutex;
    InterfaceModel* interfaceModel = nullptr;
    QSemaphore btConnectionAttemptSema {1};
    // Links whose last connection attempt failed (a USB port that would not open).
    QSet<QString> failedToOpen;
    int scanIntervalMs = kScanIntervalMs;

private:
    void checkPendingIdMessages(const QString& identifier, const QByteArray& frame);
    void identified(RemoteInterface* link, quint64 serial);
    void checkDeviceStillConnected(quint64 DeviceSerial);
    void sendIdentificationRequest(RemoteInterface* link);
    // Sends the request again when its retry time ran out; called at its time-out, so a sensor
    // that missed the first request (still starting when its port appeared) is asked again
    // although it sends nothing by itself.
    void resendIdentificationRequest(GetSerial* request);
    void dropIdentificationRequests(const QString& identifier);
    // Replies the link is waiting for: those of its device's active requests, and the serial
    // reply while it is unidentified.
    FrameCutter::AwaitedReplies awaitedReplies(const QString& identifier, quint64 serial) const;
    // Tells the receive stage which replies the link waits for now.
    void publishAwaitedReplies(const QString& identifier);
    void requestBtConnect(const QString& identifier);
    void processBtConnects();
    void stopTransportThread();

    QObject* transportAnchor = nullptr; // lives on the transport thread
    LinkReceiveStage* receiveStage = nullptr; // lives on the transport thread
    struct ReceiveMark
    {
        QPointer<QObject> context;
        std::function<void()> then;
    };
    QHash<quint64, ReceiveMark> receiveMarks;
    quint64 lastReceiveMark = 0;
    QQueue<QString> pendingBtConnects;
    int btAttemptSpacingMs = kBtAttemptSpacingMs;
    quint32 identificationRetryMs = kIdentificationRetryMs;
    quint16 identificationTries = kIdentificationTries;
};
