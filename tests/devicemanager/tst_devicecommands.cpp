/*
 * Runs AppController commands against two connected devices and compares what ends up in their
 * message queues. init builds model, manager and controller on top of each other; a test then
 * calls a command, and QueueProbe gives the scheduled messages of a serial as text, a token with
 * its payload in hexadecimal. Queues are looked up by serial alone and the retry limits are
 * static, so cleanup has to clear both between tests. The retry test is the exception that runs
 * the event loop and lets messages time out.
 */
#include "LinkTestSupport.h"
#include "OrvaniTest.h"
#include "QueueProbe.h"

#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/Message.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MessageLists.h"
#include "Datalayer/DevicesModel.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

using namespace LinkTest;

namespace {

using Command = std::function<void(AppController*)>;

const quint64 kOlder = 0xC0DE000000000001ULL;
const quint64 kNewer = 0xC0DE000000000002ULL;
// Some commands take the serial as hexadecimal text. This must stay the same number as kOlder,
// whose queue the tests look at.
const QString kOlderHex = QStringLiteral("c0de000000000001");

// Commands that change a device's role or address end by asking for its state again; their
// expected lists append this one.
const QStringList kStateQueries = QueueProbe::stateQueries();

} // namespace

using QueueProbe::feature;
using QueueProbe::requests;
using QueueProbe::scheduled;

// Lets a std::function travel in a test data column. The macro has to stand at global scope, hence
// outside the namespace that defines the alias.
Q_DECLARE_METATYPE(Command)

// The commands every device controller offers, checked by what they queue: the request bytes
// (token and payload) per device in queue order, and the retry time.
class TestDeviceCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void toEveryConnectedDevice_data();
    void toEveryConnectedDevice();
    void toOneDevice_data();
    void toOneDevice();
    void nothingWithoutConnectedDevices();
    void scanForBeltsDropsWhatWasQueued();
    void firmwareFollowUp_data();
    void firmwareFollowUp();
    void retryLimitsReachMessagesOfControllers();

private:
    QList<quint32> retryTimes(quint64 serial) const;

    // Each object is given a raw pointer to the one declared above it. Members are destroyed in
    // reverse order, so this order keeps those pointers valid to the end.
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<AppController> controller;
};

void TestDeviceCommands::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    useSession(OrvaniTest::homePath());
}

// Qt Test calls this before every data row as well, so each row starts with new objects and both
// devices online.
void TestDeviceCommands::init()
{
    // No interface manager: what is sent goes nowhere, and nothing is sent while the test does
    // not return to the event loop, so the queues hold exactly what the commands scheduled.
    model = std::make_unique<DevicesModel>();
    manager = std::make_unique<DeviceManager>(nullptr, model.get(), nullptr, nullptr);
    manager->addDeviceBySerial(kOlder, QString());
    manager->addDeviceBySerial(kNewer, QString());
    manager->setDeviceOnline(kOlder, true);
    manager->setDeviceOnline(kNewer, true);
    controller = std::make_unique<AppController>(nullptr, manager.get(), nullptr);
}

void TestDeviceCommands::cleanup()
{
    // The limits are static and would carry over from the retry test into rows that expect 3000 or
    // 10000 ms.
    AppController::setRetryLimits(0, 0);
    // Flushing comes first, while the controller, the manager and its devices still exist.
    controller->FlushAllMessages();
    controller.reset();
    manager.reset();
    model.reset();
    OrvaniTest::verifyExpectations();
}

QList<quint32> TestDeviceCommands::retryTimes(quint64 serial) const
{
    QList<quint32> times;
    for (Message* message : scheduled(serial))
        times << message->retryTime();
    return times;
}

void TestDeviceCommands::toEveryConnectedDevice_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QStringList>("perDevice");
    QTest::addColumn<quint32>("retryMs");

    // The typed parameter turns each lambda into a Command; a bare lambda streamed into the row
    // would not match the column type. A row expects 3000 ms between tries unless it names another
    // time.
    auto row = [](const char* name, Command command, QStringList perDevice, quint32 retryMs = 3000) {
        QTest::newRow(name) << command << perDevice << retryMs;
    };
    row("enableStreamTimeout", [](AppController* c) { c->enableStreamTimeout(true); }, {feature(25, true)});
    row("enableBluetooth retries every 10 s", [](AppController* c) { c->enableBluetooth(false); },
        {feature(19, false)}, 10000);
    row("enableLedAlive", [](AppController* c) { c->enableLedAlive(true); }, {feature(13, true)});
    row("setAliveLed", [](AppController* c) { c->setAliveLed(false); }, {feature(13, false)});
    row("enableLedSampling", [](AppController* c) { c->enableLedSampling(true); }, {feature(12, true)});
    row("enableLedRecording", [](AppController* c) { c->enableLedRecording(true); }, {feature(11, true)});
    row("enableLedBtActivity", [](AppController* c) { c->enableLedBtActivity(false); }, {feature(14, false)});
    row("enableLedIdentify", [](AppController* c) { c->enableLedIdentify(true); }, {feature(15, true)});
    row("enableChargingAnimation", [](AppController* c) { c->enableChargingAnimation(true); },
        {feature(30, true)});
    // The lists are compared in order, so swapping the two requests would fail the row.
    row("setLedOnRecord: recording LED, then sampling LED",
        [](AppController* c) { c->setLedOnRecord(true); }, {feature(11, true), feature(12, true)});
    row("setLowPowerMode", [](AppController* c) { c->setLowPowerMode(true); }, {feature(31, true)});
    row("setPowerManagerEnabled", [](AppController* c) { c->setPowerManagerEnabled(false); },
        {feature(23, false)});
    row("setDecaAlwaysOn", [](AppController* c) { c->setDecaAlwaysOn(true); }, {feature(26, true)});
    row("setFeature", [](AppController* c) { c->setFeature(9, true); }, {feature(9, true)});
    row("stopRecording: record off, then record on time off",
        [](AppController* c) { c->stopRecording(); }, {feature(6, false), feature(16, false)});
    row("setPowerManager", [](AppController* c) { c->setPowerManager(1); }, {"<SetPowerMan> 0001"});
    row("storeSettings", [](AppController* c) { c->storeSettings(); }, {"<StoreSettings>"});
    row("rebootAllDevicesToFirmware", [](AppController* c) { c->rebootAllDevicesToFirmware(); },
        {"<Reboot> 0000"});
    row("powerOffAllDevices", [](AppController* c) { c->powerOffAllDevices(); }, {"<PowerOff>"});
    row("requestEventLog: the log's first page", [](AppController* c) { c->requestEventLog(); },
        {"<GetFlashPage> 00000200"});
    // Deletes at the same address, 00000200, that requestEventLog reads from; the two rows have to
    // change together.
    row("deleteEventLog: the log's block", [](AppController* c) { c->deleteEventLog(); },
        {"<DeleteBlock> 00000200"});
    row("deleteMeasurementsOnAllDevices retries every 10 s",
        [](AppController* c) { c->deleteMeasurementsOnAllDevices(); }, {"<DelMeas>"}, 10000);
}

void TestDeviceCommands::toEveryConnectedDevice()
{
    QFETCH(Command, command);
    QFETCH(QStringList, perDevice);
    QFETCH(quint32, retryMs);

    // An offline device gets nothing.
    const quint64 offline = 0xC0DE0000000000FFULL;
    manager->addDeviceBySerial(offline, QString());

    command(controller.get());
    // value(0) gives 0 for an empty list instead of an invalid access, so a command that queued
    // nothing fails here cleanly. Just the first request's retry time is compared.
    QCOMPARE(retryTimes(kNewer).value(0), retryMs);
    QCOMPARE(requests(kNewer), perDevice);
    QCOMPARE(requests(kOlder), perDevice);
    QVERIFY(scheduled(offline).isEmpty());
}

void TestDeviceCommands::toOneDevice_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("storeSettings") << Command([](AppController* c) { c->storeSettings(kOlderHex); })
                                   << QStringList {"<StoreSettings>"};
    QTest::newRow("setDeviceFeature")
        << Command([](AppController* c) { c->setDeviceFeature(kOlderHex.toUpper(), 4, true); })
        << QStringList {feature(4, true)};
    QTest::newRow("setDecaRole: role, time master off, then the state")
        << Command([](AppController* c) { c->setDecaRole(kOlderHex, true); })
        << (QStringList {feature(27, true), feature(28, false)} + kStateQueries);
    // Serials are read as hexadecimal but this address as decimal: 1234 becomes 4d2 in the
    // payload.
    QTest::newRow("setDecaEUIAddress takes a decimal number")
        << Command([](AppController* c) { c->setDecaEUIAddress(kOlderHex, QStringLiteral("1234")); })
        << (QStringList {"<SetDecaEUI> 00000000000004d2"} + kStateQueries);
    QTest::newRow("setDecaEUIAddress, not a number: 0")
        << Command([](AppController* c) { c->setDecaEUIAddress(kOlderHex, QStringLiteral("x1")); })
        << (QStringList {"<SetDecaEUI> 0000000000000000"} + kStateQueries);
    QTest::newRow("requestDeviceStateQml") << Command([](AppController* c) {
        c->requestDeviceStateQml(kOlderHex);
    }) << kStateQueries;
    QTest::newRow("requestDecaConfig")
        << Command([](AppController* c) { c->requestDecaConfig(kOlder); })
        << QStringList {"<GetDecaEUI>", "<GetDecaNID>"};
    QTest::newRow("requestDeviceBTLEadress")
        << Command([](AppController* c) { c->requestDeviceBTLEadress(kOlder); })
        << QStringList {"<GetBtleAddr>"};
    // toOneDevice checks both queues, so this row also shows that a failed conversion does not
    // turn into a command to all devices.
    QTest::newRow("a serial that is not hexadecimal names no device")
        << Command([](AppController* c) { c->storeSettings(QStringLiteral("not hex")); })
        << QStringList {};
}

void TestDeviceCommands::toOneDevice()
{
    QFETCH(Command, command);
    QFETCH(QStringList, expected);
    command(controller.get());
    QCOMPARE(requests(kOlder), expected);
    QVERIFY(scheduled(kNewer).isEmpty());
}

void TestDeviceCommands::nothingWithoutConnectedDevices()
{
    // The devices stay known to the manager; only their online state changes. The calls below
    // cover commands to all devices and to one serial, given as text and as a number.
    manager->setDeviceOnline(kOlder, false);
    manager->setDeviceOnline(kNewer, false);
    controller->setLedOnRecord(true);
    controller->stopRecording();
    controller->powerOffAllDevices();
    controller->storeSettings(kOlderHex); // offline: refused
    controller->requestDeviceState(kOlder);
    QVERIFY(scheduled(kOlder).isEmpty());
    QVERIFY(scheduled(kNewer).isEmpty());
}

void TestDeviceCommands::scanForBeltsDropsWhatWasQueued()
{
    // Puts two requests into each queue, which the scan has to clear: afterwards just its own
    // request is left.
    controller->setLedOnRecord(true);
    controller->startBtleScanning();
    for (quint64 serial : {kNewer, kOlder}) {
        QCOMPARE(requests(serial), QStringList {"<StartBtleScan>"});
        QList<Message*>* listening = MessageLists::instance()->getListeningMessageList()->value(serial);
        // A serial without a list yields null, so this check must come before the pointer is used.
        QVERIFY(listening);
        QCOMPARE(listening->size(), 1);
        QCOMPARE(listening->first()->metaObject()->className(), "ParseBtleScan");
    }
}

void TestDeviceCommands::firmwareFollowUp_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("asksBluetoothAddress");
    // The twelve leading digits count as one number, too large for 32 bits: 170608104230 is above
    // the limit, while 170608104229 is the limit and does not pass.
    QTest::newRow("one above the limit") << "170608104230V4KQ" << true;
    QTest::newRow("the limit itself") << "170608104229V4KQ" << false;
    // The number is above the limit, yet the M in place of V after the digits means no address
    // query.
    QTest::newRow("activity-monitoring sensor") << "190513120000M4KQ" << false;
    QTest::newRow("date not a number") << "19051312000xV4KQ" << false;
}

void TestDeviceCommands::firmwareFollowUp()
{
    QFETCH(QString, firmware);
    QFETCH(bool, asksBluetoothAddress);
    controller->requestDeviceFirmware(kOlder);
    QCOMPARE(requests(kOlder), QStringList {"<GetFirmware>"});
    // The queued message stands in for the link: emitting its signal below delivers a reply
    // without any device.
    auto* query = qobject_cast<GetFirmware*>(scheduled(kOlder).first());
    QVERIFY(query);
    // The critical message is logged while the signal is handled, so it must be expected
    // beforehand; cleanup checks the expectation.
    if (firmware.contains(QLatin1Char('x')))
        OrvaniTest::expectMessage(QtCriticalMsg, QStringLiteral("Fatal: Invalid FW revision parsed"));

    emit query->gotFirmwareRevision(kOlder, firmware);
    QCOMPARE(manager->getDeviceBySerial(kOlder)->getFirmware(), firmware);
    // Emitting the signal does not take the query off the queue, so it still heads the list.
    QStringList expected {"<GetFirmware>"};
    if (asksBluetoothAddress)
        expected << "<GetBtAddr>";
    QCOMPARE(requests(kOlder), expected);
}

void TestDeviceCommands::retryLimitsReachMessagesOfControllers()
{
    // Nothing answers: the messages the commands made fail after the limited tries.
    AppController::setRetryLimits(20, 2);
    controller->enableBluetooth(true); // 10 s per try without the limit
    // This wait runs the event loop, which the other tests avoid. One failure per device is
    // expected. With 20 ms and 2 tries they come quickly; at the usual 10 s a single try would use
    // up the whole timeout.
    QTRY_COMPARE_WITH_TIMEOUT(controller->getMessagesFailed(), quint64(2), 10000);
    // A message that gave up must also leave the queue.
    QVERIFY(scheduled(kOlder).isEmpty());
    QVERIFY(scheduled(kNewer).isEmpty());
}

ORVANI_TEST_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
