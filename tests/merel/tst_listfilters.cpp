// The screens' filtered lists: device filters over the devices model and kit filters over a kit
// model, with real records and a real measurement.
#include "../measurement/MeasurementTestSupport.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "Datalayer/RilkoKit.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using DeviceTest::MeasurementsStandIn;
using MeasurementTest::Session;

namespace {

// Firmware texts: 12 digits of date and time, then the sensor type code.
const QString kMerelFirmware = QStringLiteral("201907011200M4KQ");
const QString kGoralFirmware = QStringLiteral("201907011200G5KQ");

QStringList serialsIn(const QAbstractItemModel& model)
{
    QStringList serials;
    for (int row = 0; row < model.rowCount(); ++row)
        serials.append(model.index(row, 0).data(DevicesModel::DeviceSerialRole).toString());
    serials.sort();
    return serials;
}

QStringList kitIdsIn(const QAbstractItemModel& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row, 0).data(MerelKitModel::KitIDRole).toString());
    ids.sort();
    return ids;
}

} // namespace

class TestListFilters : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceFilters_data();
    void deviceFilters();
    void otherEditionsSensorsHidden();
    void unassignedFollowsKits();
    void sensorsOutsideARunningKit();
    void anchorsOfAPlaceLeftOut();
    void shinSensorsLeaveOutAnchors();
    void sensorsOfAMeasurement();
    void kitFilters();

private:
    OrvaniteDevice* sensor(quint64 serial, bool online, const QString& firmware = kMerelFirmware,
        int role = OrvaniteDevice::ROLE_TAG)
    {
        auto* device = new OrvaniteDevice(serial, QStringLiteral("-"));
        device->setFirmware(firmware);
        device->setOnline(online);
        device->setDeviceRole(quint8(role));
        sensors.append(device);
        devices->prependItem(device);
        return device;
    }

    std::unique_ptr<Session> session;
    std::unique_ptr<DevicesModel> devices;
    MeasurementsStandIn controller;
    QList<OrvaniteDevice*> sensors;
    QList<Kit*> kits;
};

void TestListFilters::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestListFilters::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::MEREL);
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), false);
    devices = std::make_unique<DevicesModel>();
}

void TestListFilters::cleanup()
{
    controller.measurements.clear();
    devices.reset();
    qDeleteAll(sensors);
    sensors.clear();
    qDeleteAll(kits);
    kits.clear();
}

void TestListFilters::deviceFilters_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QStringList>("shown");

    // Sensors: a1 online tag, a2 offline tag, a3 online anchor, a4 online time master,
    // a5 offline anchor; a1 is in a kit.
    QTest::newRow("online") << int(FilteredDevicesModel::SHOW_ONLINE)
                            << QStringList {"a1", "a3", "a4"};
    QTest::newRow("offline") << int(FilteredDevicesModel::SHOW_OFFLINE) << QStringList {"a2", "a5"};
    QTest::newRow("unassigned") << int(FilteredDevicesModel::SHOW_UNASSIGNED)
                                << QStringList {"a3", "a4"};
    QTest::newRow("anchors") << int(FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS)
                             << QStringList {"a3", "a4"};
    QTest::newRow("tags") << int(FilteredDevicesModel::SHOW_DECA_TAGS) << QStringList {"a1"};
    QTest::newRow("outside a kit") << int(FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT)
                                   << QStringList {"a1", "a2", "a3", "a4", "a5"};
}

void TestListFilters::deviceFilters()
{
    QFETCH(int, filter);
    MerelKitModel kitModel(devices.get(), &controller, false);
    auto* kit = new MerelKit(0x10);
    kits.append(kit);
    kit->setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QStringLiteral("a1"));
    kitModel.addKit(kit);
    FilteredDevicesModel proxy(
        devices.get(), FilteredDevicesModel::DeviceFilter(filter), &controller, &kitModel);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    sensor(0xa1, true);
    sensor(0xa2, false);
    sensor(0xa3, true, kMerelFirmware, OrvaniteDevice::ROLE_ANCHOR);
    sensor(0xa4, true, kMerelFirmware, OrvaniteDevice::ROLE_TIMEMASTER);
    sensor(0xa5, false, kMerelFirmware, OrvaniteDevice::ROLE_ANCHOR);
    QTEST(serialsIn(proxy), "shown");
    QCOMPARE(proxy.property("Count").toInt(), proxy.rowCount());
    kitModel.clear();
}

void TestListFilters::otherEditionsSensorsHidden()
{
    FilteredDevicesModel online(
        devices.get(), FilteredDevicesModel::SHOW_ONLINE, &controller, nullptr);
    FilteredDevicesModel offline(
        devices.get(), FilteredDevicesModel::SHOW_OFFLINE, &controller, nullptr);
    sensor(0xb1, true, kGoralFirmware);
    sensor(0xb2, false, QStringLiteral("0")); // never reported its firmware
    sensor(0xb3, true);
    QCOMPARE(serialsIn(online), QStringList {"b3"});
    QCOMPARE(serialsIn(offline), QStringList {});
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
    online.updateFilter();
    offline.updateFilter();
    QCOMPARE(serialsIn(online), (QStringList {"b1", "b3"}));
    QCOMPARE(serialsIn(offline), QStringList {"b2"});
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), false);
}

void TestListFilters::unassignedFollowsKits()
{
    MerelKitModel kitModel(devices.get(), &controller, false);
    FilteredDevicesModel unassigned(
        devices.get(), FilteredDevicesModel::SHOW_UNASSIGNED, &controller, &kitModel);
    QSignalSpy count(&unassigned, &FilteredDevicesModel::modelCountChanged);
    sensor(0xc1, true);
    sensor(0xc2, true);
    QVERIFY(count.count() >= 2); // follows the source's insertions
    QCOMPARE(unassigned.rowCount(), 2);
    auto* kit = new MerelKit(0x20);
    kits.append(kit);
    kitModel.addKit(kit);
    kit->setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QStringLiteral("c2"));
    QCOMPARE(unassigned.rowCount(), 2); // until the filter runs again
    unassigned.updateFilter();
    QCOMPARE(serialsIn(unassigned), QStringList {"c1"});
    kitModel.clear();
}

void TestListFilters::sensorsOutsideARunningKit()
{
    Session::setEdition(OrvaniHelper::RILKO);
    KitModel kitModel(devices.get(), &controller, false);
    auto* kit = new RilkoKit(0x30);
    kits.append(kit);
    kit->setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, QStringLiteral("d1"));
    kitModel.addKit(kit);
    const QString running = QStringLiteral("201907011200L4KQ");
    FilteredDevicesModel outside(
        devices.get(), FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT, &controller, &kitModel);
    sensor(0xd1, false, running);
    sensor(0xd2, true, running);
    outside.setRilkoKitID(QStringLiteral("30"));
    QCOMPARE(serialsIn(outside), QStringList {"d2"});
    outside.setRilkoKitID(QStringLiteral("31"));
    QCOMPARE(serialsIn(outside), (QStringList {"d1", "d2"}));
    kitModel.clear();
}

// The free anchors offered for a place's slot leave out those standing at that place already;
// another place, or none, leaves them in.
void TestListFilters::anchorsOfAPlaceLeftOut()
{
    Session::setEdition(OrvaniHelper::GORAL);
    DecaKitModel players(devices.get(), &controller, false);
    const QString football = QStringLiteral("201907011200G5KQ");
    FilteredDevicesModel anchors(
        devices.get(), FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS, &controller, &players);
    sensor(0xf1, true, football, OrvaniteDevice::ROLE_ANCHOR);
    sensor(0xf2, true, football, OrvaniteDevice::ROLE_TIMEMASTER);
    DecaPlacesModel* places = players.getPlacesModel();
    const QString pitch = QString::number(places->createPlace(QStringLiteral("Pitch")), 16);
    const QString other = QString::number(places->createPlace(QStringLiteral("Other")), 16);
    places->addAnchorToPlace(pitch, QStringLiteral("f1"), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    anchors.setDecaPlaceID(pitch);
    QCOMPARE(serialsIn(anchors), QStringList {"f2"});
    anchors.setDecaPlaceID(other);
    QCOMPARE(serialsIn(anchors), (QStringList {"f1", "f2"}));
    anchors.setDecaPlaceID(QString());
    QCOMPARE(serialsIn(anchors), (QStringList {"f1", "f2"}));
}

// The sensors offered for a player's shins leave out those standing as anchors at a place: an
// anchor on a shin would locate nobody, and the place would lose its anchor.
void TestListFilters::shinSensorsLeaveOutAnchors()
{
    Session::setEdition(OrvaniHelper::GORAL);
    DecaKitModel players(devices.get(), &controller, false);
    const QString football = QStringLiteral("201907011200G5KQ");
    FilteredDevicesModel unassigned(
        devices.get(), FilteredDevicesModel::SHOW_UNASSIGNED, &controller, &players);
    sensor(0xf1, true, football);
    sensor(0xf2, true, football);
    QCOMPARE(serialsIn(unassigned), (QStringList {"f1", "f2"}));
    DecaPlacesModel* places = players.getPlacesModel();
    const QString pitch = QString::number(places->createPlace(QStringLiteral("Pitch")), 16);
    places->addAnchorToPlace(pitch, QStringLiteral("f1"), OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT);
    unassigned.updateFilter();
    QCOMPARE(serialsIn(unassigned), QStringList {"f2"});
    QVERIFY(players.contains(QStringLiteral("f1")));
    places->removeAnchorFromPlace(pitch, QStringLiteral("f1"));
    unassigned.updateFilter();
    QCOMPARE(serialsIn(unassigned), (QStringList {"f1", "f2"}));
}

void TestListFilters::sensorsOfAMeasurement()
{
    MeasurementTest::TrackThread trackThread;
    Measurement measurement(nullptr, 0x4e);
    measurement.addDeviceToMeasurement(0xe1);
    controller.measurements.insert(0x4e, &measurement);
    FilteredDevicesModel outside(
        devices.get(), FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT, &controller, nullptr);
    sensor(0xe1, true);
    sensor(0xe2, true);
    outside.setMeasurementID(QStringLiteral("4e"));
    QCOMPARE(serialsIn(outside), QStringList {"e2"});
    outside.setMeasurementID();
    QCOMPARE(serialsIn(outside), (QStringList {"e1", "e2"}));
    controller.measurements.clear();
}

void TestListFilters::kitFilters()
{
    MeasurementTest::TrackThread trackThread;
    MerelKitModel kitModel(devices.get(), &controller, false);
    FilteredKitsModel online(&kitModel, FilteredKitsModel::SHOW_ONLINE, &controller, devices.get());
    FilteredKitsModel available(
        &kitModel, FilteredKitsModel::SHOW_AVAILABLE, &controller, devices.get());
    FilteredKitsModel offline(
        &kitModel, FilteredKitsModel::SHOW_OFFLINE, &controller, devices.get());
    FilteredKitsModel withIds(
        &kitModel, FilteredKitsModel::SHOW_WITH_IDS, &controller, devices.get());
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (QAbstractItemModel* proxy :
        {static_cast<QAbstractItemModel*>(&online), static_cast<QAbstractItemModel*>(&available),
            static_cast<QAbstractItemModel*>(&offline), static_cast<QAbstractItemModel*>(&withIds)})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            proxy, QAbstractItemModelTester::FailureReportingMode::QtTest));

    OrvaniteDevice* hip = sensor(0xf1, true);
    OrvaniteDevice* backpack = sensor(0xf2, false);
    QSignalSpy count(&available, &FilteredKitsModel::modelCountChanged);
    for (quint64 id : {quint64(0x71), quint64(0x72)}) {
        auto* kit = new MerelKit(id);
        kits.append(kit);
        kit->setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QStringLiteral("f1"));
        kit->setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QStringLiteral("f2"));
        kitModel.addKit(kit);
    }
    QCOMPARE(count.count(), 2); // Count follows the source
    QCOMPARE(kitIdsIn(available), (QStringList {"71", "72"}));
    QCOMPARE(kitIdsIn(online), QStringList {});
    QCOMPARE(kitIdsIn(offline), (QStringList {"71", "72"}));
    QCOMPARE(kitIdsIn(withIds), QStringList {});

    // Partly to fully online: the kit model announces its rows, the filter follows.
    backpack->setOnline(true);
    QCOMPARE(kitIdsIn(online), (QStringList {"71", "72"}));
    QCOMPARE(kitIdsIn(offline), QStringList {});
    Q_UNUSED(hip)

    withIds.showWithIDs({QStringLiteral("72"), QStringLiteral("zz")});
    QCOMPARE(kitIdsIn(withIds), QStringList {"72"});
    withIds.showWithIDs({});
    QCOMPARE(withIds.rowCount(), 0);

    Measurement measurement(nullptr, 0x4f);
    controller.measurements.insert(0x4f, &measurement);
    QVERIFY(measurement.copyKitToMeasurement(kits.first()));
    available.setMeasurementID(QStringLiteral("4f"));
    QCOMPARE(kitIdsIn(available), QStringList {"72"});
    online.setMeasurementID(QStringLiteral("4f"));
    QCOMPARE(kitIdsIn(online), QStringList {"72"});
    available.setMeasurementID(QStringLiteral("0"));
    QCOMPARE(kitIdsIn(available), (QStringList {"71", "72"}));
    controller.measurements.clear();
    kitModel.clear();
}

ORVANI_GUI_TEST_MAIN(TestListFilters)
#include "tst_listfilters.moc"
