#include "InterfaceManager.h"

#include "Blueman.h"
#include "BTinterface.h"
#include "Communication/Messages/GetSerial.h"
#include "Controller/MessageLists.h"
#include "Datalayer/InterfaceItem.h"
#include "Datalayer/InterfaceModel.h"
#include "Datalayer/Store.h"
#include "DeviceRegistry.h"
#include "DisplayTexts.h"
#include "Helper.h"
#include "LinkReceiveStage.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"
#include "Network/WifiReceiver.h"
#include "NotificationHub.h"
#include "RemoteInterface.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

// The communication logs a chunk goes to: the both-ways log and the log of its own direction,
// each when switched on.
Store::Logs logsOf(bool bothWays, bool ownWay, Store::Log way)
{
    return (bothWays ? Store::BothWays : Store::Logs()) | (ownWay ? way : Store::Logs());
}

void progress(const QString& text, double value)
{
    NotificationHub::instance()->sendProgressConnection(text, value);
}

bool setting(const char* key)
{
    return Helper::getInstance()->getSetting(QString::fromLatin1(key)).toBool();
}

// The lower Rank writes first (Bluetooth 2 before USB and Wi-Fi 3).
bool RemoteInterfaceSlower(RemoteInterface* a, RemoteInterface* b)
{
    return a && b && a->Rank() < b->Rank();
}

} // namespace

InterfaceManager::Config InterfaceManager::Config::fromSettings()
{
    Config config;
    config.wifiReceiver = setting("Network/WifiReceiverActive");
    config.writeCommLog = setting("Logging/WriteCommLog");
    config.writeInCommLog = setting("Logging/WriteInCommLog");
    config.writeOutCommLog = setting("Logging/WriteOutCommLog");
    config.autoConnect = [] {
        AutoConnect connect;
        connect.usb = setting("Interfaces/AutoConnectUsb");
        connect.bluetooth = setting("Interfaces/AutoConnectBluetooth");
        connect.wifi = setting("Interfaces/AutoConnectWifi");
        return connect;
    };
    return config;
}

InterfaceManager::InterfaceManager(const Config& config)
    : writeLog(config.writeCommLog)
    , writeInLog(config.writeInCommLog)
    , writeOutLog(config.writeOutCommLog)
    , autoConnect(config.autoConnect)
{
    blueman = config.makeDiscovery ? config.makeDiscovery() : new Blueman(nullptr);
    connect(blueman, &Blueman::btScanStatusChanged, this, &InterfaceManager::btScanStatusChanged);
    connect(blueman, &Blueman::btInterfaceFound, this, &InterfaceManager::btInterfaceFound);

    if (config.wifiReceiver) {
        wifiReceiver = new WifiReceiver();
        connect(wifiReceiver, &WifiReceiver::newWifiInterFace, this,
            &InterfaceManager::registerNewInterface);
    }

    interfaceModel = new InterfaceModel(nullptr);

    // The first scan runs right after start-up; the scan step sets the regular interval.
    enumerationTimer.setInterval(1);
    connect(&enumerationTimer, &QTimer::timeout, this, &InterfaceManager::startScan);
    enumerationTimer.start();

    interfaceWorkerThread = new QThread();
    transportAnchor = new QObject();
    WorkerThread::attach(transportAnchor, interfaceWorkerThread, QStringLiteral("transportThread"));
    // The links' bytes are cut into frames where they are read; only whole frames come here.
    receiveStage = new LinkReceiveStage();
    receiveStage->setCommLogs(logsOf(writeLog, writeInLog, Store::Received));
    receiveStage->moveToThread(interfaceWorkerThread);
    connect(receiveStage, &LinkReceiveStage::batchReady, this, &InterfaceManager::takeReceivedBatch,
        Qt::QueuedConnection);
    connect(receiveStage, &LinkReceiveStage::marked, this, &InterfaceManager::receivedUpToMark,
        Qt::QueuedConnection);
    interfaceWorkerThread->start(QThread::InheritPriority);
}

InterfaceManager::~InterfaceManager()
{
    qCDebug(ovNet) << " Interface manager destructor.";
    enumerationTimer.stop();
    removeAllInterfaces();
    qDeleteAll(getSerialMessageList);
    getSerialMessageList.clear();
    const QList<RemoteInterface*> remaining = UnconnectedRemoteInterfaces.values();
    UnconnectedRemoteInterfaces.clear();
    for (RemoteInterface* link : remaining) {
        post(link, "closePort");
        discard(link);
    }
    // A chunk read from now on is not logged: the transport thread may outlive the bounded wait
    // for it, and the log store goes after this manager.
    if (receiveStage)
        receiveStage->setCommLogs(Store::Logs());
    stopTransportThread();
    delete wifiReceiver;
    delete interfaceModel;
    delete blueman;
}

void InterfaceManager::stopTransportThread()
{
    // Quit from inside the thread, behind everything already posted to the links (their
    // closePort and deletion), and wait a bounded time. The anchor is deleted here once the
    // thread has ended: a deferred deletion posted now may come after the thread's last look at
    // its queue.
    QThread* thread = interfaceWorkerThread;
    QMetaObject::invokeMethod(
        transportAnchor, [thread] { thread->quit(); }, Qt::QueuedConnection);
    if (thread->wait(kTransportStopTimeoutMs)) {
        delete receiveStage;
        delete transportAnchor;
        delete thread;
    } else {
        qCWarning(ovNet) << "The transport thread did not stop; left running.";
    }
    transportAnchor = nullptr;
    receiveStage = nullptr;
    interfaceWorkerThread = nullptr;
}

void InterfaceManager::setDeviceManager(DeviceRegistry* devManager)
{
    this->devManager = devManager;
}

void InterfaceManager::setIdentificationRetry(quint32 retryTimeMs, quint16 tries)
{
    identificationRetryMs = retryTimeMs;
    identificationTries = tries;
}

void InterfaceManager::post(RemoteInterface* link, const char* slot)
{
    QMetaObject::invokeMethod(link, slot, Qt::QueuedConnection);
}

void InterfaceManager::postConnect(RemoteInterface* link)
{
    QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
}

void InterfaceManager::discard(RemoteInterface* link)
{
    failedToOpen.remove(link->identifier());
    flushesOfInterface.remove(link->identifier());
    if (receiveStage)
        receiveStage->forget(link->identifier());
    link->deleteLater();
}

RemoteInterface* InterfaceManager::registeredInterface(const QString& identifier) const
{
    if (RemoteInterface* link = ConnectedInterfaces.value(identifier))
        return link;
    return UnconnectedRemoteInterfaces.value(identifier);
}

bool InterfaceManager::isRegistered(const QString& identifier) const
{
    return registeredInterface(identifier) != nullptr;
}

bool InterfaceManager::isConnected(QString identifier) const
{
    return ConnectedInterfaces.contains(identifier);
}

QStringList InterfaceManager::interfacesOfDevice(quint64 serial) const
{
    QStringList identifiers;
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(serial);
    for (RemoteInterface* link : links)
        identifiers.append(link->identifier());
    return identifiers;
}

quint64 InterfaceManager::serialOfInterface(const QString& identifier) const
{
    return InterfaceDeviceMap.value(registeredInterface(identifier), 0);
}

// --- Registration and link state -------------------------------------------------------------

bool InterfaceManager::registerNewInterface(RemoteInterface* theInterface)
{
    const AutoConnect connectBySelf = autoConnect ? autoConnect() : AutoConnect();
    const bool autoUsb = connectBySelf.usb;
    const bool autoBluetooth = connectBySelf.bluetooth;
    const bool autoWifi = connectBySelf.wifi;
    const QString identifier = theInterface->identifier();
    if (isRegistered(identifier)) {
        // The caller's new link is not wanted: it is discarded here, whoever made it.
        theInterface->deleteLater();
        return false;
    }
    if (theInterface->type() == RemoteInterface::Bluetooth && devManager)
        devManager->addDeviceByBtAddress(identifier);

    UnconnectedRemoteInterfaces.insert(identifier, theInterface);
    theInterface->registerWorkerThread(interfaceWorkerThread, identifier + QStringLiteral("_Thread"));
    const auto unique = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    // The stage's batches are sealed first: a state change is seen after the chunks that came
    // before it and before those that come after it, as if each chunk had its own event.
    const auto directUnique = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(theInterface, &RemoteInterface::didConnect, receiveStage, &LinkReceiveStage::seal,
        directUnique);
    connect(theInterface, &RemoteInterface::didDisconnect, receiveStage, &LinkReceiveStage::seal,
        directUnique);
    connect(theInterface, &RemoteInterface::failedToConnect, receiveStage, &LinkReceiveStage::seal,
        directUnique);
    connect(theInterface, &RemoteInterface::didConnect, this, &InterfaceManager::interfaceConnected,
        unique);
    connect(theInterface, &RemoteInterface::didDisconnect, this,
        &InterfaceManager::InterfaceDisconnected, unique);
    connect(theInterface, &RemoteInterface::failedToConnect, this,
        &InterfaceManager::InterfaceFailedToConnect, unique);
    // Connected here rather than when the link opens, so no chunk sent right after the open can
    // overtake the connection; the stage's queued hand-over keeps it behind didConnect. Direct:
    // the stage cuts on the link's own thread.
    connect(theInterface, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived),
        receiveStage, &LinkReceiveStage::take, directUnique);
    switch (theInterface->type()) {
    case RemoteInterface::USB:
        theInterface->setAutoConnect(autoUsb);
        break;
    case RemoteInterface::WLAN:
        theInterface->setAutoConnect(autoWifi);
        break;
    case RemoteInterface::Bluetooth:
        theInterface->setAutoConnect(autoBluetooth);
        break;
    }
    post(theInterface, "init");
    return true;
}

void InterfaceManager::interfaceConnected(QString Identifier)
{
    progress(QStringLiteral("Interface connected: ") + Identifier, 1);
    failedToOpen.remove(Identifier);
    RemoteInterface* link = UnconnectedRemoteInterfaces.value(Identifier);
    if (!link) {
        qCDebug(ovBT).noquote()
            << " Tried to query interface which was not found in unconnected interfaces: "
                + Identifier;
        return;
    }
    if (!link->isConnected())
        return;
    qCDebug(ovNet).noquote() << " interface " + Identifier + " connected.";
    UnconnectedRemoteInterfaces.remove(Identifier);
    ConnectedInterfaces.insert(Identifier, link);
    sendIdentificationRequest(link);
}

void InterfaceManager::sendIdentificationRequest(RemoteInterface* link)
{
    auto* request = new GetSerial(link->identifier());
    request->setRetryTime(identificationRetryMs);
    request->setMaxRetries(identificationTries);
    // The request lives on this thread, and so does its retry timer.
    connect(request, &Message::messageTimeout, this,
        [this, request] { resendIdentificationRequest(request); });
    const QByteArray frame = request->Compose();
    // Listed before the write, so that its reply's length is known when the reply is cut.
    getSerialMessageList.append(request);
    writeToInterface(link->identifier(), frame);
    request->startRetryTimer();
}

void InterfaceManager::resendIdentificationRequest(GetSerial* request)
{
    if (!request->wantsToRetry() || !getSerialMessageList.contains(request))
        return;
    request->setIsARetry(true);
    writeToInterface(request->getInterfaceIdentifier(), request->Compose());
    request->startRetryTimer();
}

void InterfaceManager::dropIdentificationRequests(const QString& identifier)
{
    for (auto it = getSerialMessageList.begin(); it != getSerialMessageList.end();) {
        if ((*it)->getInterfaceIdentifier() == identifier) {
            delete *it;
            it = getSerialMessageList.erase(it);
        } else {
            ++it;
        }
    }
}

void InterfaceManager::InterfaceDisconnected(QString Identifier)
{
    qCDebug(ovNet).noquote() << " Interface did disconnect: " + Identifier;
    progress(QStringLiteral("Interface disconnected: ") + Identifier, -1);
    dropIdentificationRequests(Identifier);

    quint64 serial = 0;
    if (RemoteInterface* link = ConnectedInterfaces.value(Identifier)) {
        const auto mapping = InterfaceDeviceMap.constFind(link);
        const bool mapped = mapping != InterfaceDeviceMap.constEnd();
        serial = mapped ? mapping.value() : 0;
        const RemoteInterface::interfaceType type = link->type();
        if (mapped && devManager)
            devManager->setDeviceLinkConnected(serial, type, false);
        if (mapped && type != RemoteInterface::Bluetooth) {
            InterfaceDeviceMap.remove(link);
            DeviceInterfaceMap.remove(serial, link);
        }
        ConnectedInterfaces.remove(Identifier);
        if (type == RemoteInterface::Bluetooth) {
            UnconnectedRemoteInterfaces.insert(Identifier, link);
        } else {
            qCDebug(ovNet) << " deleteing connected interface: " << link;
            post(link, "closePort");
            discard(link);
        }
    }
    if (RemoteInterface* link = UnconnectedRemoteInterfaces.value(Identifier)) {
        if (link->type() != RemoteInterface::Bluetooth) {
            // Closed without ever having been opened.
            UnconnectedRemoteInterfaces.remove(Identifier);
            qCDebug(ovNet) << " deleteing unconnected interface: " << link;
            discard(link);
        }
    }
    checkDeviceStillConnected(serial);
}

void InterfaceManager::InterfaceFailedToConnect(QString InterfaceIdentifier)
{
    progress(QStringLiteral("Interface failed to connect: ") + InterfaceIdentifier, -1);
    if (UnconnectedRemoteInterfaces.contains(InterfaceIdentifier))
        failedToOpen.insert(InterfaceIdentifier);
}

void InterfaceManager::checkDeviceStillConnected(quint64 DeviceSerial)
{
    qCDebug(ovNet).noquote() << "Checking if device: " + QString::number(DeviceSerial, 16)
            + " is still connected.";
    if (DeviceSerial == 0)
        return;
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(DeviceSerial);
    const bool online = std::any_of(links.cbegin(), links.cend(),
        [this](RemoteInterface* link) { return ConnectedInterfaces.contains(link->identifier()); });
    if (devManager)
        devManager->setDeviceOnline(DeviceSerial, online);
    emit numberOfConnectedInterfacesChanged();
}

void InterfaceManager::removeAllInterfaces()
{
    const QList<QString> open = ConnectedInterfaces.keys();
    for (const QString& identifier : open) {
        RemoteInterface* link = ConnectedInterfaces.value(identifier);
        // A Bluetooth link stays with the manager: close its connection too, so that what the
        // manager believes and what the socket is stay the same.
        if (link && link->type() == RemoteInterface::Bluetooth)
            post(link, "doDisconnect");
        InterfaceDisconnected(identifier);
    }
}

// --- Receiving -------------------------------------------------------------------------------

bool InterfaceManager::transferDataFromInterface(QString InterfaceIdentifier, QByteArray Data)
{
    if (Data.isEmpty() || !ConnectedInterfaces.contains(InterfaceIdentifier))
        return false;
    publishAwaitedReplies(InterfaceIdentifier);
    // The stage logs the chunks it takes itself; this one is the caller's.
    if (const Store::Logs logs = logsOf(writeLog, writeInLog, Store::Received))
        Store::instance()->append(InterfaceIdentifier, Data, logs, Store::WhenFull::Queue);
    int dropped = 0;
    const QByteArrayList frames = receiveStage->cut(InterfaceIdentifier, Data, &dropped);
    if (dropped) {
        qCDebug(ovNet).noquote() << " receive buffer of " + InterfaceIdentifier + " full, dropped "
                + QString::number(dropped) + " bytes";
    }
    framesFromInterface(InterfaceIdentifier, Data, frames);
    return true;
}

void InterfaceManager::takeReceivedBatch()
{
    if (!receiveStage)
        return;
    LinkReceiveStage::Batch batch = receiveStage->takeBatch();
    for (const LinkReceiveStage::Received& received : batch)
        framesFromInterface(received.identifier, received.chunk, received.frames);
    // The stage (transport thread) lets the chunks and frames go where they were made.
    if (receiveStage)
        receiveStage->giveBack(std::move(batch));
}

void InterfaceManager::framesFromInterface(
    QString InterfaceIdentifier, QByteArray Data, QByteArrayList frames)
{
    RemoteInterface* link = ConnectedInterfaces.value(InterfaceIdentifier);
    const quint64 serial = link ? InterfaceDeviceMap.value(link, 0) : 0;
    if (Data.isEmpty() || !link)
        return;

    if (devManager)
        emit devManager->receivedDataFromDevice(serial, Data);

    const quint64 flushes = flushesOfInterface.value(InterfaceIdentifier);
    for (const QByteArray& frame : qAsConst(frames)) {
        // A receiver may flush the link (what it received so far is not to be read): the rest
        // of the batch goes with the buffer.
        if (flushesOfInterface.value(InterfaceIdentifier) != flushes)
            break;
        checkPendingIdMessages(InterfaceIdentifier, frame);
        if (devManager)
            emit devManager->receivedMessageFromDevice(serial, frame);
    }
    // The replies handled may have ended requests, or a new one may wait now.
    if (ConnectedInterfaces.contains(InterfaceIdentifier))
        publishAwaitedReplies(InterfaceIdentifier);
}

void InterfaceManager::publishAwaitedReplies(const QString& identifier)
{
    if (receiveStage)
        receiveStage->setAwaited(identifier, awaitedReplies(identifier, serialOfInterface(identifier)));
}

FrameCutter::AwaitedReplies InterfaceManager::awaitedReplies(
    const QString& identifier, quint64 serial) const
{
    FrameCutter::AwaitedReplies replies;
    for (GetSerial* request : getSerialMessageList) {
        if (request->getInterfaceIdentifier() == identifier)
            replies.append({request->getResponseToken(), request->getExpectedDataLength()});
    }
    if (serial == 0)
        return replies;
    MessageLists* lists = MessageLists::instance();
    QMutexLocker locker(lists->getActiveMessageMutex());
    const QList<Message*>* active = lists->getActiveMessageList()->value(serial);
    if (active) {
        for (Message* message : *active)
            replies.append({message->getResponseToken(), message->getExpectedDataLength()});
    }
    return replies;
}

void InterfaceManager::checkPendingIdMessages(const QString& identifier, const QByteArray& frame)
{
    RemoteInterface* link = ConnectedInterfaces.value(identifier);
    if (!link)
        return;
    for (int i = 0; i < getSerialMessageList.size(); ++i) {
        GetSerial* request = getSerialMessageList.at(i);
        if (request->getInterfaceIdentifier() != identifier)
            continue;
        if (request->failed()) {
            // Out of tries: it is no longer sent, but a late reply still identifies the link.
            auto* listener = new GetSerial(identifier);
            listener->Compose(); // reply token and length, number 0; never written
            getSerialMessageList.replace(i, listener);
            delete request;
            request = listener;
        }
        if (request->tryToParse(frame)) {
            qCDebug(ovNet) << "Got valid serial message add mappings, remove request";
            const quint64 serial = request->getDeviceSerial();
            qCDebug(ovNet) << " Current message serial number: " << serial;
            getSerialMessageList.removeAt(i);
            delete request;
            identified(link, serial);
            return;
        }
        resendIdentificationRequest(request);
    }
}

void InterfaceManager::identified(RemoteInterface* link, quint64 serial)
{
    const QString identifier = link->identifier();
    const RemoteInterface::interfaceType type = link->type();
    if (!DeviceInterfaceMap.contains(serial, link))
        DeviceInterfaceMap.insert(serial, link);
    if (!InterfaceDeviceMap.contains(link))
        InterfaceDeviceMap.insert(link, serial);
    if (!devManager)
        return;
    devManager->addDeviceBySerial(
        serial, type == RemoteInterface::Bluetooth ? identifier : QString());
    if (type == RemoteInterface::WLAN)
        devManager->attachWifiLink(serial, link);
    devManager->setDeviceOnline(serial, true);
    if (type == RemoteInterface::Bluetooth)
        devManager->setDeviceBtAddress(serial, identifier);
    devManager->setDeviceLinkConnected(serial, type, true);
}

void InterfaceManager::clearDeviceDataBuffers(quint64 DeviceSerial)
{
    // Called on this thread, also from inside a receive step, which then stops handing on its
    // frames.
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(DeviceSerial);
    for (RemoteInterface* link : links) {
        ++flushesOfInterface[link->identifier()];
        receiveStage->clear(link->identifier());
    }
}

void InterfaceManager::afterReceived(
    quint64 DeviceSerial, QObject* context, std::function<void()> then)
{
    const quint64 token = ++lastReceiveMark;
    receiveMarks.insert(token, {QPointer<QObject>(context), std::move(then)});
    if (!receiveStage) {
        QMetaObject::invokeMethod(
            this, [this, token] { receivedUpToMark(token); }, Qt::QueuedConnection);
        return;
    }
    // On the transport thread: the mark goes through the stage once each link has handed on
    // what it held when the call arrived (read by its own library, never behind its back). The
    // links are alive when it arrives: the manager deletes a link only later, through its
    // thread's queue, behind this call. One that goes while it waits ends its wait.
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(DeviceSerial);
    QMetaObject::invokeMethod(
        receiveStage,
        [stage = receiveStage, links, token] {
            const QPointer<LinkReceiveStage> guarded(stage);
            auto remaining = std::make_shared<int>(links.size() + 1);
            const auto oneDone = [guarded, remaining, token] {
                if (--*remaining == 0 && guarded)
                    guarded->mark(token);
            };
            for (RemoteInterface* link : links)
                link->afterHandingOn(oneDone);
            oneDone();
        },
        Qt::QueuedConnection);
}

void InterfaceManager::receivedUpToMark(quint64 token)
{
    const ReceiveMark mark = receiveMarks.take(token);
    if (mark.context && mark.then)
        mark.then();
}

// --- Writing ---------------------------------------------------------------------------------

void InterfaceManager::writeToDevice(quint64 DeviceSerial, QByteArray Message)
{
    QList<RemoteInterface*> links;
    const QList<RemoteInterface*> mapped = DeviceInterfaceMap.values(DeviceSerial);
    for (RemoteInterface* link : mapped) {
        if (ConnectedInterfaces.contains(link->identifier()))
            links.append(link);
    }
    if (links.isEmpty()) {
        qCCritical(ovData).noquote() << " No interface to write to for device : "
                + QString::number(DeviceSerial, 16);
        return;
    }
    // Stable: among equal ranks the most recently mapped link stays first.
    std::stable_sort(links.begin(), links.end(), RemoteInterfaceSlower);
    writeToInterface(links.first()->identifier(), Message);
}

void InterfaceManager::writeToInterface(QString InterfaceID, QByteArray Message)
{
    RemoteInterface* link = ConnectedInterfaces.value(InterfaceID);
    if (!link) {
        qCDebug(ovNet).noquote()
            << " Interfacemanager was asked to write to nonexisting interface: " + InterfaceID;
        return;
    }
    // Before the write: the reply may come at once, and is cut on the transport thread.
    publishAwaitedReplies(InterfaceID);
    // Logged before the write too: the reply is logged on the transport thread as it comes, and
    // must follow its request in the both-ways log. Never waits for the disk on this thread.
    if (const Store::Logs logs = logsOf(writeLog, writeOutLog, Store::Sent))
        Store::instance()->append(InterfaceID, Message, logs, Store::WhenFull::Queue);
    QMetaObject::invokeMethod(link, "write", Qt::QueuedConnection, Q_ARG(QByteArray, Message));
}

int InterfaceManager::numberOfConnectedInterfaces()
{
    return ConnectedInterfaces.size();
}

// --- Connect and disconnect requests ---------------------------------------------------------

void InterfaceManager::tryConnectToDevice(
    QString DeviceSerialString, QString BluetoothAddress, QString UsbPort)
{
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(DeviceSerialString, &ok);
    qCDebug(ovNet).noquote() << "TryConnect, Serial: " + DeviceSerialString
            + " Bt: " + BluetoothAddress + " Usb: " + UsbPort;
    if (!ok) {
        qCDebug(ovNet).noquote() << "TryConnect, No Device serial: " + DeviceSerialString;
        return;
    }
    tryConnectToDevice(qulonglong(serial), BluetoothAddress, UsbPort);
}

void InterfaceManager::tryConnectToDevice(
    qulonglong DeviceSerial, QString BluetoothAddressStr, QString UsbPort)
{
    if (DeviceSerial == 0) {
        const QList<QString> identifiers = UnconnectedRemoteInterfaces.keys();
        for (const QString& identifier : identifiers) {
            const bool named = (!BluetoothAddressStr.isEmpty()
                                   && identifier.compare(BluetoothAddressStr, Qt::CaseInsensitive) == 0)
                || (!UsbPort.isEmpty() && identifier.compare(UsbPort, Qt::CaseInsensitive) == 0);
            if (!named)
                continue;
            progress(QStringLiteral("Connecting device"), 2);
            postConnect(UnconnectedRemoteInterfaces.value(identifier));
        }
        return;
    }
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(DeviceSerial);
    if (links.isEmpty()) {
        qCDebug(ovNet).noquote() << "TryConnect, Device has no interface "
                + QString::number(DeviceSerial, 16);
        return;
    }
    progress(QStringLiteral("Connecting device"), 2);
    for (RemoteInterface* link : links) {
        if (link->type() == RemoteInterface::Bluetooth)
            requestBtConnect(link->identifier());
        else
            postConnect(link);
    }
}

void InterfaceManager::requestBtConnect(const QString& identifier)
{
    pendingBtConnects.enqueue(identifier);
    processBtConnects();
}

void InterfaceManager::processBtConnects()
{
    // One Bluetooth attempt starts at most every btAttemptSpacingMs; later requests wait in a
    // queue instead of blocking this thread, which is the one that gives the permit back.
    while (!pendingBtConnects.isEmpty()) {
        qCDebug(ovBT) << " Aquiring BT connection attempt semaphore.";
        if (!btConnectionAttemptSema.tryAcquire())
            return; // the release below takes the next request
        qCDebug(ovBT) << " BT connection attempt semaphore aquired.";
        QTimer::singleShot(btAttemptSpacingMs, Qt::PreciseTimer, this, [this] {
            qCDebug(ovBT) << "releasing BT connection attempt semaphore";
            btConnectionAttemptSema.release();
            processBtConnects();
        });
        const QString identifier = pendingBtConnects.dequeue();
        if (RemoteInterface* link = registeredInterface(identifier))
            postConnect(link);
    }
}

void InterfaceManager::disconnectAllInterfacesOfDevice(QString DeviceSerialString)
{
    qCDebug(ovNet).noquote() << "Disonnect all Interfaces of device: " + DeviceSerialString;
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(DeviceSerialString, &ok);
    if (!ok) {
        qCDebug(ovNet).noquote() << "DisconnectAllInterface, No Device serial: " + DeviceSerialString;
        return;
    }
    progress(QStringLiteral("Disconnecting device"), 2);
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(serial);
    for (RemoteInterface* link : links) {
        // A USB link is not closed on request: it closes when its cable goes.
        if (link->type() != RemoteInterface::USB)
            post(link, "doDisconnect");
    }
}

// --- Scanning and Bluetooth --------------------------------------------------------------------

void InterfaceManager::startScan()
{
    // Also after stopScan(): a reload of the stored devices pauses the scan while it reads them.
    enumerationTimer.start(scanIntervalMs);
}

void InterfaceManager::stopScan()
{
    enumerationTimer.stop();
}

void InterfaceManager::scanBluetoothInterfaces()
{
    if (!blueman->scanRunning())
        blueman->startScan();
}

bool InterfaceManager::btScanStatus()
{
    return blueman->scanRunning();
}

QString InterfaceManager::btScanStatusString()
{
    qCDebug(ovBT) << " request status ....";
    return DisplayTexts::scanStatus(btScanStatus());
}

void InterfaceManager::startPairing(QString BtAddress)
{
    blueman->startPairing(Helper::quint64FromHexString(BtAddress));
}

void InterfaceManager::btInterfaceFound(QString name, qulonglong address)
{
    qCDebug(ovBT).noquote() << "  new bt interface " + name + " address: "
            + QString::number(address);
    if (!interfaceModel->getInterfaceItem(address))
        interfaceModel->prependItem(new InterfaceItem(address, name, blueman));
    if (!isRegistered(BluetoothStack::addressToText(address)))
        registerNewInterface(new BTinterface(address, blueman));
}

void InterfaceManager::registerBluetoothDevice(qulonglong BtAddress, qulonglong DeviceSerial)
{
    if (isRegistered(BluetoothStack::addressToText(BtAddress)))
        return;
    auto* link = new BTinterface(BtAddress, blueman);
    if (registerNewInterface(link)) {
        DeviceInterfaceMap.insert(DeviceSerial, link);
        InterfaceDeviceMap.insert(link, DeviceSerial);
    }
}
