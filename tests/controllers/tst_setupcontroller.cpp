/*
 * Checks which requests the set-up controllers put in a sensor's queue, in what order, and what
 * happens when those requests are answered, missed or dropped. A typical test builds a
 * ControllerRig with its sensors, hands the rig's manager and measurements to a controller, calls
 * one step and compares the queue, as text, with a list. The queues belong to the process-wide
 * MessageLists and not to a controller, so two controllers in one test act on the same ones. A
 * message is first scheduled and then active, and the event loop may move it between the two while
 * a test waits. Answers are played in through QueueProbe; failures come from short retry limits or
 * from a recording being stopped.
 */
#include "ControllerRig.h"

#include "Communication/Messages/GetState.h"
#include "Controller/DeviceCommands.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/SetupControllerVantu.h"
#include "Datalayer/VantuKit.h"
#include "NotificationHub.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace MeasurementTest;
using QueueProbe::feature;
using QueueProbe::requests;
using QueueProbe::scheduled;

namespace {

// The rig registers its sensors under these serials. Controller methods that take a serial as text
// get it in base 16 without a prefix, so the first one is passed as 5e7000000001.
const quint64 kFirst = 0x5E7000000001ULL;
const quint64 kSecond = 0x5E7000000002ULL;

// Builds the text expected for one AddTrack request. The fields are zero-padded hex of fixed width
// with nothing between them: serial 16 digits, track id 4, down-sampling 4, visibility 2,
// configuration 2. Id 272, down-sampling 2, visible, configuration 4 gives 0110, 0002, 01 and 04
// after the serial.
QString addTrack(quint64 serial, int id, int dsf, bool visible, int config)
{
    // Every arg() call fills the lowest-numbered marker still left, so the order of the calls
    // decides the order of the fields.
    return QStringLiteral("<AddTrack> %1%2%3%4%5")
        .arg(serial, 16, 16, QLatin1Char('0'))
        .arg(id, 4, 16, QLatin1Char('0'))
        .arg(dsf, 4, 16, QLatin1Char('0'))
        .arg(visible ? 1 : 0, 2, 16, QLatin1Char('0'))
        .arg(config, 2, 16, QLatin1Char('0'));
}

// Cuts each request at its first space and keeps the part before it, for comparisons where the
// payload differs between sensors or is not known beforehand.
QStringList tokens(const QStringList& requests)
{
    QStringList result;
    for (const QString& request : requests)
        result << request.section(QLatin1Char(' '), 0, 0);
    return result;
}

// Texts of the messages already taken from the queue for sending and not yet finished, read
// without removing them. Together with the scheduled ones they make up what is still open for a
// sensor.
QStringList activeRequests(quint64 serial)
{
    // For a serial without an entry, value() gives a null pointer; that counts as nothing active
    // and yields an empty list.
    QList<Message*>* list = MessageLists::instance()->getActiveMessageList()->value(serial);
    QStringList texts;
    if (list) {
        for (Message* message : *list)
            texts << QueueProbe::requestText(message);
    }
    return texts;
}

using Step = std::function<void(SetupController*)>;

// The commands in force, except that a device's state is asked with a schedule that flushes the
// device's queue first.
class FlushingStateQuery : public DeviceCommands
{
public:
    // Keeps a reference to the commands it wraps, so those have to outlive this object. Apart from
    // the state query, calls are passed straight on to them.
    explicit FlushingStateQuery(const DeviceCommands& inForce)
        : inForce(inForce)
    {
    }
    DeviceManager* deviceManager(DeviceGateway* gateway) const override
    {
        return inForce.deviceManager(gateway);
    }
    QList<quint64> connectedDevices(DeviceGateway* gateway) const override
    {
        return inForce.connectedDevices(gateway);
    }
    void requestDeviceState(AppController& engine, quint64 dev) const override
    {
        // QVERIFY returns from this method alone: if the message is refused, the test is marked as
        // failed but the caller carries on.
        QVERIFY(engine.scheduleMessage(new GetState(dev), true));
    }

private:
    const DeviceCommands& inForce;
};

} // namespace

// Lets a Step travel through a QTest data column, which stores its values as QVariant. The macro
// specialises a Qt template and therefore has to stand outside the unnamed namespace that holds
// the alias.
Q_DECLARE_METATYPE(Step)

class TestSetupController : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    // QtTest finds the tests through these private slots. It runs initTestCase once before the
    // first test and cleanup after every data row, failed ones included; a slot ending in _data
    // fills the table for the test of the same name.
    void initTestCase();
    void cleanup();
    void prepareSwitchesTheSensorsToADefinedStart();
    void trackSteps_data();
    void trackSteps();
    void finishReportsProgressAgainstThePeak();
    void aFailedMessageCancelsItsDeviceOnce();
    void singleDeviceCommands();
    void stops();
    void delayedStateRefresh();
    void theRefreshReadsTheEditionOnce();
    void samplingPlans_data();
    void samplingPlans();
    void featureWords_data();
    void featureWords();
    void generalRecordingSetup_data();
    void generalRecordingSetup();
    void startOnIdle_data();
    void startOnIdle();
    void aFailedSetupDoesNotRecord();
    void aDroppedStateRefreshIsNoSetupFailure_data();
    void aDroppedStateRefreshIsNoSetupFailure();
    void laterStepsEndAfterAFailedOne_data();
    void laterStepsEndAfterAFailedOne();
};

// The refresh interval is set to 0 before a test creates its first controller, so every controller
// here is built with that value.
void TestSetupController::initTestCase()
{
    startControllerSession();
    Helper::getInstance()->setSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"), 0);
}

void TestSetupController::cleanup()
{
    clearControllerSession();
}

// Both sensors must get the same list in the same order: four features on, the others off with the
// track reset among them, and the state queries last, so that they ask for the state after the
// switching.
void TestSetupController::prepareSwitchesTheSensorsToADefinedStart()
{
    ControllerRig rig({kFirst, kSecond});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    setup.prepareForSetup();
    const QStringList expected = QStringList {feature(19, true), feature(11, true), feature(12, true),
        feature(13, true), feature(6, false), feature(24, false), feature(5, false),
        feature(4, false), "<ResetTracks>", feature(2, false), feature(23, false),
        feature(31, false)} + QueueProbe::stateQueries();
    QCOMPARE(requests(kFirst), expected);
    QCOMPARE(requests(kSecond), expected);
}

// A row pairs one controller call with the complete queue it must leave. The axes of a motion
// sensor have consecutive track ids, for example 272 to 274, while the three frequency inputs lie
// 16 apart: 848, 864 and 880.
void TestSetupController::trackSteps_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("accelerometer") << Step([](SetupController* s) { s->addRawAccelTracks(2); })
                                   << QStringList {addTrack(kFirst, 272, 2, true, 4),
                                          addTrack(kFirst, 273, 2, true, 4), addTrack(kFirst, 274, 2, true, 4)};
    QTest::newRow("gyroscope") << Step([](SetupController* s) { s->addRawGyroTracks(0); })
                               << QStringList {addTrack(kFirst, 288, 0, true, 4),
                                      addTrack(kFirst, 289, 0, true, 4), addTrack(kFirst, 290, 0, true, 4)};
    // The down-sampling comes first and the axis second: axis 2 counted from track 288 is track
    // 290, sent with down-sampling 1.
    QTest::newRow("one gyroscope axis") << Step([](SetupController* s) { s->addRawGyroTrack(1, 2); })
                                        << QStringList {addTrack(kFirst, 290, 1, true, 4)};
    // Axes count from 0 to 2. Axis 3 would be track 291, which is no gyroscope track, so nothing
    // may be queued.
    QTest::newRow("no fourth axis") << Step([](SetupController* s) { s->addRawGyroTrack(1, 3); })
                                    << QStringList {};
    QTest::newRow("magnetometer") << Step([](SetupController* s) { s->addRawMagnetoTracks(5); })
                                  << QStringList {addTrack(kFirst, 304, 5, true, 4),
                                         addTrack(kFirst, 305, 5, true, 4), addTrack(kFirst, 306, 5, true, 4)};
    QTest::newRow("pressure") << Step([](SetupController* s) { s->addPressureTracks(100); })
                              << QStringList {addTrack(kFirst, 528, 100, true, 0),
                                     addTrack(kFirst, 529, 100, true, 0), addTrack(kFirst, 530, 100, true, 0)};
    QTest::newRow("frequency inputs: measuring on first")
        << Step([](SetupController* s) { s->addFrequencyTracks(1); })
        << QStringList {feature(8, true), addTrack(kFirst, 848, 1, true, 0),
               addTrack(kFirst, 864, 1, true, 0), addTrack(kFirst, 880, 1, true, 0)};
    // The frequency goes out as four hex digits: 500 is 01f4.
    QTest::newRow("base frequency") << Step([](SetupController* s) { s->setBaseFrequency(500); })
                                    << QStringList {"<SetBaseFreq> 01f4"};
}

// The rig is new for every row, so the comparison covers the whole queue and an extra request
// fails the test as much as a missing one.
void TestSetupController::trackSteps()
{
    QFETCH(Step, step);
    QFETCH(QStringList, expected);
    ControllerRig rig({kFirst});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    step(&setup);
    QCOMPARE(requests(kFirst), expected);
}

// Progress is the answered share of the messages that were open at finishSetup. Two sensors with
// two messages each make a peak of 4; the first sensor's two answers give 2 of 4, or 0.5, and the
// second's bring it to 1.
void TestSetupController::finishReportsProgressAgainstThePeak()
{
    ControllerRig rig({kFirst, kSecond});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConfig);
    setup.setBaseFrequency(100);
    QVERIFY(progress.isEmpty()); // no peak before the first finish
    setup.finishSetup();
    QCOMPARE(requests(kFirst), (QStringList {"<SetBaseFreq> 0064", "<StoreSettings>"}));
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Setup in progress"));
    QCOMPARE(progress.last().at(1).toDouble(), 0.0);

    // Half the queue answered: half done.
    QueueProbe::answerAll(setup, kFirst);
    QCOMPARE(progress.last().at(1).toDouble(), 0.5);
    QueueProbe::answerAll(setup, kSecond);
    QCOMPARE(progress.last().at(1).toDouble(), 1.0);
}

// One silent sensor must cost exactly one setupFailed and its own queue, whoever filled it, while
// the other sensor keeps every message.
void TestSetupController::aFailedMessageCancelsItsDeviceOnce()
{
    ControllerRig rig({kFirst, kSecond});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    AppController other(nullptr, rig.manager.get(), rig.measurements.get());
    other.storeSettings(); // another controller's messages of the failed device go as well
    setup.setLedOnRecord(true);
    setup.finishSetup();
    // Counted before the event loop runs, while all messages of the second sensor are still
    // scheduled.
    const int secondQueued = scheduled(kSecond).size();
    QSignalSpy failed(&setup, &SetupController::setupFailed);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConfig);

    // Only the first sensor stays silent: the first set-up message of it fails after its one
    // try. Its other messages, dropped with it, are that same failure, not further ones.
    AppController::setRetryLimits(kFirst, 20, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    // Several messages of the first sensor were dropped along with the one that failed, yet the
    // signal may come only once.
    QCOMPARE(failed.count(), 1);
    QVERIFY(scheduled(kFirst).isEmpty());
    QVERIFY(activeRequests(kFirst).isEmpty());
    // The other sensor's queue is not the failed one's business.
    QCOMPARE(scheduled(kSecond).size() + activeRequests(kSecond).size(), secondQueued);
    // No more progress against the old peak.
    const int reports = progress.count();
    // Queues a new message for the failed sensor. Measured against the old peak it would show up
    // as a progress report, so the number of reports must stay the same.
    setup.storeSettings(QString::number(kFirst, 16));
    QCOMPARE(progress.count(), reports);
}

// Commands for one sensor name it by hex text. Text that is no hex number, or a number no sensor
// has, must queue nothing, which the exact list for the first sensor confirms.
void TestSetupController::singleDeviceCommands()
{
    ControllerRig rig({kFirst, kSecond});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    const QString first = QString::number(kFirst, 16);
    setup.setTimedIdentifyDevice(first);
    setup.setIdentifyDevice(first, true);
    // The colour is sent as eight hex digits with its leading zeros kept: 00a1b2c3.
    setup.setDeviceColor(first, 0x00A1B2C3);
    setup.setDeviceColor(QStringLiteral("zz"), 0xFF); // no serial
    setup.setDeviceColor(QStringLiteral("abc"), 0xFF); // no such device
    setup.setBluetoothEnabled(first, false);
    QCOMPARE(requests(kFirst), QStringList({feature(0, true), feature(15, true),
                                   "<SetDeviceColor> 00a1b2c3", feature(19, false), "<StoreSettings>"})
            + QueueProbe::stateQueries());

    // The second sensor's list holds only its own two steps' worth of requests, so none of the
    // calls above may have reached it.
    setup.deleteMeasurementsOnDevice(QString::number(kSecond, 16));
    QCOMPARE(requests(kSecond), QStringList {"<DelMeas>"} + QueueProbe::stateQueries());
    rig.manager->setDeviceOnline(kSecond, false);
    setup.deleteMeasurementsOnDevice(QString::number(kSecond, 16)); // offline: nothing
    QVERIFY(scheduled(kSecond).isEmpty());

    // With every bit set on input, the result is the mask itself: 0x80002 is bit 19 and bit 1.
    QCOMPARE(SetupController::ExtractImmutableFeatureFlags(0xFFFFFFFFFFFFFFFFULL), quint64(0x80002));
}

// Three ways to stop choose their sensors differently. Stopping all recording devices goes by the
// running state, stopMERELDevice refuses an idle, zero or offline serial, and stopRecording goes
// by the measurement's list and reaches a sensor that is idle as well.
void TestSetupController::stops()
{
    const quint64 offline = 0x5E70000000FFULL;
    ControllerRig rig({kFirst, kSecond});
    // Adding a serial to the manager makes the sensor known but does not bring it online, which is
    // the case the refusals below need.
    rig.manager->addDeviceBySerial(offline, QString());
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    rig.manager->updateDeviceState(kFirst, OrvaniteDevice::STATE_RUNNING);
    rig.manager->updateDeviceState(kSecond, OrvaniteDevice::STATE_IDLE);

    // The running sensor gets feature 16 switched off ahead of 6 and 4; the idle one gets nothing.
    setup.stopAllRecordingDevices();
    QCOMPARE(requests(kFirst), (QStringList {feature(16, false), feature(6, false), feature(4, false)}));
    QVERIFY(scheduled(kSecond).isEmpty());

    QVERIFY(!setup.stopMERELDevice(kSecond)); // idle
    QVERIFY(!setup.stopMERELDevice(0));
    QVERIFY(!setup.stopMERELDevice(offline));
    QVERIFY(scheduled(kSecond).isEmpty());

    Measurement measurement(nullptr, 0x5707);
    measurement.addDeviceToMeasurement(kSecond);
    measurement.addDeviceToMeasurement(offline);
    setup.stopRecording(&measurement);
    // The second sensor is still idle here and gets its stop because the measurement lists it.
    // Feature 16 is not part of this stop.
    QCOMPARE(requests(kSecond), (QStringList {feature(6, false), feature(4, false)}));
}

void TestSetupController::delayedStateRefresh()
{
    ControllerRig rig({kFirst});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    setup.setStateRefreshEnabled(true);
    setup.setStateRefreshEnabled(true); // a second connection would double the queries
    // The call only starts a delay. The queries are queued later from the event loop, through the
    // connection that setStateRefreshEnabled made.
    setup.requestAllDeviceState(50);
    // The send pass may have taken the head already.
    QTRY_COMPARE_WITH_TIMEOUT(scheduled(kFirst).size() + activeRequests(kFirst).size(), 5, 10000);
    // Empties the queue so that the check at the end sees only what the second request adds.
    setup.clearMessageLists(kFirst);

    // Without the refresh connection the delayed tick asks nothing.
    setup.setStateRefreshEnabled(false);
    setup.requestAllDeviceState(20);
    // That nothing happens cannot be waited for as a condition, so the event loop runs for a fixed
    // time, long enough for the delayed tick to have passed.
    QTest::qWait(200);
    QVERIFY(scheduled(kFirst).isEmpty());
}

void TestSetupController::theRefreshReadsTheEditionOnce()
{
    // The football edition's refresh asks every sensor for its radio configuration as well. The
    // edition does not change while the program runs: the refresh takes it as read once, not
    // from the settings file for every sensor, so with the file away for a moment every sensor
    // is still asked what the edition wants.
    Session::setEdition(OrvaniHelper::GORAL);
    // The edition is set before the controller exists, so its refresh works with that edition from
    // the start.
    ControllerRig rig({kFirst, kSecond});
    for (quint64 serial : {kFirst, kSecond})
        rig.manager->updateDeviceFirmware(serial, QStringLiteral("190513120000G5KQ"));
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    setup.requestAllDeviceState();
    // The first sensor's answer serves as the pattern for both. Only the leading words are
    // compared, so texts that carry a serial do not matter.
    const QStringList expected = tokens(requests(kFirst));
    QCOMPARE(expected.mid(expected.size() - 2), (QStringList {"<GetDecaEUI>", "<GetDecaNID>"}));
    // Without this the second refresh would add to the queries of the first, and the lists
    // compared below would hold both.
    for (quint64 serial : {kFirst, kSecond})
        setup.clearMessageLists(serial);

    const QString file = Helper::getInstance()->settingsFileName();
    const QString away = file + QStringLiteral(".away");
    QVERIFY(QFile::rename(file, away));
    // Puts the settings file back on every way out, including the early return of a failed
    // QCOMPARE, so later tests find it again. It is created only after the rename has succeeded.
    const auto back = qScopeGuard([&] { QFile::rename(away, file); });
    setup.requestAllDeviceState();
    for (quint64 serial : {kFirst, kSecond})
        QCOMPARE(tokens(requests(serial)), expected);
}

// The base never falls below 20 Hz; slower rates are reached by a whole divisor, rounded down: 7
// Hz gives 20 / 7 = 2, so 10 Hz in fact. The magnetometer is held to 100 Hz at most: 250 Hz with a
// divisor of 3 is about 83 Hz, 150 Hz with 2 is 75 Hz, and up to 100 Hz the divisor is 0.
// Quaternions fix the base at 200 Hz whatever rate is asked for.
void TestSetupController::samplingPlans_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<bool>("quaternions");
    QTest::addColumn<bool>("nineAxes");
    QTest::addColumn<bool>("highSensitivity");
    QTest::addColumn<QList<int>>("plan"); // base, motion down-sampling, magnetometer, configuration
    QTest::newRow("1000 Hz") << 1000 << false << false << false << QList<int> {1000, 0, 10, 4};
    // High sensitivity changes only the configuration, and by rate: 4 becomes 1 here, while at 200
    // Hz 2 becomes 0.
    QTest::newRow("1000 Hz, high sensitivity") << 1000 << false << false << true << QList<int> {1000, 0, 10, 1};
    QTest::newRow("250 Hz") << 250 << false << false << false << QList<int> {250, 0, 3, 4};
    QTest::newRow("200 Hz") << 200 << false << false << false << QList<int> {200, 0, 2, 2};
    QTest::newRow("200 Hz, high sensitivity") << 200 << false << false << true << QList<int> {200, 0, 2, 0};
    QTest::newRow("150 Hz") << 150 << false << false << false << QList<int> {150, 0, 2, 2};
    QTest::newRow("100 Hz") << 100 << false << false << false << QList<int> {100, 0, 0, 2};
    QTest::newRow("20 Hz") << 20 << false << false << false << QList<int> {20, 0, 0, 2};
    QTest::newRow("19 Hz") << 19 << false << false << false << QList<int> {20, 1, 0, 2};
    QTest::newRow("7 Hz") << 7 << false << false << false << QList<int> {20, 2, 0, 2};
    QTest::newRow("1 Hz") << 1 << false << false << true << QList<int> {20, 20, 0, 0};
    QTest::newRow("6-axis quaternions") << 50 << true << false << false << QList<int> {200, 0, 0, 3};
    QTest::newRow("9-axis quaternions") << 50 << true << true << false << QList<int> {200, 0, 0, 5};
}

void TestSetupController::samplingPlans()
{
    QFETCH(int, frequency);
    QFETCH(bool, quaternions);
    QFETCH(bool, nineAxes);
    QFETCH(bool, highSensitivity);
    QFETCH(QList<int>, plan);
    const auto p = SetupControllerVantu::planFor(quint16(frequency), quaternions, nineAxes, highSensitivity);
    // The extra parentheses are needed: the preprocessor does not treat braces as a group and
    // would split the list at its commas into further macro arguments.
    QCOMPARE((QList<int> {p.baseFrequency, p.motionDownSampling, p.magnetometerDownSampling, p.configIndex}),
        plan);
}

void TestSetupController::featureWords_data()
{
    QTest::addColumn<quint64>("current");
    QTest::addColumn<bool>("ledsDisabled");
    QTest::addColumn<bool>("doSync");
    QTest::addColumn<quint64>("word");
    // Starting from all 32 bits shows what is taken over: bits 1 and 19, the same two that
    // ExtractImmutableFeatureFlags keeps. Bits 29 and 30 are set by the choice of flags, and the
    // rest is cleared.
    QTest::newRow("dark and synchronised, from all bits") << quint64(0xFFFFFFFF) << true << true
                                                          << quint64((1u << 1) | (1u << 19) | (1u << 29) | (1u << 30));
    // From an empty word, 0x40007800 is what the function adds by itself: bit 30 and bits 11 to
    // 14.
    QTest::newRow("LEDs on, from nothing") << quint64(0) << false << false << quint64(0x40007800);
}

// featureWord is static and works on its arguments alone, so no rig or queue is needed.
void TestSetupController::featureWords()
{
    QFETCH(quint64, current);
    QFETCH(bool, ledsDisabled);
    QFETCH(bool, doSync);
    QFETCH(quint64, word);
    QCOMPARE(SetupControllerVantu::featureWord(current, ledsDisabled, doSync), word);
}

void TestSetupController::generalRecordingSetup_data()
{
    // Flags: accel, gyro, mag, 6-axis, 9-axis, pressure, temperature.
    QTest::addColumn<QList<bool>>("flags");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<QStringList>("tracks"); // what the sensor is told, in order
    QTest::addColumn<QList<int>>("hostTracks"); // what the measurement gets
    // 1000 Hz needs the magnetometer divisor 10 to stay at 100 Hz, and configuration 4 is the one
    // planFor gives for this rate.
    QTest::newRow("magnetometer only at 1000 Hz")
        << QList<bool> {false, false, true, false, false, false, false} << 1000
        << QStringList {addTrack(kFirst, 304, 10, true, 4), addTrack(kFirst, 305, 10, true, 4),
               addTrack(kFirst, 306, 10, true, 4)}
        << QList<int> {304, 305, 306};
    // The divisor equals the frequency, 50 / 50 = 1 value a second. Only tracks 528 and 530 are
    // sent here, without the 529 that addPressureTracks also adds.
    QTest::newRow("pressure at 50 Hz: one value a second")
        << QList<bool> {false, false, false, false, false, true, false} << 50
        << QStringList {addTrack(kFirst, 528, 50, true, 0), addTrack(kFirst, 530, 50, true, 0)}
        << QList<int> {528, 530};
    // The sensor is told ten tracks, nine of them with visibility 0. Only the visible track 321
    // may turn up in the measurement on the host.
    QTest::newRow("9-axis quaternions alone: raw axes sent, not created")
        << QList<bool> {false, false, false, false, true, false, false} << 200
        << QStringList {addTrack(kFirst, 272, 0, false, 5), addTrack(kFirst, 273, 0, false, 5),
               addTrack(kFirst, 274, 0, false, 5), addTrack(kFirst, 288, 0, false, 5),
               addTrack(kFirst, 289, 0, false, 5), addTrack(kFirst, 290, 0, false, 5),
               addTrack(kFirst, 304, 0, false, 5), addTrack(kFirst, 305, 0, false, 5),
               addTrack(kFirst, 306, 0, false, 5), addTrack(kFirst, 321, 0, true, 5)}
        << QList<int> {321};
}

// Runs the whole set-up for two sensors and checks both sides of it: the requests in the sensor's
// queue, and the tracks, type, rate, serials and kit that the measurement holds afterwards.
void TestSetupController::generalRecordingSetup()
{
    QFETCH(QList<bool>, flags);
    QFETCH(int, frequency);
    QFETCH(QStringList, tracks);
    QFETCH(QList<int>, hostTracks);
    ControllerRig rig({kFirst, kSecond});
    // Gives the first sensor bit 19 beforehand; the feature word expected below must carry it over
    // together with the bits the set-up adds.
    rig.manager->updateDeviceFeatures(kFirst, 0x80000);
    SetupControllerVantu setup(nullptr, rig.manager.get(), rig.measurements.get());
    Measurement measurement(nullptr, 0xabc);

    const QString kitId = setup.setupVantu(&measurement, flags[0], flags[1], flags[2], flags[3],
        flags[4], flags[5], flags[6], false, true, false, false, ushort(frequency));
    // The base frequency is taken from planFor itself, whose figures samplingPlans pins down
    // separately.
    const SetupControllerVantu::SamplingPlan plan = SetupControllerVantu::planFor(
        quint16(frequency), flags[3] || flags[4], flags[4], false);
    const QStringList expected = QStringList {QStringLiteral("<SetFeatures> %1")
                                                  .arg(quint64(0x80000 | 0x40007800), 16, 16, QLatin1Char('0')),
                                     "<ResetTracks>", "<DelMeas>",
                                     QStringLiteral("<SetBaseFreq> %1").arg(plan.baseFrequency, 4, 16, QLatin1Char('0'))}
        + tracks + QStringList {QStringLiteral("<SetMeasID> %1").arg(0xabc, 16, 16, QLatin1Char('0')), "<SetTime>"};
    const QStringList sent = requests(kFirst);
    // The last request is left out on both sides because the expected list has only its leading
    // word; the next check covers that word.
    QCOMPARE(sent.mid(0, sent.size() - 1), expected.mid(0, expected.size() - 1));
    QCOMPARE(tokens(sent).last(), QStringLiteral("<SetTime>"));
    // Only the number is compared for the second sensor: its AddTrack texts carry another serial,
    // and it was not given bit 19.
    QCOMPARE(scheduled(kSecond).size(), expected.size());

    for (int id : hostTracks)
        QVERIFY2(measurement.getDeviceTrack(kFirst, Track::TrackIDs(id)), qPrintable(QString::number(id)));
    // The count rules out extra tracks, such as the nine hidden ones of the quaternion row.
    QCOMPARE(measurement.getTrackList(kFirst)->numberOfTracks(), quint16(hostTracks.size()));
    QCOMPARE(measurement.getMeasurementType(), 0);
    QCOMPARE(measurement.getSamplingRate(), quint16(frequency));
    QCOMPARE(measurement.getDeviceSerialsInMeasurement(), (QList<quint64> {kFirst, kSecond}));

    // The kit of the set-up devices is stored with the measurement.
    auto* kit = qobject_cast<VantuKit*>(measurement.getKit(kitId.toULongLong(nullptr, 16)));
    // The cast gives null when the id finds no kit or one of another type; the check stops the
    // test before the pointer is used.
    QVERIFY(kit);
    QCOMPARE(kit->getDevices().size(), 2);
}

void TestSetupController::startOnIdle_data()
{
    QTest::addColumn<int>("durationS");
    QTest::newRow("immediate: start and stop equal") << 0;
    QTest::newRow("timed") << 60;
}

// setupVantu only prepares the start; the recording begins when the queues run empty. Whether it
// starts at once or by the clock depends on the measurement's start and stop times being equal or
// not.
void TestSetupController::startOnIdle()
{
    QFETCH(int, durationS);
    ControllerRig rig({kFirst});
    SetupControllerVantu setup(nullptr, rig.manager.get(), rig.measurements.get());
    Measurement measurement(nullptr, 0xabd);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
    measurement.setStartTime(start);
    measurement.setStopTime(start.addSecs(durationS));
    setup.setupVantu(&measurement, true, false, false, false, false, false, false, false, false,
        false, false, 100);
    // The set-up goes through: its last answer leaves the queues idle.
    QueueProbe::answerAll(setup, kFirst);
    if (durationS == 0) {
        // The immediate start is already active at this point, ahead of the settings and state
        // queries that still wait behind it.
        QCOMPARE(activeRequests(kFirst), QStringList {feature(6, true)});
        QCOMPARE(requests(kFirst), QStringList {"<StoreSettings>"} + QueueProbe::stateQueries());
    } else {
        QVERIFY(activeRequests(kFirst).isEmpty());
        // Times are sent as hex seconds since the epoch: 1700000000 is 6553f100, and 60 seconds
        // later is 6553f13c. The end goes out before the start.
        QCOMPARE(requests(kFirst), QStringList({feature(16, true), "<SetRecEnd> 6553f13c",
                                       "<SetRecStart> 6553f100", "<StoreSettings>"})
                + QueueProbe::stateQueries());
    }
    // Started once: a later idle starts nothing more.
    QueueProbe::answerAll(setup, kFirst);
    QVERIFY(scheduled(kFirst).isEmpty());
    QVERIFY(activeRequests(kFirst).isEmpty());
}

void TestSetupController::aFailedSetupDoesNotRecord()
{
    ControllerRig rig({kFirst});
    SetupControllerVantu setup(nullptr, rig.manager.get(), rig.measurements.get());
    Measurement measurement(nullptr, 0xabe);
    QSignalSpy failed(&setup, &SetupController::setupFailed);
    setup.setupVantu(&measurement, true, false, false, false, false, false, false, false, false,
        false, false, 100);
    AppController::setRetryLimits(20, 1); // nothing answers
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    // The failure signal may arrive while a message is still active, so the queue has to settle
    // before the next step can prove anything.
    QTRY_VERIFY_WITH_TIMEOUT(activeRequests(kFirst).isEmpty(), 10000);

    // Raises by hand the signal that would normally trigger the start. After a failed set-up
    // nothing may be waiting for it, so no request appears.
    emit setup.queuesIdle();
    QVERIFY(activeRequests(kFirst).isEmpty());
    QVERIFY(scheduled(kFirst).isEmpty());
}

// Queries asked on their own (the state refresh, the first queries of a sensor that comes
// online, a screen's) are none of a set-up: a stop of the recording that drops them, or a device
// that misses them, leaves a start waiting for idle queues in place; a query missed is reported
// as the device's.
void TestSetupController::aDroppedStateRefreshIsNoSetupFailure_data()
{
    QTest::addColumn<Step>("ask");
    QTest::addColumn<bool>("stopDrops");
    const Step refresh([](SetupController* setup) { setup->requestAllDeviceState(); });
    QTest::newRow("dropped by a stop of the recording") << refresh << true;
    QTest::newRow("unanswered after its last try") << refresh << false;
    QTest::newRow("first queries of a sensor, unanswered")
        << Step([](SetupController* setup) { setup->queryInitialState(kFirst); }) << false;
    QTest::newRow("state of a measurement's sensors, unanswered")
        << Step([](SetupController* setup) {
               // Only names the sensor to be asked. It is not the measurement being set up, and it
               // is gone once the lambda returns.
               Measurement asked(nullptr, 0xac1);
               asked.addDeviceToMeasurement(kFirst);
               setup->requestDevicesState(&asked);
           })
        << false;
    QTest::newRow("a screen's state query, dropped by a stop")
        << Step([](SetupController* setup) {
               setup->requestDeviceStateQml(QString::number(kFirst, 16));
           })
        << true;
    // The second refresh's flush drops the first query; the second is the one on its way.
    QTest::newRow("refreshes queued with flush, dropped by a stop")
        << Step([](SetupController* setup) {
               FlushingStateQuery flushing(DeviceCommands::current());
               // install() returns the commands that were in force. They are put back before the
               // lambda ends, because the replacement lives on its stack.
               const DeviceCommands* inForce = DeviceCommands::install(&flushing);
               setup->requestAllDeviceState();
               setup->requestAllDeviceState();
               DeviceCommands::install(inForce);
           })
        << true;
}

// A set-up whose own messages are all answered waits for the queries asked afterwards. Whichever
// way those end, setupFailed must stay silent and the start must still go out, visible as feature
// 6 switched on.
void TestSetupController::aDroppedStateRefreshIsNoSetupFailure()
{
    QFETCH(Step, ask);
    QFETCH(bool, stopDrops);
    ControllerRig rig({kFirst});
    SetupControllerVantu setup(nullptr, rig.manager.get(), rig.measurements.get());
    RecordController record(nullptr, rig.manager.get(), nullptr);
    Measurement measurement(nullptr, 0xac0);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
    measurement.setStartTime(start);
    // Equal start and stop times choose the immediate start.
    measurement.setStopTime(start);
    QSignalSpy failed(&setup, &SetupController::setupFailed);
    QSignalSpy missed(&setup, &SetupController::deviceQueryFailed);
    setup.setupVantu(&measurement, true, false, false, false, false, false, false, false, false,
        false, false, 100);
    // The set-up's messages are answered while the queries wait: the start waits for them.
    QueueProbe::answerQueued(kFirst, scheduled(kFirst).size());

    ask(&setup);
    if (stopDrops) {
        // Waits until a query has really been sent, so that the stop drops one that is under way
        // and not just a scheduled one.
        QTRY_VERIFY_WITH_TIMEOUT(!activeRequests(kFirst).isEmpty(), 10000);
        record.stopRecording();
        // Leaves time for a failure that is reported late, through the event loop, before the
        // count is taken.
        QTest::qWait(100);
        QCOMPARE(failed.count(), 0);
        QueueProbe::answerAll(setup, kFirst); // the stop answered
        // The start may be sent already or still be scheduled, so both lists are searched.
        QVERIFY((activeRequests(kFirst) + requests(kFirst)).contains(feature(6, true)));
    } else {
        // Nothing answers: once the last query has failed the queues are idle, and the start
        // leaves on its own.
        AppController::setRetryLimits(300, 1);
        // The queries have to run out of tries before the queues are idle, hence the longer limit
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(activeRequests(kFirst).contains(feature(6, true)), 30000);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!missed.isEmpty());
        // The signal's first argument is the serial of the sensor that did not answer.
        QCOMPARE(missed.first().first().toULongLong(), kFirst);
        AppController::setRetryLimits(0, 0);
    }
}

// Each row brings about one failed set-up in another way; the test itself waits for the signal.
void TestSetupController::laterStepsEndAfterAFailedOne_data()
{
    QTest::addColumn<Step>("failure");
    // The last set-up message is on its way when a recording stops: the stop drops the
    // device's queue, and with it the set-up.
    QTest::newRow("set-up message dropped by a stop of the recording")
        << Step([](SetupController* setup) {
               setup->finishSetup();
               QTRY_VERIFY_WITH_TIMEOUT(!activeRequests(kFirst).isEmpty(), 10000);
               RecordController record(nullptr, setup->deviceManager(), nullptr);
               record.stopRecording();
           });
    // The same stop drops set-up messages that were never sent: as much a failed set-up.
    QTest::newRow("set-up messages dropped unsent by a stop of the recording")
        << Step([](SetupController* setup) {
               // No event loop runs between finishSetup and the stop, so the messages are dropped
               // while still scheduled.
               setup->finishSetup();
               RecordController record(nullptr, setup->deviceManager(), nullptr);
               record.stopRecording();
           });
    // The state refresh is on its way while the set-up's last step waits for its answers.
    QTest::newRow("state refresh dropped during a set-up step")
        << Step([](SetupController* setup) {
               setup->requestAllDeviceState();
               setup->finishSetup(); // its message waits behind the refresh
               // What becomes active first is a state query. The set-up's message is still
               // scheduled when the stop drops the queue.
               QTRY_VERIFY_WITH_TIMEOUT(!activeRequests(kFirst).isEmpty(), 10000);
               RecordController record(nullptr, setup->deviceManager(), nullptr);
               record.stopRecording();
           });
    QTest::newRow("set-up message unanswered after its last try")
        << Step([](SetupController* setup) {
               setup->finishSetup();
               AppController::setRetryLimits(20, 1);
           });
}

// A failed set-up step drops only the start it would have led to: every later step still ends
// with setupDone once the queues are idle.
void TestSetupController::laterStepsEndAfterAFailedOne()
{
    QFETCH(Step, failure);
    ControllerRig rig({kFirst});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    QSignalSpy failed(&setup, &SetupController::setupFailed);
    QSignalSpy done(&setup, &SetupController::setupDone);
    failure(&setup);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    // One of the rows leaves a limit of a single try behind. It is replaced so that the second
    // set-up does not run under it, and the queue is emptied of what the failed one left.
    AppController::setRetryLimits(0, 0);
    setup.clearMessageLists(kFirst);
    // Only the failure count starts afresh. The setupDone spy is kept as it is, so the count of 1
    // at the end also shows that the failed set-up never reported itself done.
    failed.clear();

    setup.prepareForSetup();
    setup.addRawGyroTracks(0);
    setup.finishSetup();
    QueueProbe::answerAll(setup, kFirst); // every message answered: the queues are idle
    QCOMPARE(done.count(), 1);
    QCOMPARE(failed.count(), 0);
}

// The moc file is included after the class because a Q_OBJECT class defined in a source file, with
// no header of its own, needs its generated code in the same translation unit.
ORVANI_TEST_MAIN(TestSetupController)
#include "tst_setupcontroller.moc"
