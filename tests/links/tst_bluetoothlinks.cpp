#include "LinkTestSupport.h"
#include "OrvaniTest.h"
#include "StandinBluetooth.h"

#include "Blueman.h"
#include "Communication/BTinterface.h"
#include "Communication/InterfaceManagerPC.h"
#include "Communication/USBinterface.h"
#include "Datalayer/InterfaceItem.h"
#include "Datalayer/InterfaceModel.h"

#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <QSignalSpy>

#include <memory>

using namespace LinkTest;

namespace {
// Bound of a wait for something the links must do; generous, since under a loaded machine each
// hop between threads may take its time. Nothing here is a claim about speed.
constexpr int kEventWaitMs = 30000;
const quint64 kAddress = 0x00A1B2C3D4E5ULL; // highest byte zero: ten digits
const QString kIdentifier = QStringLiteral("a1b2c3d4e5");
// The manager with its registered links in reach of the tests.
class ProbedManager : public InterfaceManagerPC
{
public:
    using InterfaceManager::registeredInterface;
};
} // namespace

class TestBluetoothLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectBursts_data();
    void connectBursts();
    void droppedLinkGoesOfflineAndReconnects();
    void requestedDisconnectStartsNoRetry();
    void writesPreferBluetooth();
    void discoveryPicksSensorsByName();
    void connectionAttemptsArePaced();

private:
    bool identify(quint64 serial);

    std::unique_ptr<StandinBluetoothStack> bluetooth;
    std::unique_ptr<Standin::StandinSensor> sensor;
    TestRegistry* registry = nullptr;
    std::unique_ptr<ProbedManager> manager;
    QList<SerialPortEntry> ports;
};

void TestBluetoothLinks::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    useSession(OrvaniTest::homePath());
    SerialPortList::setSource([this] { return ports; });
    USBinterface::setCheckPortIntervalMs(50);
}

void TestBluetoothLinks::init()
{
    ports.clear();
    setSetting("Interfaces/AutoConnectBluetooth", false);
    setSetting("Interfaces/AutoConnectUsb", true);
    bluetooth = std::make_unique<StandinBluetoothStack>();
    bluetooth->install();
    sensor = std::make_unique<Standin::StandinSensor>(0xB7000000000000A1ULL);
    bluetooth->addRemote(kAddress, QStringLiteral("Orvanite A1"), sensor.get());
    registry = new TestRegistry;
    manager = std::make_unique<ProbedManager>();
    manager->setScanIntervalMs(100);
    manager->setBtAttemptSpacingMs(20);
    manager->setDeviceManager(registry);
}

void TestBluetoothLinks::cleanup()
{
    manager.reset();
    delete registry;
    sensor.reset();
    bluetooth.reset();
    OrvaniTest::verifyExpectations();
}

// A stored record knows the address: its link is registered and mapped, then connected on request.
bool TestBluetoothLinks::identify(quint64 serial)
{
    QSignalSpy online(registry, &TestRegistry::onlineChanged);
    manager->tryConnectToDevice(qulonglong(serial));
    return online.wait(kEventWaitMs) && registry->records.value(serial).online;
}

void TestBluetoothLinks::connectBursts_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("connects");
    QTest::newRow("first attempt") << 0 << 1 << true;
    QTest::newRow("third attempt") << 2 << 3 << true;
    QTest::newRow("fourth attempt") << 3 << 4 << true;
    QTest::newRow("burst exhausted") << 4 << 4 << false;
}

void TestBluetoothLinks::connectBursts()
{
    QFETCH(int, failing);
    QFETCH(int, attempts);
    QFETCH(bool, connects);
    const quint64 serial = sensor->serial();
    manager->registerBluetoothDevice(kAddress, serial);
    QVERIFY(manager->isRegistered(kIdentifier));
    QCOMPARE(manager->interfacesOfDevice(serial), QStringList {kIdentifier});
    QCOMPARE(registry->btAddressAdds, 1);
    bluetooth->setFailNext(kAddress, failing);

    if (connects) {
        QVERIFY(identify(serial));
        QCOMPARE(registry->records[serial].btAddress, kIdentifier);
        QCOMPARE(registry->records[serial].linkConnected.value(RemoteInterface::Bluetooth), true);
    } else {
        manager->tryConnectToDevice(qulonglong(serial));
        QTRY_COMPARE_WITH_TIMEOUT(bluetooth->attempts(kAddress).size(), attempts, kEventWaitMs);
        QTest::qWait(100);
        QVERIFY(!manager->isConnected(kIdentifier));
        QVERIFY(manager->isRegistered(kIdentifier));
        // A fresh request makes a fresh burst, which now succeeds.
        QVERIFY(identify(serial));
        attempts += 1;
    }
    QCOMPARE(bluetooth->attempts(kAddress).size(), attempts);
}

void TestBluetoothLinks::droppedLinkGoesOfflineAndReconnects()
{
    const quint64 serial = sensor->serial();
    manager->registerBluetoothDevice(kAddress, serial);
    QVERIFY(identify(serial));

    // Out of range: the socket drops without a closing phase.
    QSignalSpy online(registry, &TestRegistry::onlineChanged);
    bluetooth->dropConnection(kAddress);
    QVERIFY(online.wait(kEventWaitMs));
    QCOMPARE(online.first().at(1).toBool(), false);
    QCOMPARE(registry->records[serial].linkConnected.value(RemoteInterface::Bluetooth), false);
    // The link stays, mapped to its device, and a connect request reaches it again.
    QVERIFY(manager->isRegistered(kIdentifier));
    QCOMPARE(manager->interfacesOfDevice(serial), QStringList {kIdentifier});
    QVERIFY(identify(serial));
}

void TestBluetoothLinks::requestedDisconnectStartsNoRetry()
{
    const quint64 serial = sensor->serial();
    manager->registerBluetoothDevice(kAddress, serial);
    QVERIFY(identify(serial));
    QSignalSpy online(registry, &TestRegistry::onlineChanged);
    manager->disconnectAllInterfacesOfDevice(QString::number(serial, 16));
    QVERIFY(online.wait(kEventWaitMs));
    // The link reported the close from its socket's last state: asked on its own thread after
    // that, it has no attempt under way that a later state of the socket could carry on, and it
    // started none.
    auto* link = qobject_cast<BTinterface*>(manager->registeredInterface(kIdentifier));
    QVERIFY(link);
    bool attemptRunning = true;
    bool connected = true;
    QMetaObject::invokeMethod(
        link,
        [&] {
            attemptRunning = link->attemptRunning();
            connected = link->isConnected();
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(!attemptRunning);
    QVERIFY(!connected);
    QCOMPARE(bluetooth->attempts(kAddress).size(), 1);
    QVERIFY(!registry->records[serial].online);
}

void TestBluetoothLinks::writesPreferBluetooth()
{
    // The same sensor on a cable and over Bluetooth: its frames go over Bluetooth.
    const quint64 serial = sensor->serial();
    Standin::StandinPtyLink pty(sensor.get());
    QVERIFY(pty.open());
    ports = {sensorPort(pty.path())};
    QTRY_VERIFY_WITH_TIMEOUT(registry->records.value(serial).online, kEventWaitMs);
    manager->registerBluetoothDevice(kAddress, serial);
    manager->tryConnectToDevice(qulonglong(serial));
    QTRY_VERIFY_WITH_TIMEOUT(manager->isConnected(kIdentifier), kEventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        registry->records[serial].linkConnected.value(RemoteInterface::Bluetooth), true, kEventWaitMs);

    manager->writeToDevice(serial, QByteArrayLiteral("<msg>\x05<GetState></msg>\r\n"));
    QCOMPARE(writesTo(kIdentifier, "<GetState>"), 1);
    QCOMPARE(writesTo(pty.path(), "<GetState>"), 0);
}

void TestBluetoothLinks::discoveryPicksSensorsByName()
{
    bluetooth->discoverable = {{QStringLiteral("Orvanite A1"), kAddress},
        {QStringLiteral("my orvanite"), 0x111111111111ULL},
        {QStringLiteral("Bexolin-7"), 0x222222222222ULL}, {QStringLiteral("Phone"), 0x333333333333ULL},
        {QStringLiteral("Orvanite A1"), kAddress}};
    QSignalSpy status(manager.get(), &InterfaceManager::btScanStatusChanged);
    QCOMPARE(manager->btScanStatusString(), QStringLiteral("Scan"));
    manager->scanBluetoothInterfaces();
    QCOMPARE(manager->btScanStatusString(), QStringLiteral("Scanning"));
    manager->scanBluetoothInterfaces(); // running: changes nothing
    QCOMPARE(bluetooth->discoveriesStarted(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 2, kEventWaitMs);
    QCOMPARE(manager->btScanStatusString(), QStringLiteral("Scan"));

    InterfaceModel* model = manager->getInterfaceModel();
    QCOMPARE(model->rowCount(), 2);
    QVERIFY(model->getInterfaceItem(kAddress));
    QVERIFY(model->getInterfaceItem(0x222222222222ULL));
    QCOMPARE(model->data(model->index(1, 0), InterfaceModel::AddressRole).toString(), kIdentifier);
    QVERIFY(manager->isRegistered(kIdentifier));
    QVERIFY(manager->isRegistered(QStringLiteral("222222222222")));
    QVERIFY(!manager->isRegistered(QStringLiteral("111111111111")));
    QCOMPARE(registry->btAddressAdds, 2);

    // Pairing is the adapter's answer.
    QCOMPARE(model->data(model->index(1, 0), InterfaceModel::IsPairedRole).toBool(), false);
    manager->startPairing(kIdentifier);
    QCOMPARE(model->data(model->index(1, 0), InterfaceModel::IsPairedRole).toBool(), true);
}

void TestBluetoothLinks::connectionAttemptsArePaced()
{
    const int spacing = 150;
    manager->setBtAttemptSpacingMs(spacing);
    Standin::StandinSensor second(0xB7000000000000A2ULL);
    const quint64 secondAddress = 0x0000C0FFEE01ULL;
    bluetooth->addRemote(secondAddress, QStringLiteral("Orvanite A2"), &second);
    manager->registerBluetoothDevice(kAddress, sensor->serial());
    manager->registerBluetoothDevice(secondAddress, second.serial());

    // The spacing runs from the first request; its attempt itself may start late on a busy
    // transport thread, so the second attempt is measured against the request.
    const qint64 requested = bluetooth->elapsed();
    manager->tryConnectToDevice(qulonglong(sensor->serial()));
    manager->tryConnectToDevice(qulonglong(second.serial()));
    // Each is identified in its own time: the first need not be done when the second is.
    QTRY_VERIFY_WITH_TIMEOUT(registry->records.value(second.serial()).online, kEventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(registry->records.value(sensor->serial()).online, kEventWaitMs);
    const qint64 first = bluetooth->attempts(kAddress).value(0);
    const qint64 next = bluetooth->attempts(secondAddress).value(0);
    QVERIFY(first >= requested);
    QVERIFY2(next - requested >= spacing - 2, qPrintable(QString::number(next - requested)));
}

ORVANI_TEST_MAIN(TestBluetoothLinks)
#include "tst_bluetoothlinks.moc"
