/*
 * Checks how VantuKitModel keeps kits in step with the live sensors of a DevicesModel and with the
 * uploads of a measurement. Kits hold their own copies of the sensors: a change to a live sensor
 * reaches the matching members, refreshes the kit's row and may move the kit to another state,
 * which is saved to its file. The fixture has one model for the session's kits and one for a
 * measurement's, both built on the same devices model. Tests create sensors first, build kits from
 * them, add the kits to a model and then change the sensors while spies count signals. The
 * remaining tests cover the announced member count, lookup by hexadecimal id, roles, and copying a
 * kit into a measurement.
 */
#include "DeviceTestSupport.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/VantuKitModel.h"
#include "FirmwareCommon/common.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using DeviceTest::FolderMeasurement;
using DeviceTest::MeasurementsStandIn;
using DeviceTest::Session;

class TestVantuKitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void kitStates_data();
    void kitStates();
    void uploadedFromAnyState();
    void membersFollowLiveSensors();
    void devicesCountAnnounced();
    void rolesAndOrder();
    void addKitToMeasurement();

private:
    // Live sensor records in the devices model.
    OrvaniteDevice* sensor(quint64 serial)
    {
        auto* device = new OrvaniteDevice(serial, QStringLiteral("-"));
        sensors.append(device);
        // Being listed here is what makes the sensor live: the kit models were given this devices
        // model and take sensor changes from it.
        devices->prependItem(device);
        return device;
    }

    // Builds a kit that is in no model yet; the test picks the model. Each member is worn on the
    // left hand, which membersFollowLiveSensors() later uses to tell a member from the sensor it
    // was copied from.
    VantuKit* kitOf(quint64 id, const QList<OrvaniteDevice*>& members)
    {
        auto* kit = new VantuKit(id);
        kits.append(kit);
        for (OrvaniteDevice* member : members)
            kit->addDevice(member, OrvaniteDevice::HUMAN_POS_LEFT_HAND);
        return kit;
    }

    std::unique_ptr<Session> session;
    // Shared by both kit models, so it has to be created before them and destroyed after them.
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<VantuKitModel> sessionKits;
    std::unique_ptr<VantuKitModel> measurementKits;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // Owns the sensors, including any that a test takes out of the devices model.
    QList<OrvaniteDevice*> sensors;
    QList<VantuKit*> kits;
};

void TestVantuKitModel::initTestCase()
{
    // One session serves all tests of the class; init() clears it before each of them.
    session = std::make_unique<Session>();
}

void TestVantuKitModel::init()
{
    session->clear();
    devices = std::make_unique<DevicesModel>();
    // The null pointer stands where addKitToMeasurement() passes its controller, so these two
    // models run without one. The last argument is false for the session's kits and true for those
    // of a measurement.
    sessionKits = std::make_unique<VantuKitModel>(devices.get(), nullptr, false);
    measurementKits = std::make_unique<VantuKitModel>(devices.get(), nullptr, true);
    // The casts give the braced list one common pointer type; without them its element type could
    // not be deduced from two different model classes.
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(devices.get()),
             static_cast<QAbstractItemModel*>(sessionKits.get()),
             static_cast<QAbstractItemModel*>(measurementKits.get())})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
}

void TestVantuKitModel::cleanup()
{
    // Teardown goes against the direction of the pointers: testers before the models they watch,
    // kit models before the devices model they were built on, and the kits and sensors once no
    // model refers to them.
    testers.clear();
    measurementKits.reset();
    sessionKits.reset();
    devices.reset();
    DeviceTest::deleteKits(kits);
    qDeleteAll(sensors);
    sensors.clear();
}

// The rows spell out the transitions. A configured kit runs once all its sensors record or all
// wait, but not on a mixture. A running kit stops once all are idle or all have a low battery,
// again not on a mixture. A stopped kit does not start again, and an uploaded one stays uploaded.
void TestVantuKitModel::kitStates_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("deviceStates"); // the sensors' states, set one after another
    QTest::addColumn<int>("to");

    // The columns are int and a data row accepts only values of its column's type, so the
    // enumerators are converted here.
    const int configured = VantuKit::STATE_CONFIGURED;
    const int running = VantuKit::STATE_RUNNING;
    const int stopped = VantuKit::STATE_STOPPED;
    const int idle = OrvaniteDevice::STATE_IDLE;
    const int recording = OrvaniteDevice::STATE_RUNNING;
    const int waiting = OrvaniteDevice::STATE_WAIT_RECORD;
    const int lowBattery = OrvaniteDevice::STATE_LOW_BATTERY;

    QTest::newRow("all recording") << configured << QList<int> {recording, recording} << running;
    QTest::newRow("all waiting") << configured << QList<int> {waiting, waiting} << running;
    QTest::newRow("recording and waiting")
        << configured << QList<int> {recording, waiting} << configured;
    QTest::newRow("one recording") << configured << QList<int> {recording, idle} << configured;
    QTest::newRow("all idle") << running << QList<int> {idle, idle} << stopped;
    QTest::newRow("all low battery") << running << QList<int> {lowBattery, lowBattery} << stopped;
    QTest::newRow("idle and low battery") << running << QList<int> {idle, lowBattery} << running;
    QTest::newRow("stopped stays") << stopped << QList<int> {recording, recording} << stopped;
    QTest::newRow("uploaded stays") << int(VantuKit::STATE_UPLOADED) << QList<int> {idle, idle}
                                    << int(VantuKit::STATE_UPLOADED);
}

void TestVantuKitModel::kitStates()
{
    QFETCH(int, from);
    QFETCH(QList<int>, deviceStates);
    OrvaniteDevice* first = sensor(0xa1);
    OrvaniteDevice* second = sensor(0xa2);
    // The first sensor gets its state before the kit exists and the second only once the spies
    // listen, so the counts below come from a single sensor change.
    first->setState(OrvaniteDevice::DeviceState(deviceStates.at(0)));
    VantuKit* kit = kitOf(0x10, {first, second});
    VantuKit* empty = kitOf(0x11, {});
    kit->setKitState(VantuKit::ATTR_KIT_STATE, from);
    sessionKits->addKit(kit);
    // Added last, the empty kit takes row 0 and pushes the tested kit to row 1, so a refresh of
    // the wrong row would show.
    sessionKits->addKit(empty);

    QSignalSpy kitState(kit, &Kit::kitStateChanged);
    QSignalSpy kitRow(sessionKits.get(), &QAbstractItemModel::dataChanged);
    second->setState(OrvaniteDevice::DeviceState(deviceStates.at(1)));
    QTEST(kit->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), "to");
    QFETCH(int, to);
    // For "all recording" the kit goes from configured to running: one state signal and two row
    // changes. For "one recording" it stays configured: no state signal and one row change.
    QCOMPARE(kitState.count(), to == from ? 0 : 1);
    // The kit's own row: once for the sensor's change, once more for a new kit state.
    QCOMPARE(kitRow.count(), to == from ? 1 : 2);
    for (const QList<QVariant>& changed : qAsConst(kitRow))
        QCOMPARE(changed.at(0).toModelIndex().row(), 1);

    // A kit state change is saved at once.
    VantuKit reread(0);
    // Reading the file into a fresh kit shows what is on disk, not what the kit in memory holds.
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QCOMPARE(reread.getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), to);
    // The devices read along with a kit are not deleted by that kit, so the test does it.
    qDeleteAll(reread.getDevices());

    // A kit without sensors never moves.
    measurementKits->updateAllKitStates();
    sessionKits->updateAllKitStates();
    QCOMPARE(empty->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), 0);
    // The counters of the base are not kept in this edition.
    QCOMPARE(sessionKits->getSelectedKitsNumber(), 0);
}

void TestVantuKitModel::uploadedFromAnyState()
{
    OrvaniteDevice* first = sensor(0xb1);
    OrvaniteDevice* second = sensor(0xb2);
    VantuKit* kit = kitOf(0x20, {first, second});
    FolderMeasurement measurement(0x5e55);
    QVERIFY(measurement.copyKitToMeasurement(kit));
    // Loading gives the measurement's model its own kit objects, so the copy has to be looked up
    // there and not through the pointer from kitOf().
    QVERIFY(measurementKits->loadKitsForMeasurement(&measurement));
    // Id strings are hexadecimal without a prefix: 0x20 is "20".
    Kit* copy = measurementKits->getKitByIdString(QStringLiteral("20"));
    QVERIFY(copy);
    QSignalSpy modelState(measurementKits.get(), &KitModel::kitStateChanged);

    // One of two sensors is not enough; the kit counts as uploaded only after the second. It then
    // goes there straight from configured, without having run or stopped.
    measurement.markUploaded(0xb1);
    QCOMPARE(
        copy->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), int(VantuKit::STATE_CONFIGURED));
    measurement.markUploaded(0xb2);
    QCOMPARE(
        copy->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), int(VantuKit::STATE_UPLOADED));
    // Only the second upload changed the state, so the model passes on one signal, not one per
    // sensor.
    QCOMPARE(modelState.count(), 1);
    // The copy in the measurement moved; the session's kit did not.
    QCOMPARE(kit->getKitAttribute(VantuKit::ATTR_KIT_STATE), QVariant());

    VantuKit reread(0);
    QVERIFY(reread.loadManualFromDisk(copy->recordFilePath()));
    QCOMPARE(
        reread.getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), int(VantuKit::STATE_UPLOADED));
    qDeleteAll(reread.getDevices());
    // The list holds Storable pointers, so the cast is needed to reach the devices; it is valid
    // because the list holds only VantuKit objects here. Only the members are deleted, not the
    // kits.
    for (Storable* loaded : *measurement.getKitList())
        qDeleteAll(static_cast<VantuKit*>(loaded)->getDevices());
}

void TestVantuKitModel::membersFollowLiveSensors()
{
    OrvaniteDevice* live = sensor(0xc1);
    OrvaniteDevice* outsider = sensor(0xc2);
    VantuKit* kit = kitOf(0x30, {live});
    // A second kit with the same sensor, so one live change has two members to reach.
    VantuKit* copy = kit->clone();
    kits.append(copy);
    sessionKits->addKit(kit);
    sessionKits->addKit(copy);

    // This is the kit's own model of its members, not the fixture's devices model, so the spy
    // below sees changes to the copies.
    auto* members = qobject_cast<DevicesModel*>(kit->getDevicesModel());
    QAbstractItemModelTester check(members);
    QSignalSpy memberRow(members, &QAbstractItemModel::dataChanged);

    live->setOnline(true);
    live->setState(OrvaniteDevice::STATE_RUNNING);
    live->setUsbConnected(true);
    live->setBatVoltage(3720);
    live->setWifiConnected(true);
    live->newWifiLinkQuality(61);
    live->newPingTime(4.5);
    live->setMemoryLevel(12);
    live->setFeatures(FEATURE_SAMPLE | FEATURE_LIVE_USB);

    // Looks up the member by serial. It is a different object from the live sensor, so each value
    // compared below must have been carried over.
    OrvaniteDevice* member = kit->getDevice(0xc1);
    QCOMPARE(member->getOnline(), true);
    QCOMPARE(member->getState(), OrvaniteDevice::STATE_RUNNING);
    QCOMPARE(member->getUsbConnected(), true);
    QCOMPARE(member->getBatVoltage(), quint16(3720));
    QCOMPARE(int(member->getWifiLinkQuality()), 61);
    QCOMPARE(member->getPingTime(), 4.5);
    QCOMPARE(int(member->getMemoryLevel()), 12);
    QCOMPARE(member->getDeviceFeatures(), quint64(FEATURE_SAMPLE | FEATURE_LIVE_USB));
    // Nine values were changed above, each worth at least one row change; a setter may cause more,
    // hence no exact count.
    QVERIFY(memberRow.count() >= 9);
    // Counts members, not distinct sensors: the one sensor sits in both kits and gives 2, while
    // the outsider adds nothing.
    QCOMPARE(sessionKits->getDevicesCount(), 2);
    QCOMPARE(sessionKits->property("DevicesCount").toInt(), 2);

    // A sensor in no kit changes no member and no kit row.
    QSignalSpy kitRows(sessionKits.get(), &QAbstractItemModel::dataChanged);
    memberRow.clear();
    // It is in the devices model like the other sensor, so only its absence from the kits keeps
    // the rows quiet.
    outsider->setOnline(true);
    QCOMPARE(kitRows.count(), 0);
    QCOMPARE(memberRow.count(), 0);

    // In the radio edition the live feature bits also give the member a role, which it
    // announces as a stored change. The member (worn on the left hand) is a copy: the sensor's
    // file holds what the sensor's own record saved, never the member.
    Session::setEdition(OrvaniHelper::GORAL);
    live->setFeatures(FEATURE_DECA_ROLE);
    QCOMPARE(int(member->getDeviceRole()), int(OrvaniteDevice::ROLE_ANCHOR));
    QCOMPARE(member->getDevicePosition(), int(OrvaniteDevice::HUMAN_POS_LEFT_HAND));
    OrvaniteDevice stored;
    QVERIFY(stored.loadManualFromDisk(live->recordFilePath()));
    QCOMPARE(int(stored.getDeviceRole()), int(OrvaniteDevice::ROLE_ANCHOR));
    QCOMPARE(stored.getDevicePosition(), int(OrvaniteDevice::HUMAN_POS_UNDEFINED));
    // One file per sensor, named by the hexadecimal serial and the text given to the constructor:
    // 0xc1 with "-" gives c1_-.bxd. A member saved on its own under another name would show up as
    // an extra entry.
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList({"c1_-.bxd", "c2_-.bxd"}));

    // A sensor that left the devices model refreshes nothing.
    devices->setEraseFileOnRemove(false);
    devices->removeItem(live);
    // The live sensor still holds 3720, so if either update below found it, this 1 would be
    // overwritten.
    member->setBatVoltage(1);
    sessionKits->updateDevice(0xc1);
    sessionKits->updateAllDevices();
    QCOMPARE(member->getBatVoltage(), quint16(1));
}

// A screen shows the member count: it must hear of it whenever the kits listed change.
void TestVantuKitModel::devicesCountAnnounced()
{
    VantuKit* kit = kitOf(0x40, {sensor(0xd1), sensor(0xd2)});
    FolderMeasurement measurement(0x5e56);
    QVERIFY(measurement.copyKitToMeasurement(kit));
    // The spy has to be in place before loading, since loading itself must announce the count. At
    // least one signal is required, not exactly one.
    QSignalSpy announced(measurementKits.get(), &VantuKitModel::deviceCountChanged);
    QVERIFY(measurementKits->loadKitsForMeasurement(&measurement));
    QVERIFY(announced.count() >= 1);
    QCOMPARE(measurementKits->property("DevicesCount").toInt(), 2);
    announced.clear();
    // Clearing the list leaves the kits to whoever holds them: here the test.
    const QList<Storable*> loaded = *measurement.getKitList();
    // The kit pointers were copied out beforehand, so they can still be deleted at the end
    // whatever the clear does to the measurement's list.
    measurementKits->clearKitsInMeasurementList();
    QVERIFY(announced.count() >= 1);
    QCOMPARE(measurementKits->property("DevicesCount").toInt(), 0);

    QSignalSpy sessionAnnounced(sessionKits.get(), &VantuKitModel::deviceCountChanged);
    // This model lists the original kit with its two members; its count is separate from the other
    // model's, which has just dropped to 0.
    sessionKits->addKit(kit);
    QVERIFY(sessionAnnounced.count() >= 1);
    QCOMPARE(sessionKits->property("DevicesCount").toInt(), 2);
    qDeleteAll(loaded); // with the members read from their files
}

void TestVantuKitModel::rolesAndOrder()
{
    // With no kits the answer is the text "0", not an empty string.
    QCOMPARE(sessionKits->getFirstKitID(), QStringLiteral("0"));
    VantuKit* low = kitOf(0xff, {});
    VantuKit* high = kitOf(0x100, {});
    VantuKit* textConfig = kitOf(0x2a, {});
    sessionKits->addKit(low);
    sessionKits->addKit(high);
    sessionKits->addKit(textConfig);
    textConfig->setKitAttributeQML(VantuKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("true"));

    // Text order of the ids, not numeric order.
    sessionKits->reorder();
    // Compared by character, "1" < "2" < "f". By number the order would be 2a (42), ff (255), 100
    // (256).
    QCOMPARE(sessionKits->getKitIDs(), QStringList({"100", "2a", "ff"}));
    QCOMPARE(sessionKits->getFirstKitID(), QStringLiteral("100"));

    const QHash<int, QByteArray> roles = sessionKits->roleNames();
    QCOMPARE(roles.value(VantuKitModel::KitIDRole), QByteArray("KitID"));
    QCOMPARE(roles.value(VantuKitModel::SelectedRole), QByteArray("KitSelected"));
    QCOMPARE(roles.value(VantuKitModel::RangeConfig), QByteArray("SensorRange"));
    QCOMPARE(sessionKits->getDataByID(QStringLiteral("ff"), VantuKitModel::KitIDRole),
        QVariant(QStringLiteral("ff")));
    // The configuration stored as the text "true" does not read as a number.
    QCOMPARE(
        sessionKits->getDataByID(QStringLiteral("2a"), VantuKitModel::RangeConfig), QVariant(0));
    QCOMPARE(
        sessionKits->getDataByID(QStringLiteral("ff"), VantuKitModel::RangeConfig), QVariant(0));
    // A role the model does not serve gives an invalid QVariant, unlike an unset configuration,
    // which reads as 0.
    QCOMPARE(sessionKits->getDataByID(QStringLiteral("ff"), Qt::DisplayRole), QVariant());

    QSignalSpy rows(sessionKits.get(), &QAbstractItemModel::dataChanged);
    sessionKits->setDataByID(QStringLiteral("ff"), true, VantuKitModel::SelectedRole);
    QVERIFY(low->isSelected());
    sessionKits->setDataByID(QStringLiteral("ff"), 1, VantuKitModel::RangeConfig);
    QCOMPARE(
        sessionKits->getDataByID(QStringLiteral("ff"), VantuKitModel::RangeConfig), QVariant(1));
    // One row change for each of the two accepted writes.
    QCOMPARE(rows.count(), 2);
    // Neither of these two writes takes effect: the id is not writable through its role, and "abc"
    // is well-formed but belongs to no listed kit. Both leave the row count of changes at 2.
    sessionKits->setDataByID(QStringLiteral("ff"), 5, VantuKitModel::KitIDRole);
    sessionKits->setDataByID(QStringLiteral("abc"), true, VantuKitModel::SelectedRole);
    QCOMPARE(rows.count(), 2);
    QCOMPARE(low->getID(), quint64(0xff));
}

void TestVantuKitModel::addKitToMeasurement()
{
    MeasurementsStandIn controller;
    FolderMeasurement measurement(0x77);
    controller.measurements.insert(0x77, &measurement);
    // Unlike the fixture's models this one has a controller, through which the text "77" can be
    // resolved to the measurement registered under 0x77.
    VantuKitModel model(devices.get(), &controller, false);
    QAbstractItemModelTester check(&model);
    VantuKit* kit = kitOf(0x40, {sensor(0xd1)});
    model.addKit(kit);

    // An empty string reports failure. First the kit id is unknown, then the measurement id; only
    // when both are found does the call return the kit's id.
    QCOMPARE(model.addKitToMeasurement(QStringLiteral("41"), QStringLiteral("77")), QString());
    QCOMPARE(model.addKitToMeasurement(QStringLiteral("40"), QStringLiteral("78")), QString());
    QCOMPARE(model.addKitToMeasurement(QStringLiteral("40"), QStringLiteral("77")),
        QStringLiteral("40"));
    QCOMPARE(session->files(QStringLiteral("Data/77")), QStringList {"40.bxvk"});
    // Repeating the copy is refused because the measurement already has kit 40.
    QCOMPARE(model.addKitToMeasurement(QStringLiteral("40"), QStringLiteral("77")), QString());

    VantuKitModel withoutController(devices.get(), nullptr, false);
    withoutController.addKit(kit);
    // Same ids as the successful call, but with no controller there is nothing to find the
    // measurement with, so the answer is empty and not a crash.
    QCOMPARE(withoutController.addKitToMeasurement(QStringLiteral("40"), QStringLiteral("77")),
        QString());
}

ORVANI_GUI_TEST_MAIN(TestVantuKitModel)
#include "tst_vantukitmodel.moc"
