#include "LinkTestSupport.h"
#include "OrvaniTest.h"
#include "StandinBluetooth.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/USBinterface.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MessageLists.h"
#include "Communication/Messages/Message.h"
#include "Datalayer/DevicesModel.h"
#include "OrvaniHelper.h"

#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <memory>

using namespace LinkTest;

namespace {

// A stand-in sensor behind a pseudo-terminal, listed as the one serial port, found by an
// interface manager that the device manager uses, with an application controller for the
// queries. plugIn() opens the terminal; unplug() closes it.
struct PluggedSensor
{
    PluggedSensor(quint64 serial, DeviceManager* manager)
        : sensor(serial)
        , manager(manager)
    {
    }
    ~PluggedSensor() { manager->setInterfaceManager(nullptr); }

    bool plugIn(QList<SerialPortEntry>& ports)
    {
        pty = std::make_unique<Standin::StandinPtyLink>(&sensor);
        if (!pty->open())
            return false;
        ports = {sensorPort(pty->path())};
        setSetting("Interfaces/AutoConnectUsb", true);
        interfaces = std::make_unique<InterfaceManagerPC>(); // reads the setting when made
        interfaces->setScanIntervalMs(100);
        interfaces->setDeviceManager(manager);
        manager->setInterfaceManager(interfaces.get());
        controller = std::make_unique<AppController>(nullptr, manager, nullptr);
        return true;
    }
    void unplug() { pty.reset(); }

    Standin::StandinSensor sensor;
    DeviceManager* manager;
    std::unique_ptr<Standin::StandinPtyLink> pty;
    std::unique_ptr<InterfaceManagerPC> interfaces;
    std::unique_ptr<AppController> controller;
};

} // namespace

class TestDeviceManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void addBySerialAndByAddress();
    void onlineChangesAreAnnouncedOnce();
    void lookups();
    void devicesOfTheEdition();
    void stateQueryCount_data();
    void stateQueryCount();
    void sensorOnThePortEndToEnd();
    void recordsGoWithTheManager();
    void reloadKeepsAConnectedSensor();

private:
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<DeviceManager> manager;
    StandinBluetoothStack bluetooth;
    QList<SerialPortEntry> ports;
};

void TestDeviceManager::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    useSession(OrvaniTest::homePath());
    bluetooth.install();
    SerialPortList::setSource([this] { return ports; });
    USBinterface::setCheckPortIntervalMs(50);
}

void TestDeviceManager::init()
{
    model = std::make_unique<DevicesModel>();
    manager = std::make_unique<DeviceManager>(nullptr, model.get(), nullptr, nullptr);
}

void TestDeviceManager::cleanup()
{
    manager.reset();
    model.reset();
    OrvaniTest::verifyExpectations();
}

void TestDeviceManager::addBySerialAndByAddress()
{
    QSignalSpy added(manager.get(), QOverload<quint64>::of(&DeviceManager::deviceAdded));
    QVERIFY(!manager->addDeviceBySerial(0x11, QString()));
    QCOMPARE(added.count(), 1);
    QVERIFY(manager->addDeviceBySerial(0x11, QString())); // known: nothing changes
    QCOMPARE(model->rowCount(), 1);

    // Found over Bluetooth first: the record of the address gets the serial, no second record.
    QVERIFY(manager->addDeviceByBtAddress(QStringLiteral("a1b2c3d4e5")));
    QVERIFY(!manager->addDeviceByBtAddress(QStringLiteral("a1b2c3d4e5")));
    QCOMPARE(model->rowCount(), 2);
    QVERIFY(manager->addDeviceBySerial(0x22, QStringLiteral("a1b2c3d4e5")));
    QCOMPARE(model->rowCount(), 2);
    OrvaniteDevice* device = manager->getDeviceBySerial(0x22);
    QVERIFY(device);
    QCOMPARE(device->getBtAddressString(), QStringLiteral("a1b2c3d4e5"));
    // Newest first.
    QCOMPARE(manager->getDeviceSerial(0), quint64(0x22));
    QCOMPARE(manager->getDeviceSerial(1), quint64(0x11));
}

void TestDeviceManager::onlineChangesAreAnnouncedOnce()
{
    manager->addDeviceBySerial(0x33, QString());
    QSignalSpy connected(manager.get(), &DeviceManager::deviceConnected);
    QSignalSpy disconnected(manager.get(), &DeviceGateway::deviceDisconnected);
    manager->setDeviceOnline(0x33, true);
    manager->setDeviceOnline(0x33, true);
    manager->setDeviceOnline(0x44, true); // no record: nothing
    QCOMPARE(connected.count(), 1);
    QCOMPARE(manager->getConnectedDeviceSerials(), QList<quint64> {0x33});
    manager->setDeviceOnline(0x33, false);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(manager->getDeviceBySerial(0x33)->getState(), OrvaniteDevice::STATE_NOT_CONNECTED);
    QVERIFY(!manager->getDeviceOnline(0x33));
}

void TestDeviceManager::lookups()
{
    manager->addDeviceByBtAddress(QStringLiteral("a1b2c3d4e5"));
    manager->addDeviceBySerial(0x55, QString());
    QCOMPARE(manager->getDeviceBySerial(0)->getBtAddressString(), QStringLiteral("a1b2c3d4e5"));
    QVERIFY(manager->getDeviceBtAddress(QStringLiteral("A1B2C3D4E5")));
    QVERIFY(!manager->getDeviceBtAddress(QStringLiteral("a1b2c3d4e5")));
    QVERIFY(!manager->getDeviceByIndex(5));
    QCOMPARE(manager->getDeviceSerial(-1), quint64(0));
    manager->removeDevice(0x55);
    QCOMPARE(model->rowCount(), 1);
}

void TestDeviceManager::devicesOfTheEdition()
{
    const QString ownType = OrvaniHelper::getInstance()->getAppDeviceType();
    const QString otherType = ownType.startsWith(QLatin1Char('M')) ? QStringLiteral("V4KQ")
                                                                   : QStringLiteral("M4KQ");
    manager->addDeviceBySerial(0x66, QString());
    manager->addDeviceBySerial(0x77, QString());
    manager->updateDeviceFirmware(0x66, QStringLiteral("190513120000") + ownType);
    manager->updateDeviceFirmware(0x77, QStringLiteral("190513120000") + otherType);
    manager->setDeviceOnline(0x66, true);
    manager->setDeviceOnline(0x77, true);
    setSetting("ShowAllDeviceTypes", "false");
    QCOMPARE(manager->getConnectedOrvanitesForApp().size(), 1);
    QCOMPARE(manager->getConnectedOrvanitesForApp().first()->getSerial(), quint64(0x66));
    setSetting("ShowAllDeviceTypes", "true");
    QCOMPARE(manager->getConnectedOrvanitesForApp().size(), 2);
    // Read once, but each change is seen.
    setSetting("ShowAllDeviceTypes", "false");
    QCOMPARE(manager->getConnectedOrvanitesForApp().size(), 1);
}

void TestDeviceManager::stateQueryCount_data()
{
    QTest::addColumn<bool>("charging");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("messages");
    QTest::newRow("not charging") << false << "190513120000V4KQ" << 5;
    QTest::newRow("charging, new firmware") << true << "190513120000V4KQ" << 6;
    QTest::newRow("charging, firmware of the limit") << true << "180227103500V4KQ" << 5;
    QTest::newRow("charging, firmware unreadable") << true << "garbage" << 5;
}

void TestDeviceManager::stateQueryCount()
{
    QFETCH(bool, charging);
    QFETCH(QString, firmware);
    QFETCH(int, messages);
    static quint64 serial = 0x5E000000;
    ++serial;
    AppController controller(nullptr, manager.get(), nullptr);
    controller.requestDeviceState(serial); // unknown: nothing
    manager->addDeviceBySerial(serial, QString());
    controller.requestDeviceState(serial); // offline: nothing
    QList<Message*>* scheduled = MessageLists::instance()->getScheduledMessageList()->value(serial);
    QVERIFY(!scheduled || scheduled->isEmpty());

    manager->setDeviceOnline(serial, true);
    manager->updateIsCharging(serial, charging);
    manager->updateDeviceFirmware(serial, firmware);
    controller.requestDeviceState(serial);
    scheduled = MessageLists::instance()->getScheduledMessageList()->value(serial);
    QVERIFY(scheduled);
    QCOMPARE(scheduled->size(), messages);
    QCOMPARE(scheduled->first()->metaObject()->className(), "GetLastAddress");
    QCOMPARE(scheduled->last()->metaObject()->className(), "GetFeatures");
    controller.clearMessageLists(serial);
}

void TestDeviceManager::sensorOnThePortEndToEnd()
{
    const quint64 serial = 0xDE00000000000001ULL;
    PluggedSensor plugged(serial, manager.get());
    Standin::StandinSensor& sensor = plugged.sensor;
    // The port scan, the link and every answer run the program's code: slower, by the build's
    // factor, in an instrumented build.
    const int waitMs = OrvaniTest::scaledMs(5000);
    sensor.setBattery(3777, false);
    QVERIFY(plugged.plugIn(ports));
    QSignalSpy connected(manager.get(), &DeviceManager::deviceConnected);
    QVERIFY(connected.wait(waitMs));
    QCOMPARE(connected.first().at(0).toULongLong(), serial);
    OrvaniteDevice* device = manager->getDeviceBySerial(serial);
    QVERIFY(device);
    QVERIFY(device->getUsbConnected());

    plugged.controller->requestDeviceFirmware(serial);
    plugged.controller->requestDeviceState(serial);
    QTRY_COMPARE_WITH_TIMEOUT(device->getBatVoltage(), quint16(3777), waitMs);
    QCOMPARE(device->getFirmware(), QString::fromLatin1(sensor.firmware()));
    QCOMPARE(int(device->getState()), int(sensor.state()));
    QTRY_COMPARE_WITH_TIMEOUT(device->getDeviceFeatures(), sensor.features(), waitMs);
    // The firmware is new enough and not of the activity-monitoring type: its Bluetooth address
    // is asked for and stored.
    QTRY_VERIFY_WITH_TIMEOUT(!device->getBtAddressString().isEmpty(), waitMs);

    QSignalSpy disconnected(manager.get(), &DeviceGateway::deviceDisconnected);
    plugged.unplug();
    QVERIFY(disconnected.wait(waitMs));
    QVERIFY(!device->getOnline());
    QCOMPARE(device->getState(), OrvaniteDevice::STATE_NOT_CONNECTED);
}

// The records the manager made or loaded go with it, also one a removal dropped from the
// model; one its holder deleted is not deleted again, and one handed in stays its giver's.
void TestDeviceManager::recordsGoWithTheManager()
{
    {
        OrvaniteDevice stored(0x99, QString());
        QVERIFY(stored.saveToDisk());
    }
    OrvaniteDevice handed(0x98, QString());
    manager->addDevice(&handed);
    manager->addDeviceBySerial(0x91, QString());
    manager->addDeviceByBtAddress(QStringLiteral("a1b2c3d4e6"));
    manager->addDeviceBySerial(0x92, QString());
    QList<QPointer<OrvaniteDevice>> made {manager->getDeviceBySerial(0x91),
        manager->getDeviceBtAddress(QStringLiteral("A1B2C3D4E6")),
        manager->getDeviceBySerial(0x92)};
    for (const QPointer<OrvaniteDevice>& device : qAsConst(made))
        QVERIFY(device);
    manager->removeDevice(0x92);
    QVERIFY(!manager->getDeviceBySerial(0x92));

    // A reload drops the listed records from the model and reads the stored ones anew.
    manager->reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(manager->getDeviceBySerial(0x99), 10000);
    made << manager->getDeviceBySerial(0x99);
    QPointer<OrvaniteDevice> deletedByHolder = manager->getDeviceBySerial(0x91);
    QVERIFY(deletedByHolder && !made.contains(deletedByHolder));
    manager->removeDevice(0x91);
    delete deletedByHolder.data();

    manager.reset();
    for (const QPointer<OrvaniteDevice>& device : qAsConst(made))
        QVERIFY(!device);
    QCOMPARE(handed.getSerial(), quint64(0x98));
}

// A reload of the stored records while a sensor is plugged in: the sensor comes back online in
// its stored record (label kept), listed once. No link is looked for while the records are read
// (held back here by a busy pool): a sensor identified meanwhile got a blank record saved over
// its stored one, which was then listed beside it, offline.
void TestDeviceManager::reloadKeepsAConnectedSensor()
{
    const quint64 serial = 0xDE00000000000002ULL;
    PluggedSensor plugged(serial, manager.get());
    QVERIFY(plugged.plugIn(ports));
    QTRY_VERIFY_WITH_TIMEOUT(manager->getDeviceOnline(serial), OrvaniTest::scaledMs(10000));
    OrvaniteDevice* device = manager->getDeviceBySerial(serial);
    device->setDeviceLabel(QStringLiteral("Left shin"));
    QVERIFY(device->saveToDisk());

    // Every pool thread busy until opened: the records are read only then.
    OrvaniTest::PoolBlocker blocker;
    QSignalSpy connected(manager.get(), &DeviceManager::deviceConnected);
    manager->reloadStorables();
    QVERIFY(!manager->getDeviceOnline(serial));
    connected.wait(OrvaniTest::scaledMs(3000)); // a sensor found again before its record was read
    QVERIFY(blocker.open());

    // Generous: a lost identification request is sent again only after 3 s, and a loaded
    // machine may need a few hops more.
    QTRY_VERIFY_WITH_TIMEOUT(manager->getDeviceOnline(serial), OrvaniTest::scaledMs(30000));
    int listed = 0;
    for (OrvaniteDevice* each : manager->getAllDevices())
        listed += each->getSerial() == serial ? 1 : 0;
    QCOMPARE(listed, 1);
    QCOMPARE(manager->getDeviceBySerial(serial)->getDeviceLabel(), QStringLiteral("Left shin"));
}

ORVANI_TEST_MAIN(TestDeviceManager)
#include "tst_devicemanager.moc"
