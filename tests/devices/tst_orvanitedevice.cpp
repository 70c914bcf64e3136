/*
 * Checks the stored record of a sensor: its derived values, the signals its setters send, and the
 * file that follows it on disk. Tests either drive an OrvaniteDevice through its setters or lay
 * down bytes built by Fixture, then read the device files back with scanDevices() and compare.
 * SignalLog captures signal order where that matters. The tests share one Session with its Devices
 * directory, which init() empties before each run, so a test can state the exact list of files it
 * expects. Setters save by themselves, so many tests look at the directory without calling
 * saveToDisk().
 */
#include "DeviceTestSupport.h"

#include "Datalayer/CalibrationDataMatrix.h"
#include "FileSizeCap.h"
#include "FirmwareCommon/common.h"

#include <QSignalSpy>

using DeviceTest::Session;
using DeviceTest::writeRecordFile;

namespace {

// Takes the bare name, such as "100_aa", and adds the extension. No separator is inserted, so
// getDevicePath() has to end with one.
QString deviceFile(const QString& name)
{
    return OrvaniHelper::getDevicePath() + name + QStringLiteral(".bxd");
}

// Records every signal of a device record, by name, in the order they come.
class SignalLog : public QObject
{
public:
    // Logs only what comes after construction, so bring the device to its starting state first.
    // Passing this as context ends the connections when either the log or the device goes.
    explicit SignalLog(OrvaniteDevice* device)
    {
        connect(device, &Storable::persistentChanged, this, [this] { log << "persistent"; });
        connect(device, &Storable::volatileChanged, this, [this] { log << "volatile"; });
        connect(device, &OrvaniteDevice::connected, this, [this] { log << "connected"; });
        connect(device, &OrvaniteDevice::disconnected, this, [this] { log << "disconnected"; });
        connect(device, &OrvaniteDevice::deviceIdle, this, [this] { log << "idle"; });
        connect(device, &OrvaniteDevice::deviceRunning, this, [this] { log << "running"; });
        // The state is logged as its number, so the expected lists hold texts like "state 4" for
        // STATE_RUNNING and "state 7" for STATE_NOT_CONNECTED.
        connect(device, &OrvaniteDevice::newDeviceState, this,
            [this](OrvaniteDevice::DeviceState s) { log << QStringLiteral("state %1").arg(s); });
    }
    QStringList log;
};

// The record layout as a sensor's file holds it at a given version, written field by field.
struct Fixture
{
    // Must equal the version the program writes now: roundTrip() compares a saved file with a
    // Fixture that keeps this default.
    qint64 version = 20180606;
    // Serial and address together give the file name the tests use for this record,
    // 5eed_a1b2c3d4e5f6.
    quint64 serial = 0x5eed;
    QString btAddress = QStringLiteral("a1b2c3d4e5f6");
    QString usbPort = QStringLiteral("ttyUSB3");
    QString firmware = QStringLiteral("201805011200V4KQ");
    QString label = QStringLiteral("Left wrist");
    QString beltLabel = QStringLiteral("Belt 7");
    QString beltAddress = QStringLiteral("c0ffee00beef");
    quint64 nid = 0xdeca;
    quint64 eui = 0x1122334455667788ULL;
    qint8 position = 4;
    // Stored as doubles but handed out as floats. These values are exact in both types, so the
    // comparison after loading needs no tolerance.
    double x = 1.5, y = -2.25, z = 3.0;
    qint8 role = 1;

    // Writes the fields in file order, which is not the order of the version limits: the firmware
    // limit is higher than that of the label behind it. The limits are exclusive, so 20161101
    // still has no belt address.
    QByteArray bytes() const
    {
        return recordBytes([this](QDataStream& s) {
            s << version << serial << btAddress << usbPort;
            // A second text travels with the firmware. No getter is checked for it, but it has to
            // be there: without it the reader would take the next field from the wrong place, and
            // the byte comparison in roundTrip() would fail.
            if (version > 20161100)
                s << firmware << QStringLiteral("please recycle");
            if (version > 20161025)
                s << label;
            if (version > 20161027)
                s << beltLabel;
            if (version > 20161101)
                s << beltAddress;
            if (version > 20161114)
                s << nid << eui;
            // The zero byte between location and role only holds its place. The role is the last
            // byte of the record, which the "before the role" row of the damaged files relies on.
            if (version > 20170500)
                s << position << x << y << z << qint8(0) << role;
        });
    }
};

// Reads every device file of the session the way the device manager does at start.
QList<OrvaniteDevice*> scanDevices()
{
    // The scan is synchronous: each record arrives through the signal before scanForFilesAndLoad()
    // returns, so the list is complete at the return. The scanner has no serial and therefore
    // leaves no file of its own. The caller owns the records and deletes them.
    OrvaniteDevice scanner;
    QList<OrvaniteDevice*> loaded;
    QObject::connect(&scanner, &OrvaniteDevice::loadedDeviceFromDisk,
        [&loaded](OrvaniteDevice* device) { loaded.append(device); });
    scanner.scanForFilesAndLoad();
    return loaded;
}

} // namespace

// QtTest calls each slot once per row of its _data partner, with init() before each row. A new
// test needs its slot declared here to be run.
class TestOrvaniteDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void newRecord_data();
    void newRecord();
    void bluetoothAddressForms();
    void signalOrder_data();
    void signalOrder();
    void settersActOnlyOnChange();
    void memoryLevel_data();
    void memoryLevel();
    void radioRole_data();
    void radioRole();
    void derivedValues();
    void roundTrip();
    void versionGates_data();
    void versionGates();
    void damagedFileYieldsNoRecord_data();
    void damagedFileYieldsNoRecord();
    void renameLeavesOneFile();
    void renamedRecordStaysUntilSavedUnderItsNewName();
    void memberCopiesNeverTouchTheSensorsFile();
    void embeddedRecord();
    void parallelScanHandsRecordsToGuiThread();
    void lastCalibration();

private:
    // Created in initTestCase(), not with the test object, and kept for the whole run. The tests
    // use it unchecked.
    std::unique_ptr<Session> session;
};

void TestOrvaniteDevice::initTestCase()
{
    // A queued connection or a signal spy can carry this enum only once its type is registered.
    qRegisterMetaType<OrvaniteDevice::DeviceState>();
    session = std::make_unique<Session>();
}

void TestOrvaniteDevice::init()
{
    // Without this, files of an earlier row would still be there, and tests that expect exactly
    // one loaded record would find more.
    session->clear();
}

void TestOrvaniteDevice::newRecord_data()
{
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("identification");
    QTest::addColumn<QStringList>("files");

    // The label takes the last four hex digits of the serial, the file name all of them:
    // 0x1234abcd gives "abcd" and "1234abcd". The identification is the first ten address digits
    // in upper case, split after the sixth; the file name keeps the address as given.
    QTest::newRow("long serial") << quint64(0x1234abcd) << "001a7dda7113"
                                 << "Orvanite abcd"
                                 << "001A7D-DA71" << QStringList {"1234abcd_001a7dda7113.bxd"};
    // Short input is not padded: 0xabc stays "abc", and the address "-" becomes "--", its one
    // character followed by the separator.
    QTest::newRow("short serial") << quint64(0xabc) << "-"
                                  << "Orvanite abc"
                                  << "--" << QStringList {"abc_-.bxd"};
    QTest::newRow("serial 0") << quint64(0) << ""
                              << "-"
                              << "-" << QStringList {};
}

void TestOrvaniteDevice::newRecord()
{
    QFETCH(quint64, serial);
    QFETCH(QString, address);
    OrvaniteDevice device(serial, address);
    QTEST(device.getDeviceLabel(), "label");
    QTEST(device.getBtIdentificationString(), "identification");
    // The file exists right after construction; a record without a serial is never written.
    QTEST(session->files(QStringLiteral("Devices")), "files");
    QCOMPARE(device.getState(), OrvaniteDevice::STATE_NOT_CONNECTED);
    QCOMPARE(device.getBatVoltage(), quint16(4000));
    // saveToDisk() reports false for a record with serial 0, which matches its empty file list
    // above.
    QCOMPARE(device.saveToDisk(), serial != 0);
}

void TestOrvaniteDevice::bluetoothAddressForms()
{
    // Colons are dropped but the case is kept in the file name, so the same address in another
    // case names another file. Serials appear in hex.
    OrvaniteDevice colons(0x77, QStringLiteral("00:1A:7D:DA:71:13"));
    QCOMPARE(colons.generateFileName(), QStringLiteral("77_001A7DDA7113"));
    QCOMPARE(colons.getBtAddressQuint64(), quint64(0x001A7DDA7113ULL));

    // An address that is not a number counts as 0.
    OrvaniteDevice none(0x78, QStringLiteral("-"));
    QCOMPARE(none.getBtAddressQuint64(), quint64(0));
    QCOMPARE(none.displayName(), QStringLiteral("78"));
    QCOMPARE(OrvaniteDevice().displayName(), QStringLiteral("0"));
}

void TestOrvaniteDevice::signalOrder_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("expected");

    const int running = OrvaniteDevice::STATE_RUNNING;
    const int gone = OrvaniteDevice::STATE_NOT_CONNECTED;
    // Going offline also resets the state. The new state is announced before "disconnected", so a
    // listener to that last signal already finds the device in STATE_NOT_CONNECTED.
    QTest::newRow("offline while recording")
        << true << running << "online" << 0
        << QStringList {"volatile", "volatile", "state 7", "disconnected"};
    QTest::newRow("offline again") << false << gone << "online" << 0 << QStringList {};
    QTest::newRow("online") << false << gone << "online" << 1
                            << QStringList {"volatile", "connected"};
    // Idle and running have a signal of their own, which comes before the general state signal.
    QTest::newRow("idle") << true << running << "state" << int(OrvaniteDevice::STATE_IDLE)
                          << QStringList {"volatile", "idle", "state 2"};
    QTest::newRow("running") << true << int(OrvaniteDevice::STATE_IDLE) << "state" << running
                             << QStringList {"volatile", "running", "state 4"};
    // Paused has no signal of its own, so listeners learn of it from newDeviceState alone.
    QTest::newRow("paused") << true << running << "state" << int(OrvaniteDevice::STATE_PAUSED)
                            << QStringList {"volatile", "state 5"};
    QTest::newRow("same state") << true << running << "state" << running << QStringList {};
}

void TestOrvaniteDevice::signalOrder()
{
    QFETCH(bool, online);
    QFETCH(int, state);
    QFETCH(QString, operation);
    QFETCH(int, value);

    OrvaniteDevice device(0x42, QStringLiteral("-"));
    // The starting point is set before the log is attached, so its signals do not show up in the
    // result.
    device.setOnline(online);
    device.setState(OrvaniteDevice::DeviceState(state));
    // The underscore is needed: Qt defines signals as a macro.
    SignalLog signals_(&device);
    if (operation == QLatin1String("online"))
        device.setOnline(value != 0);
    else
        device.setState(OrvaniteDevice::DeviceState(value));
    QTEST(signals_.log, "expected");
}

void TestOrvaniteDevice::settersActOnlyOnChange()
{
    OrvaniteDevice device(0x43, QStringLiteral("-"));
    SignalLog log(&device);

    // These are the values a new record already has, so none of the five calls may send anything.
    device.setFirmware(QStringLiteral("0"));
    device.setUsbPort(QStringLiteral("-"));
    device.setBatVoltage(4000);
    device.setDeviceLocation(QVector3D(0, 0, 0));
    device.setDecaEUI(0);
    QCOMPARE(log.log, QStringList {});

    // Label, position and calibration date are announced whatever they were.
    device.setDeviceLabel(device.getDeviceLabel());
    device.setDevicePosition(device.getDevicePosition());
    device.setBatVoltage(3700);
    device.setDeviceLocation(QVector3D(0, 0, 1));
    // NaN never equals itself, so setting it twice counts as two changes. That gives four volatile
    // entries: voltage, location and two pings.
    device.newPingTime(qQNaN());
    device.newPingTime(qQNaN());
    QCOMPARE(log.log,
        QStringList({"persistent", "persistent", "volatile", "volatile", "volatile", "volatile"}));
}

void TestOrvaniteDevice::memoryLevel_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("level");

    // Packs a flash address: unit from bit 24, block from bit 8, page in the low byte. at(1, 4095,
    // 63) is 0x010FFF3F. Nothing is masked, so a block above 0xffff would spill into the unit.
    auto at = [](quint32 lun, quint32 block, quint32 page) {
        return (lun << 24) | (block << 8) | page;
    };
    QTest::newRow("empty") << at(0, 0, 0) << 0;
    // The full range is two units of 4096 blocks, 8192 in all, so block 2048 of the first unit is
    // a quarter.
    QTest::newRow("quarter") << at(0, 2048, 0) << 25;
    QTest::newRow("half") << at(1, 0, 0) << 50;
    // With 64 pages to a block there are 524288 pages. This is page 524287, or 99.9998 percent,
    // and the level is cut down, not rounded: 100 is kept for addresses past the end.
    QTest::newRow("last page") << at(1, 4095, 63) << 99;
    // Out of range: a 32-bit product would overflow and wrap to a small or negative level.
    QTest::newRow("third unit") << at(2, 0, 0) << 100;
    // Unit 1 is valid but the block is not: 4096 + 65535 blocks out of 8192 would be about 850
    // percent, which is capped.
    QTest::newRow("block past end") << at(1, 0xffff, 0) << 100;
    QTest::newRow("all ones") << quint32(0xffffffff) << 100;
    // Unit 128 starts at page 33554432. Times 100 that is 3355443200, beyond a signed 32-bit
    // integer but still within an unsigned one; the row above exceeds both.
    QTest::newRow("product past 31 bits") << at(0x80, 0, 0) << 100;
}

void TestOrvaniteDevice::memoryLevel()
{
    QFETCH(quint32, address);
    OrvaniteDevice device;
    device.calcMemoryLevel(address);
    // QTEST needs the same type on both sides, and the column holds int.
    QTEST(int(device.getMemoryLevel()), "level");
}

void TestOrvaniteDevice::radioRole_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<quint64>("features");
    QTest::addColumn<int>("role");

    const quint64 anchor = FEATURE_DECA_ROLE;
    const quint64 master = FEATURE_DECA_TIMEMASTER;
    const int tag = OrvaniteDevice::ROLE_TAG;
    // With both bits set the master bit wins over the anchor bit.
    QTest::newRow("radio: master and anchor bits")
        << int(OrvaniHelper::GORAL) << (anchor | master) << int(OrvaniteDevice::ROLE_TIMEMASTER);
    QTest::newRow("radio: anchor bit")
        << int(OrvaniHelper::GORAL) << anchor << int(OrvaniteDevice::ROLE_ANCHOR);
    QTest::newRow("radio: no bit") << int(OrvaniHelper::GORAL) << quint64(FEATURE_SAMPLE) << tag;
    // In this edition the radio bits are ignored and the role stays tag, though the features
    // themselves are kept whole.
    QTest::newRow("recording: master bit") << int(OrvaniHelper::VANTU) << (anchor | master) << tag;
    QTest::newRow("recording: anchor bit") << int(OrvaniHelper::VANTU) << anchor << tag;
}

void TestOrvaniteDevice::radioRole()
{
    QFETCH(int, edition);
    QFETCH(quint64, features);
    // The edition has to be set before setFeatures(), which derives the role from both.
    Session::setEdition(edition);
    OrvaniteDevice device(0x99, QStringLiteral("-"));
    device.setFeatures(features);
    QTEST(int(device.getDeviceRole()), "role");
    QCOMPARE(device.getDeviceFeatures(), features);

    // The role is stored: a new record read from the file has it.
    const QList<OrvaniteDevice*> loaded = scanDevices();
    // Nothing above calls saveToDisk(), so the role can only have reached the file through
    // setFeatures() itself.
    QCOMPARE(loaded.size(), 1);
    QTEST(int(loaded.first()->getDeviceRole()), "role");
    qDeleteAll(loaded);
}

void TestOrvaniteDevice::derivedValues()
{
    OrvaniteDevice device;
    // The two low bytes differ so that the choice shows: an anchor takes the upper one, 3, a tag
    // or time master the lower one, 5. An unknown role such as 9 gives 0.
    device.setDecaEUI(0x0305);
    device.setDeviceRole(OrvaniteDevice::ROLE_ANCHOR);
    QCOMPARE(int(device.getDecaAddress()), 3);
    device.setDeviceRole(OrvaniteDevice::ROLE_TAG);
    QCOMPARE(int(device.getDecaAddress()), 5);
    device.setDeviceRole(OrvaniteDevice::ROLE_TIMEMASTER);
    QCOMPARE(int(device.getDecaAddress()), 5);
    device.setDeviceRole(9);
    QCOMPARE(int(device.getDecaAddress()), 0);

    // The current is remembered while the device is not charging and only reported as 0. Once
    // charging is set, 120 appears without being sent again. The link quality below depends on the
    // Wi-Fi connection in the same way.
    device.setChargingCurrent(120);
    QCOMPARE(int(device.getChargingCurrent()), 0);
    device.setIsCharging(true);
    QCOMPARE(int(device.getChargingCurrent()), 120);

    device.newWifiLinkQuality(55);
    QCOMPARE(int(device.getWifiLinkQuality()), 0);
    device.setWifiConnected(true);
    QCOMPARE(int(device.getWifiLinkQuality()), 55);

    QVERIFY(!device.isStreaming());
    // Streaming follows from the feature bits alone; the device is still not connected here, as
    // the state text shows.
    device.setFeatures(FEATURE_LIVE_BT);
    QVERIFY(device.isStreaming());
    QCOMPARE(device.getStateString(), QStringLiteral("Not Connected"));
}

void TestOrvaniteDevice::roundTrip()
{
    {
        // The record lives only in this block. It is gone before the scan, so the values compared
        // later come from the file.
        OrvaniteDevice device(0xfeed01, QStringLiteral("a1b2c3d4e5f6"));
        device.setUsbPort(QStringLiteral("ttyUSB0"));
        device.setFirmware(QStringLiteral("201805011200V4KQ"));
        device.setDeviceLabel(QStringLiteral("Rechte Hand ü"));
        device.setDecaNID(0xabcdef);
        // The top bit is set to catch a conversion through a signed or narrower type.
        device.setDecaEUI(0x8000000000000001ULL);
        device.setDeviceRole(OrvaniteDevice::ROLE_ANCHOR);
        device.setDevicePosition(OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT);
        device.setDeviceLocation(QVector3D(12.5f, -3.25f, 2.0f));
        // Live values never reach the file.
        device.setOnline(true);
        device.setState(OrvaniteDevice::STATE_RUNNING);
        device.setBatVoltage(3650);
        device.setMemoryLevel(40);
        device.setFeatures(FEATURE_SAMPLE);
        QVERIFY(device.saveToDisk());
    }

    const QList<OrvaniteDevice*> loaded = scanDevices();
    QCOMPARE(loaded.size(), 1);
    const OrvaniteDevice* device = loaded.first();
    QCOMPARE(device->getSerial(), quint64(0xfeed01));
    QCOMPARE(device->getBtAddressString(), QStringLiteral("a1b2c3d4e5f6"));
    QCOMPARE(device->getUsbPort(), QStringLiteral("ttyUSB0"));
    QCOMPARE(device->getFirmware(), QStringLiteral("201805011200V4KQ"));
    QCOMPARE(device->getDeviceLabel(), QStringLiteral("Rechte Hand ü"));
    QCOMPARE(device->getDecaNID(), quint64(0xabcdef));
    QCOMPARE(device->getDecaEUI(), quint64(0x8000000000000001ULL));
    QCOMPARE(int(device->getDeviceRole()), int(OrvaniteDevice::ROLE_ANCHOR));
    QCOMPARE(device->getDevicePosition(), int(OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT));
    QCOMPARE(device->getDeviceLocation(), QVector3D(12.5f, -3.25f, 2.0f));
    // From here on the live values must be those of a new record, not the ones set before saving.
    QCOMPARE(device->getOnline(), false);
    QCOMPARE(device->getState(), OrvaniteDevice::STATE_NOT_CONNECTED);
    QCOMPARE(device->getBatVoltage(), quint16(4000));
    QCOMPARE(device->getMemoryLevel(), quint8(0));
    QCOMPARE(device->getDeviceFeatures(), quint64(0));
    // A record read from its own device file may save itself again, unlike one read from inside
    // another record.
    QVERIFY(!device->isMemberCopy());
    qDeleteAll(loaded);

    // What this program writes is the hand-written layout of the current version.
    Fixture expected;
    // Version and firmware are left at the Fixture defaults, which match what was saved above.
    expected.serial = 0xfeed01;
    expected.btAddress = QStringLiteral("a1b2c3d4e5f6");
    expected.usbPort = QStringLiteral("ttyUSB0");
    expected.label = QStringLiteral("Rechte Hand ü");
    expected.beltLabel = QStringLiteral("-");
    expected.beltAddress = QStringLiteral("-");
    expected.nid = 0xabcdef;
    expected.eui = 0x8000000000000001ULL;
    expected.position = OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT;
    expected.x = 12.5;
    expected.y = -3.25;
    expected.z = 2.0;
    expected.role = OrvaniteDevice::ROLE_ANCHOR;
    // Reading back alone would miss a mistake made alike in writing and reading, such as two
    // swapped fields. Comparing bytes ties the writer to the fixed layout.
    QCOMPARE(fileBytes(deviceFile(QStringLiteral("feed01_a1b2c3d4e5f6"))), expected.bytes());
}

// Several rows sit exactly on a limit, where the field must still be absent: 20161114 has no radio
// ids, 20170500 no placement, and 20170501 is the first with everything.
void TestOrvaniteDevice::versionGates_data()
{
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("firmware");
    QTest::addColumn<bool>("label");
    QTest::addColumn<bool>("beltLabel");
    QTest::addColumn<bool>("beltAddress");
    QTest::addColumn<bool>("radioIds");
    QTest::addColumn<bool>("placement");

    QTest::newRow("20161020") << qint64(20161020) << false << false << false << false << false
                              << false;
    // Label without firmware: 20161027 is past the label limit 20161025 but below the firmware
    // limit 20161100.
    QTest::newRow("20161027") << qint64(20161027) << false << true << false << false << false
                              << false;
    QTest::newRow("20161101") << qint64(20161101) << true << true << true << false << false
                              << false;
    QTest::newRow("20161114") << qint64(20161114) << true << true << true << true << false << false;
    QTest::newRow("20170500") << qint64(20170500) << true << true << true << true << true << false;
    QTest::newRow("20170501") << qint64(20170501) << true << true << true << true << true << true;
    QTest::newRow("20180606") << qint64(20180606) << true << true << true << true << true << true;
}

void TestOrvaniteDevice::versionGates()
{
    QFETCH(qint64, version);
    QFETCH(bool, firmware);
    QFETCH(bool, label);
    QFETCH(bool, beltLabel);
    QFETCH(bool, beltAddress);
    QFETCH(bool, radioIds);
    QFETCH(bool, placement);

    Fixture fixture;
    // Changing the version is enough, since bytes() leaves out the fields that version does not
    // hold.
    fixture.version = version;
    QVERIFY(writeRecordFile(deviceFile(QStringLiteral("5eed_a1b2c3d4e5f6")), fixture.bytes()));
    const QList<OrvaniteDevice*> loaded = scanDevices();
    QCOMPARE(loaded.size(), 1);
    const OrvaniteDevice* device = loaded.first();

    // Fields the version does not hold keep the values of a new record.
    const OrvaniteDevice fresh;
    QCOMPARE(device->getSerial(), fixture.serial);
    QCOMPARE(device->getUsbPort(), fixture.usbPort);
    QCOMPARE(device->getFirmware(), firmware ? fixture.firmware : fresh.getFirmware());
    QCOMPARE(device->getDeviceLabel(), label ? fixture.label : fresh.getDeviceLabel());
    // The belt fields of the fixture come back through the heart rate getters.
    QCOMPARE(device->getHeartRateDeviceLabel(),
        beltLabel ? fixture.beltLabel : fresh.getHeartRateDeviceLabel());
    QCOMPARE(device->getHeartRateBtAddress(),
        beltAddress ? fixture.beltAddress : fresh.getHeartRateBtAddress());
    QCOMPARE(device->getDecaNID(), radioIds ? fixture.nid : quint64(0));
    QCOMPARE(device->getDecaEUI(), radioIds ? fixture.eui : quint64(0));
    QCOMPARE(device->getDevicePosition(), placement ? int(fixture.position) : 0);
    QCOMPARE(device->getDeviceLocation(),
        placement ? QVector3D(float(fixture.x), float(fixture.y), float(fixture.z)) : QVector3D());
    QCOMPARE(int(device->getDeviceRole()), placement ? int(fixture.role) : 0);
    qDeleteAll(loaded);
}

void TestOrvaniteDevice::damagedFileYieldsNoRecord_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");

    const QByteArray whole = Fixture().bytes();
    QTest::newRow("empty") << QByteArray() << QString();
    // Version and serial take eight bytes each, so twelve bytes end halfway through the serial.
    QTest::newRow("inside the serial") << whole.left(12) << QString();
    // The address text starts at byte 16 with a four-byte length, so the cut falls among its
    // characters.
    QTest::newRow("inside a text") << whole.left(30) << QString();
    // One missing byte is enough to refuse the record, even though the fields before it are
    // complete.
    QTest::newRow("before the role") << whole.left(whole.size() - 1) << QString();
    Fixture future;
    // The layout is whole here. The version alone makes the reader refuse it, and this is the one
    // row that expects a warning.
    future.version = 20990101;
    QTest::newRow("newer version") << future.bytes() << "Damaged record: version 20990101";
}

void TestOrvaniteDevice::damagedFileYieldsNoRecord()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    // The expectation has to stand before the read that logs the message.
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(writeRecordFile(deviceFile(QStringLiteral("5eed_a1b2c3d4e5f6")), bytes));
    const QList<OrvaniteDevice*> loaded = scanDevices();
    QCOMPARE(loaded.size(), 0);

    // Reading into an existing record leaves it as it was.
    OrvaniteDevice device;
    device.setDeviceLabel(QStringLiteral("kept"));
    // The file is read a second time and warns again, so this read gets its own expectation.
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(!device.loadManualFromDisk(deviceFile(QStringLiteral("5eed_a1b2c3d4e5f6"))));
    // In the longer cuts the serial is intact in the file, yet it must not show up here: a failed
    // read may not leave some fields taken over.
    QCOMPARE(device.getDeviceLabel(), QStringLiteral("kept"));
    QCOMPARE(device.getSerial(), quint64(0));
}

void TestOrvaniteDevice::renameLeavesOneFile()
{
    // Each setter that changes the name saves under the new one and removes the old file. The
    // address is stripped of colons here too, and serial 0, which is never written, leaves no file
    // at all.
    OrvaniteDevice device(0x100, QStringLiteral("aa"));
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"100_aa.bxd"});
    device.setSerial(0x200);
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"200_aa.bxd"});
    device.setBtAddress(QStringLiteral("bb:cc"));
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"200_bbcc.bxd"});
    device.setSerial(0);
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {});
}

// The name of a device's file follows its serial and address: a record renamed on a full disk
// (a file-size limit stands in for it) stays under its former name until it is saved under the
// new one, rather than going before the save that then fails.
void TestOrvaniteDevice::renamedRecordStaysUntilSavedUnderItsNewName()
{
    OrvaniteDevice device(0x100, QStringLiteral("aa"));
    const QByteArray before = fileBytes(deviceFile(QStringLiteral("100_aa")));
    QVERIFY(!before.isEmpty());
    // The warning gives the serial and the new file name, since that is the write that fails.
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Record not saved: Device \"100\" .*100_bb\\.bxd")));
    {
        // Ten bytes cannot hold even the version and serial, so the save is bound to fail. The cap
        // ends with the block, which lets the later save succeed.
        FileSizeCap cap(10);
        QVERIFY(cap.active());
        device.setBtAddress(QStringLiteral("bb")); // saves itself
    }
    OrvaniTest::verifyExpectations();
    // The failed save must leave the former file in place with its bytes unchanged, and no partial
    // file under the new name.
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"100_aa.bxd"});
    QCOMPARE(fileBytes(deviceFile(QStringLiteral("100_aa"))), before);
    // No setter is needed to try again: a plain save writes the new name and only then is the old
    // file gone.
    QVERIFY(device.saveToDisk());
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"100_bb.bxd"});
}

void TestOrvaniteDevice::memberCopiesNeverTouchTheSensorsFile()
{
    OrvaniteDevice sensor(0x1234abcd, QStringLiteral("001a7dda7113"));
    sensor.setOnline(true);
    sensor.setState(OrvaniteDevice::STATE_IDLE);
    sensor.setBatVoltage(3900);
    sensor.setFeatures(FEATURE_SAMPLE);
    sensor.setIsCharging(true);
    sensor.setChargingCurrent(80);
    const QString file = deviceFile(QStringLiteral("1234abcd_001a7dda7113"));
    // Taken after the last sensor setter, so a later difference could only come from the copy.
    const QByteArray before = fileBytes(file);
    QVERIFY(!before.isEmpty());

    std::unique_ptr<OrvaniteDevice> copy(sensor.clone());
    QVERIFY(copy->isMemberCopy());
    QCOMPARE(copy->getSerial(), sensor.getSerial());
    QCOMPARE(copy->getOnline(), true);
    QCOMPARE(copy->getState(), OrvaniteDevice::STATE_IDLE);
    QCOMPARE(copy->getBatVoltage(), quint16(3900));
    QCOMPARE(copy->getIsCharging(), true);
    // Features, charging current and calibration date start afresh in a copy.
    QCOMPARE(copy->getDeviceFeatures(), quint64(0));
    QCOMPARE(int(copy->getChargingCurrent()), 0);

    // A copy still announces its changes, so its owner can react to them, but writes nothing
    // itself.
    QSignalSpy persistent(copy.get(), &Storable::persistentChanged);
    copy->setDevicePosition(OrvaniteDevice::HUMAN_POS_LEFT_FOOT);
    copy->setDeviceRole(OrvaniteDevice::ROLE_ANCHOR);
    copy->setDeviceLabel(QStringLiteral("copy"));
    QCOMPARE(persistent.count(), 3);
    QVERIFY(!copy->saveToDisk());
    QVERIFY(!copy->eraseFromDisk());
    // On a sensor's own record these two calls would move the file, as renameLeavesOneFile()
    // shows. On a copy they must neither remove the sensor's file nor create one for 0x999.
    copy->setSerial(0x999);
    copy->setBtAddress(QStringLiteral("x"));
    QCOMPARE(fileBytes(file), before);
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"1234abcd_001a7dda7113.bxd"});
}

void TestOrvaniteDevice::embeddedRecord()
{
    OrvaniteDevice sensor(0xbeef, QStringLiteral("0a0b0c0d0e0f"));
    sensor.setFirmware(QStringLiteral("201901011200V4KQ"));
    sensor.setDevicePosition(OrvaniteDevice::HUMAN_POS_RIGHT_SHIN);

    // The embedded form is the file's layout, byte for byte.
    const QByteArray embedded = recordBytes([&sensor](QDataStream& s) { s << &sensor; });
    // The file already holds firmware and position because the setters saved them.
    QCOMPARE(embedded, fileBytes(deviceFile(QStringLiteral("beef_0a0b0c0d0e0f"))));

    QDataStream in(embedded);
    // The stream needs the same settings the writer used before anything is read from it.
    RecordStream::prepare(in);
    OrvaniteDevice* read = nullptr;
    in >> read;
    // The stream operator creates the record and the reader owns it.
    std::unique_ptr<OrvaniteDevice> member(read);
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(member->isMemberCopy());
    QCOMPARE(member->getSerial(), quint64(0xbeef));
    QCOMPARE(member->getFirmware(), QStringLiteral("201901011200V4KQ"));
    QCOMPARE(member->getDevicePosition(), int(OrvaniteDevice::HUMAN_POS_RIGHT_SHIN));
    member->setDeviceLabel(QStringLiteral("never written"));
    QCOMPARE(session->files(QStringLiteral("Devices")), QStringList {"beef_0a0b0c0d0e0f.bxd"});
}

void TestOrvaniteDevice::parallelScanHandsRecordsToGuiThread()
{
    // Creating the record writes its file, and deleting the object leaves that file for the scan.
    delete new OrvaniteDevice(0x11, QStringLiteral("0011aa"));
    delete new OrvaniteDevice(0x12, QStringLiteral("-"));

    // Has to come from the heap: it deletes itself when the scan is over, which the guard below
    // confirms. With serial 0 it adds no file to the scan.
    auto* scanner = new OrvaniteDevice(0, QString());
    QList<OrvaniteDevice*> loaded;
    QList<QPair<qulonglong, qulonglong>> addresses;
    // With this as context, signals from another thread are delivered in the test's own thread, so
    // the lists need no lock.
    connect(scanner, &OrvaniteDevice::loadedDeviceFromDisk, this,
        [&loaded](OrvaniteDevice* device) { loaded.append(device); });
    connect(scanner, &OrvaniteDevice::foundKnownBluetoothAddress, this,
        [&addresses](qulonglong address, qulonglong serial) {
            addresses.append({address, serial});
        });
    QSignalSpy finished(scanner, &Storable::scanFinished);
    QPointer<OrvaniteDevice> guard(scanner);
    scanner->scanForFilesAndLoadParallel(true);
    // These macros keep the event loop running while they wait, which queued signals and a
    // deferred deletion depend on.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);

    QCOMPARE(loaded.size(), 2);
    // A QObject belongs to the thread that created it and can only be pushed elsewhere from there,
    // so the worker has to hand the records over itself.
    for (OrvaniteDevice* device : qAsConst(loaded))
        QCOMPARE(device->thread(), thread());
    // Only one pair arrives: the text "0011aa" is read as the number 0x11aa, while the record with
    // address "-" has none to announce.
    QCOMPARE(addresses, (QList<QPair<qulonglong, qulonglong>> {{0x11aa, 0x11}}));
    qDeleteAll(loaded);
}

void TestOrvaniteDevice::lastCalibration()
{
    OrvaniteDevice device(0x21, QStringLiteral("-"));
    QSignalSpy persistent(&device, &Storable::persistentChanged);
    // Without a stored calibration the date stays null and nothing is announced.
    device.updateLastCalibration();
    QCOMPARE(persistent.count(), 0); // no calibration yet
    QVERIFY(device.getLastCalibration().isNull());

    CalibrationDataMatrix::calibrationMatrixElipsoid fit {};
    for (double& radius : fit.e_radii)
        radius = 48.0;
    // The second argument is the device's serial, by which the device finds its calibration.
    CalibrationDataMatrix calibration(0x5e55, 0x21, fit);
    QVERIFY(calibration.saveToDiskImmediate());
    // The date is the modification time of the calibration file, so a fixed time makes it
    // predictable.
    setModified(calibration.recordFilePath(), 1580637600);
    device.updateLastCalibration();
    QCOMPARE(device.getLastCalibration(), QDateTime::fromSecsSinceEpoch(1580637600));
    QCOMPARE(persistent.count(), 1);
    // The file has not changed, so the same date is found and no second signal follows.
    device.updateLastCalibration();
    QCOMPARE(persistent.count(), 1);
}

// Supplies main(). The Q_OBJECT class is defined in a .cpp, so the moc output has to be included
// after it.
ORVANI_GUI_TEST_MAIN(TestOrvaniteDevice)
#include "tst_orvanitedevice.moc"
