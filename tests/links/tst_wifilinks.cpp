#include "LinkTestSupport.h"
#include "OrvaniTest.h"
#include "StandinBluetooth.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/Network/WifiInterface.h"
#include "Communication/Network/WifiReceiver.h"
#include "Communication/USBinterface.h"
#include "Datalayer/Store.h"

#include "StandinBridgeLink.h"
#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include <sys/ioctl.h>

using namespace LinkTest;

namespace {
// Bound of a wait for something the links must do; generous, since under a loaded machine each
// hop between threads and processes may take its time. Nothing here is a claim about speed.
constexpr int kEventWaitMs = 30000;

// A peer on the receiver's heartbeat port. It answers every "HEARTBEAT" it reads with `before`
// and a reply carrying link quality 80; an endless one instead writes without pause from the
// moment it is connected until the receiver closes the connection.
struct HeartBeatPeer
{
    QTcpSocket socket;
    QByteArray before;
    bool endless = false;
    qint64 unanswered = 0; // "HEARTBEAT" bytes read and not answered yet (a request may come cut)

    void start(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray requests = socket.readAll();
            if (endless)
                return;
            unanswered += requests.size();
            for (; unanswered >= WifiReceiver::kHeartBeatString.size();
                 unanswered -= WifiReceiver::kHeartBeatString.size())
                socket.write(before + WifiReceiver::kHeartBeatString + char(80));
        });
        const auto flood = [this] {
            while (endless && socket.state() == QAbstractSocket::ConnectedState
                && socket.bytesToWrite() < (1 << 20))
                socket.write(QByteArray(256 * 1024, 'x'));
        };
        QObject::connect(&socket, &QTcpSocket::connected, flood);
        QObject::connect(&socket, &QTcpSocket::bytesWritten, flood);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

// What the system holds for reading on a socket, not yet taken by its owner.
qint64 systemHolds(const QTcpSocket& socket)
{
    int waiting = 0;
    return ::ioctl(int(socket.socketDescriptor()), FIONREAD, &waiting) == 0 ? waiting : 0;
}
} // namespace

class TestWifiLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bridgeIsIdentifiedKeepsItsHeartbeatAndIsDroppedAfterTwelveMissed();
    void dataConnectionsAreBounded();
    void watchedBridgesAreBounded();
    void writesGoToTheLinkMappedLast();
    void burstOfPageRepliesInOneReadArrivesWhole();
    void pullQueueHoldsOnlyTheNewestChunks();
    void configurationFromOutsideOverridesTheSettings();
    void heartBeatIntervalOfZeroDoesNotSpin();
    void heartBeatPeersAreReadAsTheySendAndFloodsDropped_data();
    void heartBeatPeersAreReadAsTheySendAndFloodsDropped();
    void unopenedDataLinkHoldsItsBoundAndLosesNothing();

private:
    std::unique_ptr<InterfaceManagerPC> makeManager();
    Standin::StandinBridgeLink::Options bridgeOptions() const;

    StandinBluetoothStack bluetooth;
    QTemporaryDir fakeCommands;
    TestRegistry* registry = nullptr;
    std::unique_ptr<InterfaceManagerPC> manager;
    QList<SerialPortEntry> ports;
};

void TestWifiLinks::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    useSession(OrvaniTest::homePath());
    bluetooth.install();
    SerialPortList::setSource([this] { return ports; });
    USBinterface::setCheckPortIntervalMs(50);
    WifiReceiver::setListenAddress(QHostAddress::LocalHost);
    // The receiver pings every bridge: a fake ping answers at once.
    QFile ping(fakeCommands.filePath(QStringLiteral("ping")));
    QVERIFY(ping.open(QIODevice::WriteOnly));
    ping.write("#!/bin/sh\necho '64 bytes from $1: icmp_seq=1 ttl=64 time=0.040 ms'\n"
               "echo '64 bytes from $1: icmp_seq=2 ttl=64 time=0.050 ms'\n");
    ping.close();
    ping.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", fakeCommands.path().toLocal8Bit() + ':' + qgetenv("PATH"));
}

void TestWifiLinks::init()
{
    ports.clear();
    setSetting("Network/WifiReceiverActive", true);
    setSetting("Interfaces/AutoConnectWifi", true);
    setSetting("Interfaces/AutoConnectUsb", true);
    setSetting("Network/WifiBridgeTcpPortData", 0); // any free port
    setSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
    setSetting("Network/WifiHeartBeatInterval", 20);
    registry = new TestRegistry;
    manager = makeManager();
}

void TestWifiLinks::cleanup()
{
    manager.reset();
    delete registry;
    // The links log what they carry through the communication log, whose writer thread the
    // program ends after its interface manager; left running it would outlive the test.
    Store::drop();
    OrvaniTest::verifyExpectations();
}

std::unique_ptr<InterfaceManagerPC> TestWifiLinks::makeManager()
{
    auto made = std::make_unique<InterfaceManagerPC>();
    made->setScanIntervalMs(100);
    made->setDeviceManager(registry);
    return made;
}

Standin::StandinBridgeLink::Options TestWifiLinks::bridgeOptions() const
{
    Standin::StandinBridgeLink::Options options;
    options.host = QHostAddress::LocalHost;
    options.dataPort = manager->getWifiReceiver()->dataPort();
    options.heartbeatPort = manager->getWifiReceiver()->heartBeatPort();
    options.linkQuality = 80;
    options.reconnectMs = -1;
    return options;
}

void TestWifiLinks::bridgeIsIdentifiedKeepsItsHeartbeatAndIsDroppedAfterTwelveMissed()
{
    const quint64 serial = 0xB1D0000000000001ULL;
    Standin::StandinSensor sensor(serial);
    Standin::StandinBridgeLink bridge(&sensor, bridgeOptions());
    QSignalSpy online(registry, &TestRegistry::onlineChanged);
    bridge.start();

    QVERIFY(online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(0).toULongLong(), serial);
    const QStringList links = manager->interfacesOfDevice(serial);
    QCOMPARE(links.size(), 1);
    QVERIFY(links.first().startsWith(QLatin1String("127.0.0.1_")));
    QCOMPARE(registry->records[serial].linkConnected.value(RemoteInterface::WLAN), true);

    // Answered heartbeats keep the bridge, and their link byte reaches the record.
    QTRY_COMPARE_WITH_TIMEOUT(registry->records[serial].linkQuality, qint8(80), kEventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(bridge.heartbeatsAnswered() >= 20, kEventWaitMs);
    QVERIFY(registry->records[serial].online);
    QCOMPARE(manager->getWifiReceiver()->bridgeCount(), 1);
    // The bridge's ping time (mean of the echo times) too.
    QTRY_COMPARE_WITH_TIMEOUT(registry->records[serial].pingTime, 0.045, kEventWaitMs);

    // Silent from now on: every check reports quality 0, the twelfth drops the bridge.
    WifiReceiver* receiver = manager->getWifiReceiver();
    QSignalSpy dropped(receiver, &WifiReceiver::hostDisconnected);
    int missedReports = 0;
    bool countingDone = false;
    connect(receiver, &WifiReceiver::newLinkQuality, this, [&](QHostAddress, qint8 quality) {
        if (!countingDone && quality == 0)
            ++missedReports;
    });
    connect(receiver, &WifiReceiver::hostDisconnected, this, [&] { countingDone = true; });
    bridge.setHeartbeatSilent(true);
    QVERIFY(dropped.wait(kEventWaitMs));
    QCOMPARE(dropped.first().at(0).toUInt(), QHostAddress(QHostAddress::LocalHost).toIPv4Address());
    QCOMPARE(missedReports, 12);
    // Every data link of the bridge closes with it; the sensor is offline.
    QTRY_VERIFY_WITH_TIMEOUT(!registry->records[serial].online, kEventWaitMs);
    QCOMPARE(manager->numberOfConnectedInterfaces(), 0);
    QCOMPARE(receiver->bridgeCount(), 0);
}

void TestWifiLinks::dataConnectionsAreBounded()
{
    const quint16 port = manager->getWifiReceiver()->dataPort();
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < WifiReceiver::kMaxDataConnections; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QTRY_COMPARE_WITH_TIMEOUT(manager->numberOfConnectedInterfaces(),
        WifiReceiver::kMaxDataConnections, kEventWaitMs);

    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression("too many bridge data connections, refusing one from \"127.0.0.1\""));
    QTcpSocket extra;
    QSignalSpy closed(&extra, &QTcpSocket::disconnected);
    extra.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(closed.wait(kEventWaitMs));
    QCOMPARE(manager->numberOfConnectedInterfaces(), WifiReceiver::kMaxDataConnections);

    // A closed link frees its place.
    sockets.front()->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(manager->numberOfConnectedInterfaces(),
        WifiReceiver::kMaxDataConnections - 1, kEventWaitMs);
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(manager->numberOfConnectedInterfaces(),
        WifiReceiver::kMaxDataConnections, kEventWaitMs);
}

// Heartbeat connections come from any address, each address a bridge: beyond the bound a new
// address is refused at once, while a watched bridge may still connect again.
void TestWifiLinks::watchedBridgesAreBounded()
{
    // No check while the test runs: these bridges do not answer.
    manager.reset();
    setSetting("Network/WifiHeartBeatInterval", 600000);
    manager = makeManager();
    WifiReceiver* receiver = manager->getWifiReceiver();
    const quint32 first = QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address();
    const auto connectFrom = [&](quint32 address) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(address));
        socket->connectToHost(QHostAddress::LocalHost, receiver->heartBeatPort());
        return socket;
    };
    std::vector<std::unique_ptr<QTcpSocket>> bridges;
    for (int i = 0; i < WifiReceiver::kMaxBridges; ++i)
        bridges.push_back(connectFrom(first + quint32(i)));
    QTRY_COMPARE_WITH_TIMEOUT(receiver->bridgeCount(), WifiReceiver::kMaxBridges, kEventWaitMs);

    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral(" too many bridges, refusing heartbeat connection from \"127.0.0.66\""));
    std::unique_ptr<QTcpSocket> extra = connectFrom(first + quint32(WifiReceiver::kMaxBridges));
    QSignalSpy refused(extra.get(), &QTcpSocket::disconnected);
    QVERIFY(refused.wait(kEventWaitMs));
    QCOMPARE(receiver->bridgeCount(), WifiReceiver::kMaxBridges);

    // A watched bridge connecting again replaces its connection: the earlier one is closed.
    QSignalSpy replaced(bridges.front().get(), &QTcpSocket::disconnected);
    std::unique_ptr<QTcpSocket> again = connectFrom(first);
    QVERIFY(replaced.wait(kEventWaitMs));
    QCOMPARE(again->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(receiver->bridgeCount(), WifiReceiver::kMaxBridges);
}

void TestWifiLinks::writesGoToTheLinkMappedLast()
{
    // One sensor on a cable and behind a bridge: USB and Wi-Fi rank alike, so its frames go to
    // the link identified last.
    const quint64 serial = 0xB1D0000000000002ULL;
    Standin::StandinSensor sensor(serial);
    Standin::StandinPtyLink pty(&sensor);
    QVERIFY(pty.open());
    ports = {sensorPort(pty.path())};
    QTRY_VERIFY_WITH_TIMEOUT(registry->records.value(serial).online, kEventWaitMs);

    auto bridge = std::make_unique<Standin::StandinBridgeLink>(&sensor, bridgeOptions());
    bridge->start();
    QTRY_COMPARE_WITH_TIMEOUT(manager->interfacesOfDevice(serial).size(), 2, kEventWaitMs);
    const QString wifi = manager->interfacesOfDevice(serial).first();
    QVERIFY(wifi.startsWith(QLatin1String("127.0.0.1_")));

    const QByteArray request = QByteArrayLiteral("<msg>\x01<GetState></msg>\r\n");
    manager->writeToDevice(serial, request);
    QCOMPARE(writesTo(wifi, "<GetState>"), 1);
    QCOMPARE(writesTo(pty.path(), "<GetState>"), 0);

    // The bridge goes: the cable link takes over.
    bridge.reset();
    QTRY_COMPARE_WITH_TIMEOUT(manager->interfacesOfDevice(serial).size(), 1, kEventWaitMs);
    QVERIFY(registry->records.value(serial).online);
    manager->writeToDevice(serial, request);
    QCOMPARE(writesTo(pty.path(), "<GetState>"), 1);
}

void TestWifiLinks::burstOfPageRepliesInOneReadArrivesWhole()
{
    // A bridge passes on what its sensor sent while the host was busy: 200 page replies, about
    // 400 KB, handed over by one read of the data connection. Every frame arrives whole; the
    // receive buffer's bound is for what never becomes a frame.
    const quint64 serial = 0xB1D0000000000003ULL;
    Standin::StandinSensor sensor(serial);
    Standin::StandinBridgeLink bridge(&sensor, bridgeOptions());
    bridge.start();
    QTRY_VERIFY_WITH_TIMEOUT(registry->records.value(serial).online, kEventWaitMs);
    const QString link = manager->interfacesOfDevice(serial).value(0);
    QVERIFY(link.startsWith(QLatin1String("127.0.0.1_")));

    QByteArray burst;
    QList<QByteArray> replies;
    for (int i = 0; i < 200; ++i) {
        replies.append(QByteArrayLiteral("<msg>") + char(i) + QByteArrayLiteral("<SndFlashPage>")
            + QByteArray(2048, char(0x40 + i % 32)) + QByteArrayLiteral("</msg>\r\n"));
        burst += replies.last();
    }
    const QByteArray tail = QByteArrayLiteral("<msg>\xC8<SndFlashPage>") + QByteArray(100, 'x');
    QVERIFY(burst.size() > 4 * FrameCutter::kMaxBufferSize);
    const int before = registry->frames.size();
    QVERIFY(manager->transferDataFromInterface(link, burst + tail));
    QCOMPARE(registry->frames.mid(before), replies);

    // The start of the next reply waits for the rest of it.
    const QByteArray rest = QByteArray(2048 - 100, 'x') + QByteArrayLiteral("</msg>\r\n");
    QVERIFY(manager->transferDataFromInterface(link, rest));
    QCOMPARE(registry->frames.size(), before + 201);
    QCOMPARE(registry->frames.last(), tail + rest);
}

// Nothing in the program reads a link's pull queue. A long transfer over a fast link (an upload
// over TCP) must not leave it holding megabytes: it keeps the newest chunks, within its bound in
// allocated bytes, while every byte still reaches the listeners once and in order.
void TestWifiLinks::pullQueueHoldsOnlyTheNewestChunks()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(peer.waitForConnected(kEventWaitMs));
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(kEventWaitMs));
    WifiInterface link(server.nextPendingConnection());
    QByteArray received;
    int chunks = 0;
    connect(&link, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived), this,
        [&](const QString&, const QByteArray& chunk) {
            received += chunk;
            ++chunks;
        });
    link.setAutoConnect(true);
    link.init();
    QVERIFY(link.isConnected());

    // 4 MB in page-sized writes, in bursts, so that reads of all sizes come.
    QByteArray sent;
    for (int burst = 0; burst < 64; ++burst) {
        for (int page = 0; page < 32; ++page) {
            const QByteArray bytes(2048, char(burst * 32 + page));
            sent += bytes;
            peer.write(bytes);
        }
        peer.flush();
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), kEventWaitMs);
    QCOMPARE(received, sent);
    QVERIFY2(chunks > 1, "one read took everything: nothing to bound");

    QList<QByteArray> queued;
    qint64 held = 0;
    for (QByteArray chunk = link.readFromQueue(); !chunk.isEmpty(); chunk = link.readFromQueue()) {
        held += chunk.capacity();
        queued.append(chunk);
    }
    QVERIFY(!queued.isEmpty());
    QCOMPARE(queued.last(), sent.right(queued.last().size())); // the newest is kept
    QVERIFY2(queued.size() == 1 || held <= RemoteInterface::kMaxQueuedBytes,
        qPrintable(QStringLiteral("%1 chunks hold %2 bytes").arg(queued.size()).arg(held)));
}

// The manager takes what it is given, not what the settings file says: a receiver the
// configuration asks for runs (and identifies a bridge) although the settings switch it off, and
// none runs when the configuration leaves it out although the settings switch it on.
void TestWifiLinks::configurationFromOutsideOverridesTheSettings()
{
    manager.reset();
    setSetting("Network/WifiReceiverActive", false);
    setSetting("Interfaces/AutoConnectWifi", false);
    InterfaceManager::Config config;
    config.wifiReceiver = true;
    config.autoConnect = [] {
        InterfaceManager::AutoConnect connect;
        connect.wifi = true;
        return connect;
    };
    manager = std::make_unique<InterfaceManagerPC>(config);
    manager->setScanIntervalMs(100);
    manager->setDeviceManager(registry);
    QVERIFY(manager->getWifiReceiver());

    const quint64 serial = 0xB1D0000000000007ULL;
    Standin::StandinSensor sensor(serial);
    Standin::StandinBridgeLink bridge(&sensor, bridgeOptions());
    QSignalSpy online(registry, &TestRegistry::onlineChanged);
    bridge.start();
    QVERIFY(online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(0).toULongLong(), serial);
    QCOMPARE(manager->interfacesOfDevice(serial).size(), 1);

    manager.reset();
    setSetting("Network/WifiReceiverActive", true);
    manager = std::make_unique<InterfaceManagerPC>(InterfaceManager::Config());
    QVERIFY(!manager->getWifiReceiver());
}

// A heartbeat interval of 0 in the settings file would be a timer firing at every turn of the
// event loop: the receiver checks its bridges at the default pace instead.
void TestWifiLinks::heartBeatIntervalOfZeroDoesNotSpin()
{
    manager.reset();
    setSetting("Network/WifiHeartBeatInterval", 0);
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Setting Network/WifiHeartBeatInterval = \"0\" is not a number from 10 to "
                       "600000; the default 2000 is used"));
    manager = makeManager();
    WifiReceiver* receiver = manager->getWifiReceiver();
    QVERIFY(receiver);
    QCOMPARE(receiver->heartBeatIntervalMs(), 2000);
}

void TestWifiLinks::heartBeatPeersAreReadAsTheySendAndFloodsDropped_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("replies") << QByteArray() << false << false;
    // Bytes that are no reply are ignored while they stay within a few hundred a check.
    QTest::newRow("replies behind other bytes") << QByteArray(200, 'x') << false << false;
    QTest::newRow("replies behind 64 KiB each") << QByteArray(64 * 1024, 'x') << false << true;
    QTest::newRow("endless flood") << QByteArray() << true << true;
}

// Heartbeat connections are open to any address and are read on the program's GUI thread. What a
// peer sends is taken as it comes and kept only up to the next check, within a bound, however
// fast the peer sends; a bridge answers with 10 bytes a check, and a peer that sends far more is
// dropped, its connection closed. The checks of a well-behaved bridge go on meanwhile.
void TestWifiLinks::heartBeatPeersAreReadAsTheySendAndFloodsDropped()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, endless);
    QFETCH(bool, dropped);
    WifiReceiver* receiver = manager->getWifiReceiver();
    QSignalSpy disconnected(receiver, &WifiReceiver::hostDisconnected);
    QObject context; // ends the connections with this function
    int answered = 0;
    connect(receiver, &WifiReceiver::newLinkQuality, &context,
        [&](const QHostAddress&, qint8 quality) { answered += quality == 80 ? 1 : 0; });
    // What the receiver holds, looked at at every turn of the event loop.
    qint64 mostHeld = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &context,
        [&] { mostHeld = qMax(mostHeld, receiver->heartBeatBytesHeld()); });
    watch.start(0);
    if (dropped)
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral(
                "^ Bridge: 127\\.0\\.0\\.1 sent more than heartbeats \\(\\d+ bytes since the last "
                "check\\); dropped$")));

    HeartBeatPeer peer;
    peer.before = before;
    peer.endless = endless;
    peer.start(receiver->heartBeatPort());
    if (dropped) {
        QVERIFY(disconnected.wait(kEventWaitMs));
        QCOMPARE(disconnected.first().at(0).toUInt(), QHostAddress(QHostAddress::LocalHost).toIPv4Address());
        QTRY_COMPARE_WITH_TIMEOUT(peer.socket.state(), QAbstractSocket::UnconnectedState, kEventWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(answered >= 10, kEventWaitMs);
        QCOMPARE(disconnected.count(), 0);
    }
    QCOMPARE(receiver->bridgeCount(), dropped ? 0 : 1);
    // The socket's buffer and what waits for the next check, each within a check's bound.
    QVERIFY2(mostHeld <= 2 * WifiReceiver::kMaxHeartBeatBytesPerCheck,
        qPrintable(QStringLiteral("the receiver held %1 bytes of one peer").arg(mostHeld)));
}

// A data link that nobody opens (automatic connection off) must not keep all that its bridge
// sends: its socket stops at its bound while the rest waits in the system, and once the link is
// opened every byte comes, in order.
void TestWifiLinks::unopenedDataLinkHoldsItsBoundAndLosesNothing()
{
    manager.reset(); // the receiver alone: its link stays on this thread
    WifiReceiver receiver;
    RemoteInterface* link = nullptr;
    connect(&receiver, &WifiReceiver::newWifiInterFace, this,
        [&](RemoteInterface* made) { link = made; });
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, receiver.dataPort());
    QVERIFY(peer.waitForConnected(kEventWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(link, kEventWaitMs);
    std::unique_ptr<RemoteInterface> owned(link);
    link->setAutoConnect(false);
    link->init();
    QVERIFY(!link->isConnected());
    // The accepted connection stays the data server's until a transport thread takes the link.
    const QList<QTcpSocket*> accepted = receiver.findChildren<QTcpSocket*>();
    QCOMPARE(accepted.size(), 1);

    QByteArray sent;
    for (int block = 0; sent.size() < 16 * 1024 * 1024; ++block)
        sent += QByteArray(4096, char(block));
    peer.write(sent);
    // Flooded: the system holds bytes for the link that its socket has not taken.
    QTRY_VERIFY_WITH_TIMEOUT(systemHolds(*accepted.first()) > 0 && link->bytesAvailable() > 0,
        kEventWaitMs);
    QVERIFY2(link->bytesAvailable() <= WifiInterface::kMaxUnopenedBytes,
        qPrintable(QStringLiteral("the unopened link holds %1 bytes").arg(link->bytesAvailable())));

    QByteArray received;
    connect(link, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived), this,
        [&](const QString&, const QByteArray& chunk) { received += chunk; });
    QVERIFY(link->doConnect(false));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), kEventWaitMs);
    QVERIFY(received == sent);
}

ORVANI_TEST_MAIN(TestWifiLinks)
#include "tst_wifilinks.moc"
