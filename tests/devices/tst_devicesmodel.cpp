#include "DeviceTestSupport.h"

#include "Datalayer/DevicesModel.h"
#include "FirmwareCommon/common.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using DeviceTest::MeasurementsStandIn;
using DeviceTest::Session;

class TestDevicesModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roles_data();
    void roles();
    void roleTable();
    void lookups();
    void writingFromScreens();
    void rowsFollowRecords();
    void measurementLists();

private:
    // Prepends, so the latest record is row 0 and earlier ones move down by one.
    OrvaniteDevice* add(quint64 serial)
    {
        auto* device = new OrvaniteDevice(serial, QStringLiteral("00:1a:7d:da:71:13"));
        devices.append(device);
        model->prependItem(device);
        return device;
    }

    std::unique_ptr<Session> session;
    std::unique_ptr<MeasurementsStandIn> controller;
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Owns the records. One whose row a test removes stays here and is still deleted in cleanup().
    QList<OrvaniteDevice*> devices;
};

void TestDevicesModel::initTestCase()
{
    // Session selects its folder in the program's settings when constructed, so it has to exist
    // before init() clears it and before a record is made.
    session = std::make_unique<Session>();
}

void TestDevicesModel::init()
{
    session->clear();
    controller = std::make_unique<MeasurementsStandIn>();
    model = std::make_unique<DevicesModel>();
    // Has to come before the first record: measurementLists() expects the model to ask the
    // controller for a list as soon as a row is added.
    model->setMesurementController(controller.get());
    // In QtTest mode an inconsistency in the model's signals or indexes fails the running test.
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestDevicesModel::cleanup()
{
    // The order matters: the tester refers to the model, and the model to the records and the
    // controller, so each goes before what it points to.
    tester.reset();
    model.reset();
    qDeleteAll(devices);
    devices.clear();
    controller.reset();
}

// Expected values for the single record that roles() sets up, the same for every row of this
// table.
void TestDevicesModel::roles_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    using M = DevicesModel;
    QTest::newRow("BtAddress") << int(M::BtAddressRole) << QVariant("00:1a:7d:da:71:13");
    QTest::newRow("UsbPort") << int(M::UsbPortRole) << QVariant("ttyACM1");
    QTest::newRow("BtConnected") << int(M::BtConnRole) << QVariant(true);
    // Still false although roles() sets a port name: the name alone does not count as a
    // connection.
    QTest::newRow("UsbConnected") << int(M::UsbConnRole) << QVariant(false);
    QTest::newRow("DevState") << int(M::StateRole) << QVariant(4);
    QTest::newRow("DevStateString") << int(M::StateStringRole) << QVariant("Running");
    // The role named "Name" carries the serial as lower-case hex, not the label.
    QTest::newRow("Name") << int(M::DeviceSerialRole) << QVariant("c0de0042");
    QTest::newRow("Online") << int(M::OnlineRole) << QVariant(true);
    QTest::newRow("Firmware") << int(M::FirmwareRole) << QVariant("201805011200V4KQ");
    // Built from the address with its colons counted: the first six characters "00:1a:", a dash,
    // then the next four "7d:d", all in upper case.
    QTest::newRow("BtIdentification") << int(M::BtIdentificationRole) << QVariant("00:1A:-7D:D");
    // The 3600 set in roles() is divided by 1000 and shown with two decimals.
    QTest::newRow("BatteryVoltage") << int(M::BatteryVoltageRole) << QVariant("3.60");
    QTest::newRow("MemoryLevel") << int(M::MemoryLevelRole) << QVariant(37);
    QTest::newRow("IsCharging") << int(M::IsChargingRole) << QVariant(false);
    // A current of 90 is set, but the record is not charging, so the model reports 0.
    QTest::newRow("ChargingCurrent not charging") << int(M::ChargingCurrentRole) << QVariant(0);
    QTest::newRow("DeviceLabel") << int(M::DeviceLabel) << QVariant("Orvanite 0042");
    // Shown as decimal text: 0xcafe is 51966, and 0x0304 in the next row is 772.
    QTest::newRow("DecaNID") << int(M::DecaNID) << QVariant("51966");
    QTest::newRow("DecaEUI") << int(M::DecaEUI) << QVariant("772");
    QTest::newRow("DeviceFeatures") << int(
        M::DeviceFeatures) << QVariant::fromValue(quint64(FEATURE_BT_ENABLED | FEATURE_SAMPLE));
    QTest::newRow("DeviceRole") << int(M::DeviceRole) << QVariant(1);
    QTest::newRow("DecaAddress") << int(M::DecaAddress) << QVariant(3);
    QTest::newRow("DecaAnchorPosition has no value") << int(M::DecaAnchorPosition) << QVariant();
    QTest::newRow("DevicePosition") << int(M::DevicePosition) << QVariant(6);
    QTest::newRow("DeviceLocation")
        << int(M::DeviceLocation) << QVariant::fromValue(QVector3D(1, 2, 3));
    QTest::newRow("WifiConnected") << int(M::WifiConnected) << QVariant(false);
    // The quality of 70 is stored, but without a Wi-Fi connection the model gives 0. roleTable()
    // covers the connected case.
    QTest::newRow("WifiQuality closed link") << int(M::WifiQuality) << QVariant(0);
    QTest::newRow("PingTime") << int(M::PingTime) << QVariant(12.5);
    QTest::newRow("LastCalib none") << int(M::LastCalibration) << QVariant(QDateTime());
    // The value is the masked feature bit as a number, not a bool; it is 0 when the bit is not
    // set.
    QTest::newRow("BluetoothEnabled")
        << int(M::BluetoothEnabled) << QVariant::fromValue(quint64(FEATURE_BT_ENABLED));
    QTest::newRow("display role") << int(Qt::DisplayRole) << QVariant();
}

void TestDevicesModel::roles()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);
    // A member copy, as kits list them: it writes no file, however it is set up.
    std::unique_ptr<OrvaniteDevice> blank(new OrvaniteDevice());
    OrvaniteDevice* device = blank->clone();
    devices.append(device);
    model->prependItem(device);
    // The record is already listed while its values are set, so data() has to read the record as
    // it is now, not as it was when inserted.
    device->setSerial(0xc0de0042);
    device->setBtAddress(QStringLiteral("00:1a:7d:da:71:13"));
    device->setDeviceLabel(QStringLiteral("Orvanite 0042"));
    device->setUsbPort(QStringLiteral("ttyACM1"));
    device->setBtConnected(true);
    device->setOnline(true);
    device->setState(OrvaniteDevice::STATE_RUNNING);
    device->setFirmware(QStringLiteral("201805011200V4KQ"));
    device->setBatVoltage(3600);
    device->setMemoryLevel(37);
    device->setChargingCurrent(90);
    device->setDecaNID(0xcafe);
    device->setDecaEUI(0x0304);
    device->setDeviceRole(OrvaniteDevice::ROLE_ANCHOR);
    device->setFeatures(FEATURE_BT_ENABLED | FEATURE_SAMPLE);
    device->setDevicePosition(OrvaniteDevice::HUMAN_POS_LEFT_FOOT);
    device->setDeviceLocation(QVector3D(1, 2, 3));
    device->newWifiLinkQuality(70);
    device->newPingTime(12.5);

    QCOMPARE(model->data(model->index(0, 0), role), value);
    // Only one record is listed, so row 1 does not exist and gives an invalid value for whichever
    // role is asked.
    QCOMPARE(model->data(model->index(1, 0), role), QVariant());
}

void TestDevicesModel::roleTable()
{
    const QHash<int, QByteArray> roles = model->roleNames();
    QCOMPARE(roles.size(), 27);
    QCOMPARE(model->columnCount(), 27);
    // The numbers are pinned as well as the names. Qt::UserRole is 256, so 257 is the first free
    // role; 257 to 284 are 28 numbers, and without 277 they make the 27 counted above.
    QCOMPARE(roles.value(257), QByteArray("BtAddress"));
    QCOMPARE(roles.value(263), QByteArray("Name"));
    QVERIFY(!roles.contains(277));
    QCOMPARE(roles.value(283), QByteArray("LastCalib"));
    QCOMPARE(roles.value(284), QByteArray("BluetoothEnabled"));

    // The voltage text at the initial value, and the values that depend on a link or a charge.
    OrvaniteDevice* device = add(0x51);
    QCOMPARE(model->getDataBySerial(QStringLiteral("51"), DevicesModel::BatteryVoltageRole),
        QStringLiteral("4.00"));
    device->setFeatures(FEATURE_SAMPLE);
    QCOMPARE(
        model->data(model->index(0, 0), DevicesModel::BluetoothEnabled).toULongLong(), quint64(0));
    // The quality arrives before the connection is reported and must show once it is.
    device->newWifiLinkQuality(70);
    device->setWifiConnected(true);
    QCOMPARE(model->data(model->index(0, 0), DevicesModel::WifiQuality).toInt(), 70);
    device->setChargingCurrent(90);
    device->setIsCharging(true);
    QCOMPARE(model->data(model->index(0, 0), DevicesModel::ChargingCurrentRole).toInt(), 90);
}

void TestDevicesModel::lookups()
{
    OrvaniteDevice* first = add(0xab);
    OrvaniteDevice* second = add(0x1234abcd);
    QCOMPARE(model->getDeviceBySerial(0xab), first);
    QCOMPARE(model->getDeviceBySerial(0x77), nullptr);
    QCOMPARE(model->getDeviceByIndex(0), second);
    QCOMPARE(model->getDeviceByIndex(2), nullptr);
    QCOMPARE(model->getDeviceIndexBySerial(QStringLiteral("ab")), 1);
    // The serial text is compared exactly: no upper case, no leading zeros.
    QCOMPARE(model->getDeviceIndexBySerial(QStringLiteral("AB")), -1);
    QCOMPARE(model->getDeviceIndexBySerial(QStringLiteral("00ab")), -1);
    QCOMPARE(
        model->getDataBySerial(QStringLiteral("1234ABCD"), DevicesModel::DeviceLabel), QString());
    // The default label ends in the last four hex digits of the serial, here abcd of 1234abcd.
    QCOMPARE(model->getDataBySerial(QStringLiteral("1234abcd"), DevicesModel::DeviceLabel),
        QStringLiteral("Orvanite abcd"));
    QCOMPARE(model->getSerials(), QStringList({"1234abcd", "ab"}));
}

void TestDevicesModel::writingFromScreens()
{
    OrvaniteDevice* device = add(0x1234abcd);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    model->setDataBySerial(
        QStringLiteral("1234abcd"), QStringLiteral("Hip"), DevicesModel::DeviceLabel);
    QCOMPARE(device->getDeviceLabel(), QStringLiteral("Hip"));
    QCOMPARE(changed.count(), 1);
    // An empty label is not stored as such: the record goes back to its default label.
    model->setDataBySerial(QStringLiteral("1234abcd"), QString(), DevicesModel::DeviceLabel);
    QCOMPARE(device->getDeviceLabel(), QStringLiteral("Orvanite abcd"));

    // The label reaches the sensor's file.
    OrvaniteDevice reread;
    QVERIFY(reread.loadManualFromDisk(device->recordFilePath()));
    QCOMPARE(reread.getDeviceLabel(), QStringLiteral("Orvanite abcd"));

    model->setDataBySerial(QStringLiteral("1234abcd"), QVariant::fromValue(QVector3D(4, 5, 6)),
        DevicesModel::DeviceLocation);
    QCOMPARE(device->getDeviceLocation(), QVector3D(4, 5, 6));
    // The text does not convert to a vector, so the zero vector is written and replaces (4, 5, 6).
    model->setData(0, QStringLiteral("not a vector"), DevicesModel::DeviceLocation);
    QCOMPARE(device->getDeviceLocation(), QVector3D(0, 0, 0));

    // Read-only roles, unknown serials and rows change nothing.
    changed.clear();
    model->setDataBySerial(QStringLiteral("1234abcd"), false, DevicesModel::OnlineRole);
    model->setDataBySerial(QStringLiteral("ffff"), QStringLiteral("x"), DevicesModel::DeviceLabel);
    // Only row 0 exists here.
    model->setData(3, QStringLiteral("x"), DevicesModel::DeviceLabel);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(device->getOnline(), false);
}

void TestDevicesModel::rowsFollowRecords()
{
    OrvaniteDevice* a = add(0xa);
    OrvaniteDevice* b = add(0xb);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    a->setOnline(true);
    b->setState(OrvaniteDevice::STATE_IDLE);
    QCOMPARE(changed.count(), 2);
    // b was added last, so a has moved to row 1 and b is row 0; each signal has to name the row
    // its record holds now.
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 0);
    QCOMPARE(model->data(model->index(1, 0), DevicesModel::OnlineRole), QVariant(true));
    QCOMPARE(model->data(model->index(0, 0), DevicesModel::StateStringRole),
        QVariant(QStringLiteral("Idle")));

    // Removing a row erases the sensor's file; clearing keeps files.
    const QString fileOfA = a->recordFilePath();
    // Row 1 is a. Only its row and file go; the object lives on until cleanup().
    QVERIFY(model->removeRow(1));
    QVERIFY(!QFile::exists(fileOfA));
    model->clear();
    QVERIFY(QFile::exists(b->recordFilePath()));
}

void TestDevicesModel::measurementLists()
{
    add(0xa1);
    // New records get their list of measurements from the controller at once.
    QVERIFY(controller->lists.contains(0xa1));
    QObject* list = model->getMeasurementsOnDeviceModel(QStringLiteral("a1"));
    QVERIFY(list);
    QCOMPARE(list, controller->lists.value(0xa1));
    // Upper case finds the same list here, unlike in getDeviceIndexBySerial(), which compares the
    // text exactly.
    QCOMPARE(model->getMeasurementsOnDeviceModel(QStringLiteral("A1")), list);
    QCOMPARE(model->getMeasurementsOnDeviceModel(QStringLiteral("0")), nullptr);
    QCOMPARE(model->getMeasurementsOnDeviceModel(QStringLiteral("xyz")), nullptr);

    // With no controller set, the lookup has to return null even for a well-formed serial.
    DevicesModel withoutController;
    QCOMPARE(withoutController.getMeasurementsOnDeviceModel(QStringLiteral("a1")), nullptr);
}

ORVANI_GUI_TEST_MAIN(TestDevicesModel)
#include "tst_devicesmodel.moc"
