/*
 * Checks kits as objects and as files: attributes, processing history, members, and the records
 * they read and write. The usual path is to build a kit, let a setter save it, compare the file or
 * the folder listing with hand-built bytes, and then load it again through loadManualFromDisk or
 * scanKits on a second object. The tests share one Session for the disk, one list of sensors, and
 * the static processor version lookup of Kit. The disk is emptied before a test, while the lookup
 * and the sensors are reset after it. Tests of copies also go through a measurement, whose folder
 * holds its own kit files.
 */
#include "DeviceTestSupport.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/VantuKitModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <atomic>
#include <thread>

using DeviceTest::FolderMeasurement;
using DeviceTest::Session;
using DeviceTest::writeRecordFile;

namespace {

// Stands in for the table of installed processors. A version of 0.0 means the processor has none,
// so isProcessingNeeded stays false for it: 2048 falls to the default branch and is never due,
// while 1536 is due until 1.01 is recorded.
double processorVersion(int processorID)
{
    switch (processorID) {
    case 1536:
        return 1.01;
    case 257:
        return 1.023;
    default:
        return 0.0;
    }
}

// Builds the nested shape that getAttributeMap returns and the record stores: one outer key
// holding the map of attributes, whose keys are the attribute numbers as text.
QVariantMap kitAttributes(const QVariantMap& kitMap)
{
    return {{QStringLiteral("KitsMap"), kitMap}};
}

// Reads every kit file of a folder the way the kit model does, on the pool, and hands back the
// kits in the order they arrive.
QList<VantuKit*> scanKits(const QString& folder = QString())
{
    // Id 0 is a placeholder; this kit is here to start the scan, and the kits read from disk
    // arrive as separate objects through loadedKitFromDisk.
    auto* scanner = new VantuKit(0);
    // With a folder given, the scan is pointed at that folder in place of the session's kit
    // folder. Both settings have to be in place before the scan starts.
    if (!folder.isEmpty()) {
        scanner->setIsInMeasurement(true);
        scanner->setStoragePath(folder);
    }
    QList<VantuKit*> loaded;
    // Both connections use this local object as their context. It makes the lambdas run on the
    // test's thread, and its destruction on return cuts the connections, so a late signal can't
    // write to locals that are gone.
    QObject receiver;
    QObject::connect(scanner, &Kit::loadedKitFromDisk, &receiver,
        [&loaded](Kit* kit) { loaded.append(qobject_cast<VantuKit*>(kit)); });
    // The scan ends on a pool thread: its end reaches this thread queued, after the kits it
    // announced (a spy waiting here would share its state with that thread).
    bool finished = false;
    QObject::connect(scanner, &Storable::scanFinished, &receiver, [&finished] { finished = true; });
    scanner->scanForFilesAndLoadParallel(true);
    // Waiting this way keeps the event loop turning, which the queued signals need to be
    // delivered. After 5 seconds without an end the result is empty, so a caller that expects kits
    // fails on its size check.
    if (!QTest::qWaitFor([&finished] { return finished; }, 5000))
        return {};
    return loaded;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared: initTestCase once at the start,
// init and cleanup around each test and around each row of a data-driven one. The tests don't
// build on one another; what they share is set up or taken down in those slots.
class TestKit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void attributes();
    void concurrentAttributeWrites();
    void stateIsAlwaysSavedAndAnnounced();
    void processingHistory();
    void oldFileWithoutHistory();
    void damagedAttributeMap();
    void namesAndCopies();

    void vantuCreateSaveReload();
    void vantuCopyIntoMeasurementFolder();
    void vantuDelete();
    void vantuMembers();
    void vantuFiles_data();
    void vantuFiles();

    void rilkoSerials_data();
    void rilkoSerials();
    void rilkoCopyIntoMeasurementAndReload();

private:
    // Makes a sensor that the test class owns until cleanup. Kits given such a sensor hold a copy
    // of it, so a kit's members are not in this list and have to be deleted separately or go with
    // their kit.
    OrvaniteDevice* sensor(quint64 serial)
    {
        auto* device = new OrvaniteDevice(serial, QStringLiteral("-"));
        sensors.append(device);
        return device;
    }

    std::unique_ptr<Session> session;
    QList<OrvaniteDevice*> sensors;
};

void TestKit::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestKit::init()
{
    // Several tests compare a folder's complete listing, such as exactly one file "1001.bxvk", so
    // files left by an earlier test would make them fail.
    session->clear();
}

void TestKit::cleanup()
{
    // The lookup is static and outlives a test. processingHistory starts by expecting that nothing
    // is due without one, so a lookup left over from another test would break it.
    Kit::setProcessorVersionLookup(nullptr);
    qDeleteAll(sensors);
    // The pointers are dead after qDeleteAll; without emptying the list, the next cleanup would
    // delete them a second time.
    sensors.clear();
}

void TestKit::attributes()
{
    VantuKit kit(0x1001);
    QSignalSpy persistent(&kit, &Storable::persistentChanged);
    // An attribute never written reads as an invalid QVariant, and through the text getter as a
    // null string, not as 0 or "0".
    QCOMPARE(kit.getKitAttribute(5), QVariant());
    QCOMPARE(kit.getKitAttributeQML(5), QString());

    // One real change gives one announcement and one save. The file is named after the id in hex,
    // so 0x1001 becomes 1001.bxvk.
    kit.setKitAttribute(VantuKit::ATTR_KIT_STATE, 1);
    QCOMPARE(persistent.count(), 1);
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {"1001.bxvk"});
    // The file is removed so that an unwanted save shows: if either of the next two calls wrote
    // the record, the file would be back in the listing.
    QVERIFY(QFile::remove(kit.recordFilePath()));

    // The same value, also as a text, changes and saves nothing.
    kit.setKitAttribute(VantuKit::ATTR_KIT_STATE, 1);
    kit.setKitAttributeQML(VantuKit::ATTR_KIT_STATE, QStringLiteral("1"));
    QCOMPARE(persistent.count(), 1);
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {});

    // The QML setter keeps the text it was given: "true" comes back as a string, not as a bool.
    // Code that reads this attribute has to compare with the text.
    kit.setKitAttributeQML(VantuKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("true"));
    QCOMPARE(persistent.count(), 2);
    QCOMPARE(kit.getKitAttribute(VantuKit::ATTR_KIT_SENSOR_CONFIG), QVariant("true"));
    // Every attribute lives in the one map under "KitsMap", keyed by its number.
    QCOMPARE(kit.getAttributeMap(),
        kitAttributes({{QStringLiteral("0"), 1}, {QStringLiteral("1"), QStringLiteral("true")}}));

    // Selection announces a live change and is never stored.
    QSignalSpy live(&kit, &Storable::volatileChanged);
    // The persistent count stays at 2 from the two attribute writes, so selecting a kit must not
    // go down the path that saves it.
    kit.setSelected(true);
    QVERIFY(kit.isSelected());
    QCOMPARE(live.count(), 1);
    QCOMPARE(persistent.count(), 2);
}

// The processing writes some attributes of a person's kit from a pool thread while the screens
// write others: all attributes live in one stored map, and no write may put back a map read
// before another thread's write. Each write here goes to an attribute of its own, so a lost one
// shows as a missing attribute at the end.
void TestKit::concurrentAttributeWrites()
{
    constexpr int kWrites = 2000;
    Kit kit(0x1005);
    std::atomic<int> ready {0};
    // Both threads run this code on disjoint ranges: the one started with 0 writes attributes 0 to
    // 1999, the one started with 2000 writes 2000 to 3999. The value is the loop index, so
    // attribute 2005 must hold 5.
    const auto writer = [&kit, &ready](int first) {
        ++ready;
        // Each thread spins until both have counted themselves in. Otherwise the first could
        // finish its writes before the second has started, and the two would hardly overlap.
        while (ready.load() < 2) { }
        for (int i = 0; i < kWrites; ++i)
            kit.setKitAttribute(first + i, i);
    };
    std::thread processing(writer, 0);
    std::thread screens(writer, kWrites);
    // Both threads must be joined before anything is read, so that the checks below see the final
    // map; an unjoined std::thread would also end the program in its destructor.
    processing.join();
    screens.join();

    const QVariantMap stored = kit.getAttributeMap().value(kit.ATTRIBUTE_KIT).toMap();
    QStringList lost;
    for (int attribute = 0; attribute < 2 * kWrites; ++attribute) {
        // The remainder undoes the offset of the second range: attribute 3999 is expected to hold
        // 3999 % 2000 = 1999.
        if (kit.getKitAttribute(attribute) != QVariant(attribute % kWrites))
            lost << QString::number(attribute);
    }
    QVERIFY2(lost.isEmpty(),
        qPrintable(QStringLiteral("%1 writes lost, e.g. %2").arg(lost.size()).arg(lost.value(0))));
    // The size check complements the values: 4000 entries mean that no attribute is absent and
    // that no stray key was added.
    QCOMPARE(stored.size(), 2 * kWrites);
}

// setKitState differs from setKitAttribute when the value is unchanged: it still emits
// kitStateChanged and still writes the file, but persistentChanged stays quiet because the stored
// value is the same.
void TestKit::stateIsAlwaysSavedAndAnnounced()
{
    VantuKit kit(0x1002);
    QSignalSpy state(&kit, &Kit::kitStateChanged);
    QSignalSpy persistent(&kit, &Storable::persistentChanged);
    kit.setKitState(VantuKit::ATTR_KIT_STATE, VantuKit::STATE_RUNNING);
    QCOMPARE(state.count(), 1);
    QCOMPARE(persistent.count(), 1);
    QCOMPARE(kit.getKitAttribute(VantuKit::ATTR_KIT_STATE), QVariant(int(VantuKit::STATE_RUNNING)));

    // Removing the file makes the second save visible, since its content would be the same as that
    // of the first.
    QVERIFY(QFile::remove(kit.recordFilePath()));
    kit.setKitState(VantuKit::ATTR_KIT_STATE, VantuKit::STATE_RUNNING);
    QCOMPARE(state.count(), 2);
    // Index 1 is the second emission; its argument shows that the repeated call announces the
    // state itself and not an empty or default value.
    QCOMPARE(state.at(1).at(0).toInt(), int(VantuKit::STATE_RUNNING));
    QCOMPARE(persistent.count(), 1);
    QVERIFY(QFile::exists(kit.recordFilePath()));
}

// Follows one kit from "nothing known" through "due" to "processed". A processor is due when the
// lookup gives it a version and the kit has no matching entry; setIsProcessed takes the version
// from the lookup, so the caller passes just the id.
void TestKit::processingHistory()
{
    Kit kit(0x2001);
    // Until the processors' versions are known, nothing is due.
    QVERIFY(!kit.isProcessingNeeded(1536));

    Kit::setProcessorVersionLookup(&processorVersion);
    QVERIFY(kit.isProcessingNeeded(1536));
    QVERIFY(!kit.isProcessed(1536));
    QVERIFY(!kit.isProcessingNeeded(2048)); // a processor without a version is never due

    QSignalSpy persistent(&kit, &Storable::persistentChanged);
    // Recording a run is a stored change, so it announces and saves like an attribute write.
    // Processor 257 has its own entry and stays due.
    kit.setIsProcessed(1536);
    QCOMPARE(persistent.count(), 1);
    QCOMPARE(kit.getProcessedVersion(1536), 1.01);
    QVERIFY(kit.isProcessed(1536));
    QVERIFY(!kit.isProcessingNeeded(1536));
    QVERIFY(kit.isProcessingNeeded(257));

    // The history is part of the base record: highest id first, each a 16-bit id and a double.
    kit.setIsProcessed(257);
    // The record in order: format version, kit id, attribute map (empty here), number of history
    // entries, then the entries. 257 was recorded last but is written after 1536, since the order
    // follows the ids and not the time of processing.
    const QByteArray expected = recordBytes([](QDataStream& s) {
        s << qint64(20180606) << quint64(0x2001) << QVariantMap() << quint32(2) << quint16(1536)
          << 1.01 << quint16(257) << 1.023;
    });
    QCOMPARE(fileBytes(kit.recordFilePath()), expected);

    // The object starts with id 0 and takes the id 0x2001 from the record, so loading replaces the
    // identity as well as the content.
    Kit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit.recordFilePath()));
    QCOMPARE(reread.getID(), quint64(0x2001));
    QCOMPARE(reread.getProcessedVersion(257), 1.023);
    QCOMPARE(reread.getProcessedVersion(1536), 1.01);
}

// A record of version 20180225 ends after the attribute map. Loading it must not look for a
// history, and must leave the kit with an empty one, so that processors show as not yet run.
void TestKit::oldFileWithoutHistory()
{
    Kit::setProcessorVersionLookup(&processorVersion);
    const QVariantMap attributes = kitAttributes({{QStringLiteral("0"), 2}});
    // The name has to be the one a base Kit with id 0x2002 saves under, because the last check
    // reads this same path after the kit has saved itself.
    const QString file = OrvaniHelper::getKitPath() + QStringLiteral("2002.none");
    QVERIFY(writeRecordFile(file, recordBytes([&](QDataStream& s) {
        s << qint64(20180225) << quint64(0x2002) << attributes;
    })));

    Kit kit(0);
    QVERIFY(kit.loadManualFromDisk(file));
    QCOMPARE(kit.getID(), quint64(0x2002));
    QCOMPARE(kit.getKitAttribute(0), QVariant(2));
    QVERIFY(!kit.isProcessed(1536));

    // The next save writes the current version with the history.
    kit.setIsProcessed(1536);
    // The id and the attributes come through the upgrade unchanged; what differs is the version
    // number and the added history of one entry, 1536 with 1.01.
    QCOMPARE(fileBytes(file), recordBytes([&](QDataStream& s) {
        s << qint64(20180606) << quint64(0x2002) << attributes << quint32(1) << quint16(1536)
          << 1.01;
    }));
}

// A load that fails must leave the kit as it was. The kit gets an id and an attribute of its own
// first, so a half-applied record would show as a changed id or a lost value.
void TestKit::damagedAttributeMap()
{
    const QVariantMap attributes = kitAttributes({{QStringLiteral("0"), 2}});
    const QByteArray whole = recordBytes([&](QDataStream& s) {
        s << qint64(20180606) << quint64(0x2003) << attributes << quint32(0);
    });
    const QString file = OrvaniHelper::getKitPath() + QStringLiteral("2003.none");
    // Cutting 10 bytes removes the 4-byte history count and the last 6 bytes of the attribute map,
    // so the reader runs out of data inside the map, after it has already read a valid version and
    // id.
    QVERIFY(writeRecordFile(file, whole.left(whole.size() - 10)));

    Kit kit(0x77);
    kit.setKitAttribute(1, QStringLiteral("kept"));
    QVERIFY(!kit.loadManualFromDisk(file));
    QCOMPARE(kit.getID(), quint64(0x77));
    QCOMPARE(kit.getKitAttribute(1), QVariant("kept"));

    // A stored count larger than the file could hold is refused before anything is allocated.
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Damaged record: count"));
    QVERIFY(writeRecordFile(file, recordBytes([](QDataStream& s) {
        s << qint64(20180606) << quint64(0x2003) << quint32(0x7fffffff);
    })));
    QVERIFY(!kit.loadManualFromDisk(file));
}

void TestKit::namesAndCopies()
{
    // Names are the id in lower-case hex without padding: 171 is 0xab, and 0 gives "0". The file
    // name without its ending follows the same rule.
    QCOMPARE(Kit(171).getName(), QStringLiteral("ab"));
    QCOMPARE(Kit(0).getName(), QStringLiteral("0"));
    QCOMPARE(Kit(171).generateFileName(), QStringLiteral("ab"));
    QCOMPARE(Kit(1).displayName(), QStringLiteral("Kit Name"));
    QCOMPARE(VantuKit(1).displayName(), QStringLiteral("VANTU Kit"));
    // The base class has no clone of its own and returns null, so code that clones through a Kit
    // pointer has to expect that; VantuKit does return a copy.
    QCOMPARE(Kit(1).clone(), nullptr);
    // The first argument is the state and the second the minimum: 3 meets 3, while 2 does not meet
    // 3.
    QVERIFY(Kit(1).isMinimumKitState(3, 3));
    QVERIFY(!Kit(1).isMinimumKitState(2, 3));

    Kit::setProcessorVersionLookup(&processorVersion);
    Kit original(0x3001);
    original.setKitAttribute(0, 4);
    original.setIsProcessed(1536);
    original.setSelected(true);
    // Copy construction takes over the id alone. Attributes, history and selection are set on the
    // original beforehand so that any of them leaking into the copy would be noticed.
    const Kit copy(original);
    QCOMPARE(copy.getID(), quint64(0x3001));
    QCOMPARE(copy.getAttributeMap(), QVariantMap());
    QVERIFY(!copy.isProcessed(1536));
    QVERIFY(!copy.isSelected());
}

void TestKit::vantuCreateSaveReload()
{
    OrvaniteDevice* left = sensor(0xa1);
    OrvaniteDevice* right = sensor(0xa2);
    // The firmware is set before the sensor joins the kit, since the kit copies the sensor as it
    // is at that moment; the reloaded member is expected to have this text.
    right->setFirmware(QStringLiteral("201805011200V4KQ"));
    {
        VantuKit kit(0x4001);
        kit.addDevice(left, OrvaniteDevice::HUMAN_POS_LEFT_HAND);
        kit.addDevice(right, OrvaniteDevice::HUMAN_POS_RIGHT_HAND);
        kit.setKitAttributeQML(VantuKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("false"));
        // New members go to the front, so the sensor added last is listed first. The record keeps
        // this order, as the same check after the reload shows.
        QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64> {0xa2, 0xa1}));
        QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {"4001.bxvk"});
        qDeleteAll(kit.getDevices());
    }

    // The first kit is gone with the block above, so what the scan returns can come from the file
    // alone.
    const QList<VantuKit*> loaded = scanKits();
    QCOMPARE(loaded.size(), 1);
    VantuKit* kit = loaded.first();
    // The kit was read on a pool thread but has to live on the thread that uses it; otherwise its
    // signals and events would be handled in the wrong place. The members and the devices model
    // are checked for the same reason.
    QCOMPARE(kit->thread(), thread());
    QCOMPARE(kit->getID(), quint64(0x4001));
    QCOMPARE(kit->getKitAttribute(VantuKit::ATTR_KIT_SENSOR_CONFIG), QVariant("false"));
    QCOMPARE(kit->getKitDeviceSerials(), (QList<quint64> {0xa2, 0xa1}));
    QVERIFY(!kit->isSelected());
    for (OrvaniteDevice* member : kit->getDevices()) {
        QVERIFY(member->isMemberCopy());
        QCOMPARE(member->thread(), thread());
    }
    QCOMPARE(kit->getDevice(0xa1)->getDevicePosition(), int(OrvaniteDevice::HUMAN_POS_LEFT_HAND));
    QCOMPARE(kit->getDevice(0xa2)->getDevicePosition(), int(OrvaniteDevice::HUMAN_POS_RIGHT_HAND));
    QCOMPARE(kit->getDevice(0xa2)->getFirmware(), QStringLiteral("201805011200V4KQ"));

    // The kit's own devices model shows the members once asked for.
    auto* members = qobject_cast<DevicesModel*>(kit->getDevicesModel());
    QVERIFY(members);
    QCOMPARE(members->thread(), thread());
    QAbstractItemModelTester check(members);
    QCOMPARE(members->getSerials(), QStringList({"a2", "a1"}));
    QSignalSpy rowChanged(members, &QAbstractItemModel::dataChanged);
    // Sensor 0xa1 is second in the list, so its change must refresh row 1 and emit dataChanged
    // once; a second emission would mean that the member is connected twice.
    kit->getDevice(0xa1)->setOnline(true);
    QCOMPARE(rowChanged.count(), 1);
    QCOMPARE(rowChanged.at(0).at(0).toModelIndex().row(), 1);
    qDeleteAll(kit->getDevices());
    qDeleteAll(loaded);
}

void TestKit::vantuCopyIntoMeasurementFolder()
{
    VantuKit kit(0x4002);
    kit.addDevice(sensor(0xb1), OrvaniteDevice::HUMAN_POS_LEFT_HAND);
    kit.setKitAttribute(VantuKit::ATTR_KIT_STATE, int(VantuKit::STATE_CONFIGURED));
    // Taken after the state has been set to configured, so these bytes are both what the copy's
    // file must equal and what the original's file must still hold at the end.
    const QByteArray sessionFile = fileBytes(kit.recordFilePath());

    FolderMeasurement measurement(0x5e55);
    Kit* copy = measurement.copyKitToMeasurement(&kit);
    QVERIFY(copy);
    // A measurement accepts a kit id once; the second attempt returns null, which callers have to
    // check before they use the result.
    QCOMPARE(measurement.copyKitToMeasurement(&kit), nullptr); // a kit goes in once
    QCOMPARE(copy->getID(), kit.getID());
    QVERIFY(copy->getIsInMeasurement());
    QVERIFY(!kit.getIsInMeasurement());
    QCOMPARE(session->files(QStringLiteral("Data/5e55")), QStringList {"4002.bxvk"});
    // The copy's file is the kit's record in another folder.
    QCOMPARE(fileBytes(copy->recordFilePath()), sessionFile);

    // The copy's state evolves on its own; the members are shared.
    copy->setKitState(VantuKit::ATTR_KIT_STATE, VantuKit::STATE_RUNNING);
    QCOMPARE(
        kit.getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), int(VantuKit::STATE_CONFIGURED));
    QCOMPARE(fileBytes(kit.recordFilePath()), sessionFile);
    auto* vantuCopy = qobject_cast<VantuKit*>(copy);
    // Compares pointers, not values: the original and the copy hold the same member object, so
    // deleting it through one takes it from the other too.
    QCOMPARE(vantuCopy->getDevice(0xb1), kit.getDevice(0xb1));

    // Reloading reads the copy from the measurement's folder.
    QVERIFY(measurement.loadKitsForMeasurement());
    QCOMPARE(measurement.getKitList()->size(), 1);
    auto* reloaded = qobject_cast<VantuKit*>(measurement.getKitList()->first());
    QCOMPARE(
        reloaded->getKitAttribute(VantuKit::ATTR_KIT_STATE).toInt(), int(VantuKit::STATE_RUNNING));
    QCOMPARE(reloaded->recordFilePath(), copy->recordFilePath());
    QCOMPARE(reloaded->getKitDeviceSerials(), QList<quint64> {0xb1});
    qDeleteAll(reloaded->getDevices());
    delete kit.getDevice(0xb1);
}

// Deleting through the model takes a kit's id as hex text, removes its row and erases its file.
// The record of the sensor the member was copied from stays, here c1_-.bxd, built from serial and
// name.
void TestKit::vantuDelete()
{
    OrvaniteDevice* member = sensor(0xc1);
    DevicesModel devices;
    VantuKitModel kits(&devices, nullptr, false);
    QAbstractItemModelTester check(&kits);
    auto* kit = new VantuKit(0x4003);
    kit->addDevice(member, OrvaniteDevice::HUMAN_POS_LEFT_HAND);
    kits.addKit(kit);
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {"4003.bxvk"});

    kits.deleteKitByIdQML(QStringLiteral("4003"));
    QCOMPARE(kits.rowCount(), 0);
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {});
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"c1_-.bxd"});
    kits.deleteKitByIdQML(QStringLiteral("4003")); // unknown now: nothing happens
    // The model gives up the row and the file but not the object, so the test can still read the
    // kit's members here and has to delete the kit itself.
    qDeleteAll(kit->getDevices());
    delete kit;
}

void TestKit::vantuMembers()
{
    OrvaniteDevice* live = sensor(0xd1);
    // The sensor's file as it is before any kit knows the sensor; it is compared again once the
    // kit's copies have been changed and removed.
    const QByteArray deviceFile = fileBytes(live->recordFilePath());
    VantuKit kit(0x4004);
    QSignalSpy persistent(&kit, &Storable::persistentChanged);

    kit.addDevice(live, OrvaniteDevice::HUMAN_POS_LEFT_HAND);
    // The same sensor may join twice: each call makes a separate copy, and both show up under the
    // serial 0xd1.
    kit.addDevice(live, OrvaniteDevice::HUMAN_POS_RIGHT_HAND);
    QCOMPARE(persistent.count(), 2);
    QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64> {0xd1, 0xd1}));
    // Passing in a device that is already a member adds nothing and leaves its position alone.
    // With two members of one serial, getDevice returns the first in the list, the one added last,
    // which still says right hand and not left leg.
    kit.addDevice(kit.getDevices().first(), OrvaniteDevice::HUMAN_POS_LEFT_LEG);
    QCOMPARE(kit.getDevices().size(), 2);
    QCOMPARE(kit.getDevice(0xd1)->getDevicePosition(), int(OrvaniteDevice::HUMAN_POS_RIGHT_HAND));
    QVERIFY(kit.hasDevice(0xd1));

    OrvaniTest::expectMessage(
        QtCriticalMsg, QStringLiteral("Device with id ee not found, returing NULL"));
    QCOMPARE(kit.getDevice(0xee), nullptr);
    QVERIFY(!kit.hasDevice(0xee));

    // Members are copies: changing or removing them leaves the sensor's file as it was.
    const QList<OrvaniteDevice*> members = kit.getDevices();
    members.first()->setDevicePosition(OrvaniteDevice::HUMAN_POS_LEFT_FOOT);
    members.first()->setDeviceRole(OrvaniteDevice::ROLE_ANCHOR);
    // Removal goes by serial, so one call drops both members with 0xd1 and leaves the kit empty.
    kit.removeDevice(0xd1);
    QCOMPARE(persistent.count(), 4);
    QVERIFY(kit.getKitDeviceSerials().isEmpty());
    QCOMPARE(fileBytes(live->recordFilePath()), deviceFile);
    QCOMPARE(live->getDevicePosition(), 0);
    qDeleteAll(members);

    // A clone shares the members, so a change through the copy is seen through the original.
    // The members go with the last kit that shares them, also one removed from a kit earlier.
    auto original = std::make_unique<VantuKit>(0x4006);
    original->addDevice(live, OrvaniteDevice::HUMAN_POS_LEFT_HAND);
    original->addDevice(sensor(0xd2), OrvaniteDevice::HUMAN_POS_RIGHT_HAND);
    // QPointer turns null when its object is deleted, which lets the test watch the lifetime of
    // the members without keeping them alive.
    const QPointer<OrvaniteDevice> shared = original->getDevice(0xd1);
    const QPointer<OrvaniteDevice> removed = original->getDevice(0xd2);
    std::unique_ptr<VantuKit> copy(original->clone());
    QCOMPARE(copy->getID(), original->getID());
    copy->getDevice(0xd1)->setBatVoltage(3300);
    QCOMPARE(original->getDevice(0xd1)->getBatVoltage(), quint16(3300));
    // The member is taken from one kit while the clone still shares it. It must outlive this call,
    // and also the deletion of original and copy, because a third kit is cloned from the copy
    // before those two go.
    original->removeDevice(0xd2);
    std::unique_ptr<VantuKit> second(copy->clone());
    original.reset();
    copy.reset();
    QVERIFY(shared && removed);
    QCOMPARE(second->getDevice(0xd1), shared.data());
    // With the last sharing kit gone, both members must be deleted, although 0xd2 was removed from
    // the original long before.
    second.reset();
    QVERIFY(!shared);
    QVERIFY(!removed);
    QCOMPARE(live->getSerial(), quint64(0xd1)); // the sensor's own record is no member
}

// Builds complete kit records by hand: version, id, attributes, member count, members. The second
// column is the number of members expected after the scan, with -1 for a file that must yield no
// kit at all.
void TestKit::vantuFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("members");

    const QVariantMap attributes = kitAttributes({{QStringLiteral("1"), QStringLiteral("true")}});
    OrvaniteDevice member;
    member.setDeviceLabel(QStringLiteral("m"));
    // Members are streamed through a pointer after their count, the way the kit record stores
    // them.
    const QByteArray oneMember = recordBytes([&](QDataStream& s) {
        s << qint64(20180606) << quint64(0x4005) << attributes << quint32(1) << &member;
    });
    QTest::newRow("no members") << recordBytes([&](QDataStream& s) {
        s << qint64(20180606) << quint64(0x4005) << attributes << quint32(0);
    }) << 0;
    // A version older than the current one still loads with this layout.
    QTest::newRow("old version") << recordBytes([&](QDataStream& s) {
        s << qint64(20170101) << quint64(0x4005) << attributes << quint32(0);
    }) << 0;
    QTest::newRow("one member") << oneMember << 1;
    // The count says one member, but the data ends 3 bytes before that member does; the whole kit
    // is refused, not loaded with fewer members.
    QTest::newRow("inside a member") << oneMember.left(oneMember.size() - 3) << -1;
    // The count of 100 is followed by data for a single member. Unlike the row before, this is
    // caught at the count, so the test expects a warning for it.
    QTest::newRow("member count too large") << recordBytes([&](QDataStream& s) {
        s << qint64(20180606) << quint64(0x4005) << attributes << quint32(100) << &member;
    }) << -1;
}

void TestKit::vantuFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, members);
    QVERIFY(writeRecordFile(OrvaniHelper::getKitPath() + QStringLiteral("4005.bxvk"), bytes));
    if (QByteArray(QTest::currentDataTag()) == "member count too large")
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Damaged record: count"));

    const QList<VantuKit*> loaded = scanKits();
    // A damaged file is skipped in silence by the scan: it ends normally and just announces no
    // kit.
    if (members < 0) {
        QCOMPARE(loaded.size(), 0);
        return;
    }
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first()->getDevices().size(), members);
    QCOMPARE(loaded.first()->getKitAttribute(1), QVariant("true"));
    // The devices model has to be asked for before the kits are deleted; its rows must match the
    // members read, also when there are none.
    auto* model = qobject_cast<DevicesModel*>(loaded.first()->getDevicesModel());
    QCOMPARE(model->rowCount(), members);
    // The members read with the kit are the kit's: they go with it.
    QList<QPointer<OrvaniteDevice>> read;
    for (OrvaniteDevice* member : loaded.first()->getDevices())
        read.append(member);
    qDeleteAll(loaded);
    for (const QPointer<OrvaniteDevice>& member : qAsConst(read))
        QVERIFY(!member);
}

// Serials are entered as text and read as hex in either case. A text that is no hex number, or an
// empty one, gives serial 0, and serial 0 is left out of the kit's list.
void TestKit::rilkoSerials_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<quint64>("leftSerial");
    QTest::addColumn<quint64>("rightSerial");
    QTest::addColumn<QList<quint64>>("serials");
    QTest::newRow("both") << QStringLiteral("c0ffee") << QStringLiteral("BEEF") << quint64(0xc0ffee)
                          << quint64(0xbeef) << QList<quint64> {0xc0ffee, 0xbeef};
    QTest::newRow("empty texts") << QString() << QString() << quint64(0) << quint64(0) << QList<quint64> {};
    QTest::newRow("only the right") << QString() << QStringLiteral("a1") << quint64(0) << quint64(0xa1)
                                    << QList<quint64> {0xa1};
    // "12" is read as hex, so the right serial is 0x12, which is 18 and not 12.
    QTest::newRow("no number") << QStringLiteral("left foot") << QStringLiteral("12") << quint64(0)
                               << quint64(0x12) << QList<quint64> {0x12};
}

void TestKit::rilkoSerials()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(quint64, leftSerial);
    QFETCH(quint64, rightSerial);
    QFETCH(QList<quint64>, serials);
    RilkoKit kit(0x7001);
    kit.setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, left);
    kit.setKitAttribute(RilkoKit::ATTR_RIGHT_SERIAL, right);
    QCOMPARE(kit.getLeftSerial(), leftSerial);
    QCOMPARE(kit.getRightSerial(), rightSerial);
    QCOMPARE(kit.getKitDeviceSerials(), serials);
    // Writing the serials doesn't touch the state: it was never set, so it reads as an invalid
    // value that converts to 0.
    QCOMPARE(kit.getKitAttribute(RilkoKit::ATTR_KIT_STATE).toInt(), 0);
}

void TestKit::rilkoCopyIntoMeasurementAndReload()
{
    // Set before the measurement is made and loaded; the checks below need its kits to be RilkoKit
    // objects, and the casts give null for another class.
    Session::setEdition(OrvaniHelper::RILKO);
    Kit::setProcessorVersionLookup(&processorVersion);
    RilkoKit athlete(0x7002);
    athlete.setKitAttribute(RilkoKit::ATTR_KIT_NAME, QStringLiteral("Ada"));
    athlete.setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, QStringLiteral("e1"));
    athlete.setIsProcessed(257);
    // This kit's name comes from its name attribute, where a base Kit uses its id in hex. The file
    // is still named after the id.
    QCOMPARE(athlete.getName(), QStringLiteral("Ada"));
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {"7002.rik"});

    Measurement measurement(nullptr, 0x5e56);
    auto* copy = qobject_cast<RilkoKit*>(measurement.copyKitToMeasurement(&athlete));
    QVERIFY(copy);
    // The copy has the attributes, not the processing history.
    QCOMPARE(copy->getLeftSerial(), quint64(0xe1));
    QCOMPARE(copy->getName(), QStringLiteral("Ada"));
    QVERIFY(copy->isProcessingNeeded(257));
    // Recording the run on the copy saves it in the measurement folder, which gives the reload at
    // the end a history to bring back: 1.023 for processor 257.
    copy->setIsProcessed(257);
    QCOMPARE(session->files(QStringLiteral("Data/5e56")), QStringList {"7002.rik"});

    QVERIFY(measurement.loadKitsForMeasurement());
    QCOMPARE(measurement.getKitList()->size(), 1);
    auto* reloaded = qobject_cast<RilkoKit*>(measurement.getKitList()->first());
    QVERIFY(reloaded);
    QCOMPARE(reloaded->getLeftSerial(), quint64(0xe1));
    QCOMPARE(reloaded->getProcessedVersion(257), 1.023);
}

ORVANI_GUI_TEST_MAIN(TestKit)
#include "tst_kit.moc"
