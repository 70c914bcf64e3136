// The activity-monitoring set-up: what it queues for each sensor of a person's kit, which kits it
// sets up, when the sensors are armed, what a failed set-up leaves behind, and the stops.

#include "ControllerRig.h"

#include "Controller/SetupControllerMerel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "NotificationHub.h"
#include "OrvaniFactory.h"

#include <QDateTime>
#include <QSignalSpy>

using namespace MeasurementTest;
using QueueProbe::feature;
using QueueProbe::requests;
using QueueProbe::scheduled;

namespace {

// A kit pairs a hip and a backpack sensor: the first two serials belong to kit 0x51 and the last
// two to kit 0x52. No two are alike, so a request that lands in the wrong queue shows up.
const quint64 kHip = 0x3E1000000021ULL;
const quint64 kBackpack = 0x3E1000000022ULL;
const quint64 kHip2 = 0x3E1000000031ULL;
const quint64 kBackpack2 = 0x3E1000000032ULL;
// The recording window is one hour, 3600 seconds, and fixed, so the expected start commands are
// constant: kStart is 713fb300 in hex and kStop is 713fc110.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1900000000);
const QDateTime kStop = QDateTime::fromSecsSinceEpoch(1900003600);

// Gives lower-case digits padded with zeros on the left. The digit count is a minimum:
// rightJustified does not cut a longer value, so a value that is too large makes the expected text
// longer instead of wrapping.
QString hex(quint64 value, int digits)
{
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0'));
}

// Builds the expected text from fixed-width fields: 16 digits of serial, 4 of track id, 4 of dsf,
// 2 for visible and 2 for config. For kHip, 0x611, 0, true, 0 the result is "<AddTrack>
// 00003e1000000021" followed by 0611, 0000, 01 and 00, without separators.
QString addTrack(quint64 serial, int id, int dsf, bool visible, int config)
{
    return QStringLiteral("<AddTrack> ") + hex(serial, 16) + hex(id, 4) + hex(dsf, 4)
        + hex(visible ? 1 : 0, 2) + hex(config, 2);
}

// The requests of a device with the clock setting's time taken out (it is the time of the call).
QStringList requestsWithoutTime(quint64 serial)
{
    // Works on a copy of the texts, so the queue keeps its real time and deviceCommands can still
    // check that value on its own.
    QStringList texts = requests(serial);
    for (QString& text : texts) {
        if (text.startsWith(QLatin1String("<SetTime> ")))
            text = QStringLiteral("<SetTime>");
    }
    return texts;
}

// A serial of 0 becomes an empty attribute rather than the text "0". The kit state is not set
// here; a kit left as it is counts as configured, which the tests for refused and failed set-ups
// rely on. Tests that need another state set it on the returned kit.
MerelKit person(quint64 id, quint64 hip, quint64 backpack, const QString& belt = QString(),
    const QString& beltType = QString())
{
    MerelKit kit(id);
    kit.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Person %1").arg(id));
    kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, hip ? QString::number(hip, 16) : QString());
    kit.setKitAttribute(
        MerelKit::ATTR_BACKPACK_SERIAL, backpack ? QString::number(backpack, 16) : QString());
    kit.setKitAttribute(MerelKit::ATTR_HR_ADDRESS, belt);
    kit.setKitAttribute(MerelKit::ATTR_HR_TYPE, beltType);
    return kit;
}

// A measurement of the persons' kits, copied in as the screens do it.
Measurement* monitoring(ControllerRig& rig, QList<MerelKit*> kits)
{
    // The measurement gets its type, its place in the host list and its time window before the
    // kits go in. The window must be the one timedStart expects, as the start commands are
    // compared with it digit by digit.
    Measurement* m = rig.measurements->generateMeasurementOnHost();
    m->setMeasurementType(OrvaniHelper::MEREL);
    rig.measurements->addMeasurementOnHostToList(m);
    m->setStartTime(kStart);
    m->setStopTime(kStop);
    // States have to be set on a kit before it is passed in. Afterwards the tests look at the
    // measurement's own kit through stateOf, not at the local object.
    for (MerelKit* kit : kits)
        m->copyKitToMeasurement(kit);
    return m;
}

// The kit must be in the measurement, as the result of getKit is used without a null check.
int stateOf(Measurement* m, quint64 kitId)
{
    return m->getKit(kitId)->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt();
}

// The requests that arm a sensor, in the order they are queued: feature 16 on, the end of the
// window, its start, then the storing of the settings. With the fixed window the middle two are
// "<SetRecEnd> 713fc110" and "<SetRecStart> 713fb300".
QStringList timedStart(quint64 serial)
{
    // The list is the same for all sensors; the window belongs to the measurement, not to the
    // device.
    Q_UNUSED(serial)
    return {feature(16, true),
        QStringLiteral("<SetRecEnd> ") + hex(quint64(kStop.toSecsSinceEpoch()), 8),
        QStringLiteral("<SetRecStart> ") + hex(quint64(kStart.toSecsSinceEpoch()), 8),
        QStringLiteral("<StoreSettings>")};
}

} // namespace

// Qt Test runs the private slots as tests, once per row where a function of the same name ending
// in _data exists. The tests never talk to a sensor: they call the controller, read what it queued
// per serial through QueueProbe, and play the answers or the silence themselves. Each test builds
// its own rig and sets the edition first, so none depends on what an earlier one left.
class TestMerelSetup : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void editionFactory_data();
    void editionFactory();
    void deviceCommands_data();
    void deviceCommands();
    void onlyConfiguredOnlineKits();
    void armedOnceEveryKitIsConfigured();
    void failedSetupArmsNothing_data();
    void failedSetupArmsNothing();
    void stops();
    void deleteSelectedKits();
};

void TestMerelSetup::initTestCase()
{
    // This runs once before the first test, so the settings below are in place before a
    // SetupControllerMerel is built.
    startControllerSession();
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"), 0);
    // The long-run belt timing comes from the settings, read when the controller is built.
    helper->setSetting(QStringLiteral("MEREL/BtleWaitInBurst"), 61);
    // The four values differ so that a swapped byte is noticed. In hex 61, 3, 121 and 22 are 3d,
    // 03, 79 and 16, which gives the "<SetHrTimes> 3d037916" expected in the long belt run row.
    helper->setSetting(QStringLiteral("MEREL/BtleBurstTries"), 3);
    helper->setSetting(QStringLiteral("MEREL/BtleWaitBetweenBursts"), 121);
    helper->setSetting(QStringLiteral("MEREL/BtleTimeoutAfter"), 22);
}

void TestMerelSetup::cleanup()
{
    // Qt Test calls this after each data row too, not just after each test function, so rows
    // cannot pass state on to one another.
    clearControllerSession();
}

// The GORAL row expects the base class itself: that edition has no set-up controller of its own.
void TestMerelSetup::editionFactory_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("controllerClass");
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU) << QStringLiteral("SetupControllerVantu");
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL) << QStringLiteral("SetupControllerMerel");
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO) << QStringLiteral("SetupControllerRilko");
    QTest::newRow("GORAL") << int(OrvaniHelper::GORAL) << QStringLiteral("SetupController");
}

void TestMerelSetup::editionFactory()
{
    QFETCH(int, edition);
    QFETCH(QString, controllerClass);
    // The factory call takes no edition argument, so the session's edition is all that differs
    // between the rows and has to be set before the call.
    Session::setEdition(edition);
    ControllerRig rig({});
    // The pointer owns the controller and is declared after the rig, so the controller is
    // destroyed before the managers it was given.
    std::unique_ptr<SetupController> setup(
        OrvaniFactory::getSetupController(rig.manager.get(), rig.measurements.get()));
    // The meta object names the real class behind the base pointer. This works only for classes
    // with their own Q_OBJECT; a subclass without it would report the name of its base.
    QCOMPARE(QString::fromLatin1(setup->metaObject()->className()), controllerClass);
}

void TestMerelSetup::deviceCommands_data()
{
    QTest::addColumn<bool>("leds");
    QTest::addColumn<bool>("wipe");
    QTest::addColumn<bool>("longRun");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("pressure");
    QTest::addColumn<QString>("belt");
    QTest::addColumn<QString>("beltType");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QStringList>("hipBelt"); // the belt's commands and tracks, "" for none

    // The belt is recorded by the hip sensor alone, so these tracks carry kHip's serial. In the
    // expected lists 0x610 comes before 0x611, and the order counts.
    const QString rr = addTrack(kHip, 0x611, 0, true, 0);
    const QString hr = addTrack(kHip, 0x610, 0, true, 0);
    // The address takes 12 digits and the belt type 4: C0FFEE123456 with type t2 becomes
    // c0ffee123456 followed by 0002, in lower case.
    const QString address = QStringLiteral("<SetBtleAddr> c0ffee1234560002");
    QTest::newRow("lights, short belt run, RR firmware")
        << true << false << false << false << false << "C0FFEE123456"
        << "t2"
        << "190513120000V4KQ"
        << QStringList {address, QStringLiteral("<SetHrTimes> 0a050314"), hr, rr};
    // Only this row has longRun set, so only here do the times come from the settings; the other
    // belt rows expect the fixed 0a050314, which is 10, 5, 3 and 20.
    QTest::newRow("no lights, long belt run, wipe")
        << false << true << true << false << false << "C0FFEE123456"
        << "t2"
        << "190513120000V4KQ"
        << QStringList {address, QStringLiteral("<SetHrTimes> 3d037916"), hr, rr};
    // The firmware stamp must be later than 180926000000 for track 0x611 to be added; an equal
    // stamp does not count. The next row, one higher at 180926000001, gets the track.
    QTest::newRow("firmware of the threshold day: no RR")
        << true << false << false << false << false << "C0FFEE123456"
        << "t2"
        << "180926000000V4KQ" << QStringList {address, QStringLiteral("<SetHrTimes> 0a050314"), hr};
    // A short address is padded on the left to 12 digits, so ABC12 becomes 0000000abc12, and type
    // t3 adds 0003.
    QTest::newRow("short address, type 3")
        << true << false << false << false << false << "ABC12"
        << "t3"
        << "180926000001V4KQ"
        << QStringList {QStringLiteral("<SetBtleAddr> 0000000abc120003"),
               QStringLiteral("<SetHrTimes> 0a050314"), hr, rr};
    // An empty type turns into 0000, while the address, the times and both tracks are still sent.
    QTest::newRow("belt of unknown type keeps its address")
        << true << false << false << false << false << "C0FFEE123456"
        << ""
        << "190513120000V4KQ"
        << QStringList {QStringLiteral("<SetBtleAddr> c0ffee1234560000"),
               QStringLiteral("<SetHrTimes> 0a050314"), hr, rr};
    // Without a belt address the hip gets no address, no times and no belt tracks, so the expected
    // list is empty.
    QTest::newRow("raw and pressure, no belt") << true << false << false << true << true << ""
                                               << ""
                                               << "190513120000V4KQ" << QStringList();
}

void TestMerelSetup::deviceCommands()
{
    QFETCH(bool, leds);
    QFETCH(bool, wipe);
    QFETCH(bool, longRun);
    QFETCH(bool, raw);
    QFETCH(bool, pressure);
    QFETCH(QString, belt);
    QFETCH(QString, beltType);
    QFETCH(QString, firmware);
    QFETCH(QStringList, hipBelt);
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig({kHip, kBackpack});
    // The firmware has to be known before the set-up, which decides on track 0x611 while it
    // queues. Only the hip needs it, as only the hip gets belt tracks.
    rig.manager->updateDeviceFirmware(kHip, firmware);
    SetupControllerMerel setup(nullptr, rig.manager.get(), rig.measurements.get());
    MerelKit kit = person(0x51, kHip, kBackpack, belt, beltType);
    Measurement* m = monitoring(rig, {&kit});
    // The spy must exist before the set-up starts, as it records only what is emitted after its
    // creation.
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConfig);

    setup.setupMEREL(m, wipe, longRun, leds, raw, pressure);

    // Builds the full list expected for one sensor. Both sensors get the same requests apart from
    // the colour, the serial in the tracks and the extra part, which sits between the fixed tracks
    // and the inactivity value. The lists are compared whole, so a missing, added or moved request
    // fails the test.
    const auto common = [&](quint64 serial, quint32 colour, const QStringList& extra) {
        // The two feature words differ only in bits 11, 12 and 14, which are set when the lights
        // are on: 7c against 24 in the second lowest byte.
        QStringList list {QStringLiteral("<SetDeviceColor> ") + hex(colour, 8),
            QStringLiteral("<SetFeatures> ")
                + (leds ? QStringLiteral("ffffffffc0807c02") : QStringLiteral("ffffffffc0802402"))};
        // Wiping is queued ahead of the track reset and the new measurement ID.
        if (wipe)
            list << QStringLiteral("<DelMeas>");
        list << QStringLiteral("<ResetTracks>")
             << QStringLiteral("<SetMeasID> ") + hex(m->getMeasurementID(), 16)
             << QStringLiteral("<SetPowerMan> 0000");
        // These three tracks are requested in either case; raw only switches their visible field
        // between 01 and 00.
        for (int id : {0x110, 0x111, 0x112})
            list << addTrack(serial, id, 1, raw, 2);
        list << addTrack(serial, 0x80CA, 1, true, 0) << addTrack(serial, 0x80CD, 1, true, 0);
        list << extra << QStringLiteral("<SetInactVal> 000400b4")
             << QStringLiteral("<SetMotionIRQ> 00308003") << QStringLiteral("<SetTime>");
        return list;
    };
    // The pressure tracks follow the belt's and go to the hip alone. Their factor of 128 appears
    // as 0080 in the request.
    QStringList hipExtra = hipBelt;
    if (pressure)
        hipExtra << addTrack(kHip, 0x210, 128, true, 0) << addTrack(kHip, 0x211, 128, true, 0);
    QCOMPARE(requestsWithoutTime(kBackpack), common(kBackpack, 0xFFA600, {}));
    QCOMPARE(requestsWithoutTime(kHip), common(kHip, 0x1F8FFF, hipExtra));

    // The clock is the time of the set-up.
    const QString time = requests(kHip).last();
    // The prefix "<SetTime> " is 10 characters long, so mid(10) leaves the hex seconds. The minute
    // of tolerance allows for a slow run, and text that is not a number converts to 0 and fails.
    QVERIFY(
        qAbs(qint64(time.mid(10).toUInt(nullptr, 16)) - QDateTime::currentSecsSinceEpoch()) < 60);

    // The host makes only what is transmitted; the backpack never records pressure.
    QCOMPARE(m->getDeviceTrack(kHip, Track::MPU9250_ACC_X_RAW) != nullptr, raw);
    // A null track means that the host did not create it. With raw off the sensor is still told
    // about the raw tracks, but as not visible, and the host has none.
    QCOMPARE(m->getDeviceTrack(kHip, Track::MS5637_PRESS) != nullptr, pressure);
    QVERIFY(!m->getDeviceTrack(kBackpack, Track::MS5637_PRESS));
    QCOMPARE(m->getDeviceTrack(kHip, Track::BLE_HEARTRATE) != nullptr, !belt.isEmpty());
    QVERIFY(m->getDeviceTrack(kBackpack, Track::DSP_MEREL_STEPS_TARGET));
    QCOMPARE(m->getDeviceSerialsInMeasurement().size(), 2);
    // The kit counts as initialized once its requests are queued, before any of them is answered;
    // a later failure takes this back, as failedSetupArmsNothing checks.
    QCOMPARE(stateOf(m, 0x51), int(MerelKit::STATE_INITIALIZED));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Setup in progress"));
    QCOMPARE(progress.last().at(1).toDouble(), 0.0);
}

void TestMerelSetup::onlyConfiguredOnlineKits()
{
    Session::setEdition(OrvaniHelper::MEREL);
    // The backpack of the second kit is left out of the rig, which makes that kit half offline.
    // The first kit is fully online and is skipped for its running state alone.
    ControllerRig rig({kHip, kBackpack, kHip2});
    SetupControllerMerel setup(nullptr, rig.manager.get(), rig.measurements.get());
    MerelKit running = person(0x51, kHip, kBackpack);
    running.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_RUNNING));
    MerelKit halfOffline = person(0x52, kHip2, kBackpack2);
    Measurement* m = monitoring(rig, {&running, &halfOffline});
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConfig);

    // The flags after the measurement are wipe, long run, lights, raw and pressure, so this is a
    // plain set-up with the lights on.
    setup.setupMEREL(m, false, false, true, false, false);
    for (quint64 serial : {kHip, kBackpack, kHip2})
        QVERIFY2(scheduled(serial).isEmpty(), qPrintable(hex(serial, 12)));
    QCOMPARE(stateOf(m, 0x51), int(MerelKit::STATE_RUNNING));
    QCOMPARE(stateOf(m, 0x52), int(MerelKit::STATE_CONFIGURED));
    // A skipped kit leaves no trace in the measurement either: no device has been added to it.
    QVERIFY(m->getDeviceSerialsInMeasurement().isEmpty());
    // Nothing to do is still reported as a set-up at its start.
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.last().at(1).toDouble(), 0.0);
    // The idle signal is what triggers the arming, so it is sent by hand to show that no start was
    // left pending.
    emit setup.queuesIdle();
    QVERIFY(scheduled(kHip).isEmpty());
}

// The sensors learn their recording window only when every sensor of the set-up has its
// configuration; the set-up's progress reaches 1 with the last answer of the starts.
void TestMerelSetup::armedOnceEveryKitIsConfigured()
{
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig({kHip, kBackpack, kHip2, kBackpack2});
    SetupControllerMerel setup(nullptr, rig.manager.get(), rig.measurements.get());
    MerelKit first = person(0x51, kHip, kBackpack);
    MerelKit second = person(0x52, kHip2, kBackpack2);
    Measurement* m = monitoring(rig, {&first, &second});
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConfig);
    setup.setupMEREL(m, false, false, true, false, false);
    // Right after the set-up the queues hold configuration only. A start found here would mean
    // that a sensor could be armed while another still lacks its settings.
    for (quint64 serial : {kHip, kBackpack, kHip2, kBackpack2}) {
        QVERIFY(!requests(serial).contains(feature(16, true)));
        QVERIFY(!requests(serial).contains(QStringLiteral("<StoreSettings>")));
    }
    // The configuration is answered: the last answer leaves the queues idle.
    for (quint64 serial : {kHip, kBackpack, kHip2, kBackpack2})
        QueueProbe::answerAll(setup, serial);
    // The whole queue is compared, so these four requests must be all that is left for a sensor
    // once the configuration has been answered.
    for (quint64 serial : {kHip, kBackpack, kHip2, kBackpack2})
        QCOMPARE(requests(serial), timedStart(serial));
    // The starts are queued but not answered, so the progress must not have reached its end yet.
    QVERIFY(progress.last().at(1).toDouble() < 1.0);
    // A second idle moment arms nothing again.
    for (quint64 serial : {kHip, kBackpack, kHip2, kBackpack2})
        QueueProbe::answerAll(setup, serial);
    for (quint64 serial : {kHip, kBackpack, kHip2, kBackpack2})
        QVERIFY(scheduled(serial).isEmpty());
    QCOMPARE(stateOf(m, 0x51), int(MerelKit::STATE_INITIALIZED));
}

// A set-up that fails, while configuring or while arming, leaves no sensor armed and no kit
// initialized; a kit whose sensors were armed before the failure is disarmed.
void TestMerelSetup::failedSetupArmsNothing_data()
{
    QTest::addColumn<bool>("whileArming");
    QTest::newRow("configuring") << false;
    QTest::newRow("arming") << true;
}

void TestMerelSetup::failedSetupArmsNothing()
{
    QFETCH(bool, whileArming);
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig({kHip, kBackpack});
    SetupControllerMerel setup(nullptr, rig.manager.get(), rig.measurements.get());
    MerelKit kit = person(0x51, kHip, kBackpack);
    Measurement* m = monitoring(rig, {&kit});
    QSignalSpy failed(&setup, &SetupController::setupFailed);
    setup.setupMEREL(m, false, false, true, false, false);
    // The first two calls answer the configuration of both sensors, which makes the controller
    // queue the starts. The row that fails while configuring skips this and leaves the first
    // requests unanswered.
    if (whileArming) {
        QueueProbe::answerAll(setup, kHip);
        QueueProbe::answerAll(setup, kBackpack);
        QCOMPARE(requests(kHip), timedStart(kHip));
        // The backpack took its start; the hip's is still on its way.
        QueueProbe::answerAll(setup, kBackpack);
    }
    // What the sensors are still to be sent when the set-up has failed (later the disarm fails
    // in turn, nothing answering).
    QHash<quint64, QStringList> atFailure;
    connect(&setup, &SetupController::setupFailed, this, [&] {
        // The spy was connected first, so it has already counted the current signal when this
        // runs. A size of 1 is the first failure, which is recorded; anything above is a later one
        // and would overwrite the lists.
        if (failed.size() > 1)
            return;
        for (quint64 serial : {kHip, kBackpack})
            atFailure.insert(serial, requests(serial));
    });
    // The limits are tightened only now, after the answered part, so that the silence leads to a
    // failure within the time the next line waits.
    AppController::setRetryLimits(20, 1); // nothing answers
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    // The kit is back to configured, the state in which a new set-up accepts it.
    QCOMPARE(stateOf(m, 0x51), int(MerelKit::STATE_CONFIGURED));
    AppController::setRetryLimits(0, 0);
    // The queues are judged by what was recorded at the moment of failure, as they may have
    // changed since. mid(0, 3) takes feature 16, the end and the start; the storing of the
    // settings is not checked.
    for (quint64 serial : {kHip, kBackpack}) {
        const QStringList left = atFailure.value(serial);
        for (const QString& start : timedStart(serial).mid(0, 3))
            QVERIFY2(!left.contains(start), qPrintable(left.join(',')));
    }
    // The backpack had already taken its start, so it has to be told to switch feature 16 off
    // again, and nothing else may be waiting for it.
    if (whileArming)
        QCOMPARE(atFailure.value(kBackpack), QStringList {feature(16, false)});
    // Takes out what is still queued, such as the disarm request, so that the last check sees only
    // what the idle signal would add.
    setup.clearMessageLists(kHip);
    setup.clearMessageLists(kBackpack);

    // However idle the queues become, nothing is armed.
    emit setup.queuesIdle();
    for (quint64 serial : {kHip, kBackpack})
        QVERIFY(scheduled(serial).isEmpty());
}

void TestMerelSetup::stops()
{
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig({kHip, kBackpack, kHip2, kBackpack2});
    // All four sensors are recording, so the device state cannot be what spares the second kit
    // below; only its kit state can.
    for (quint64 serial : {kHip, kBackpack, kHip2, kBackpack2})
        rig.manager->updateDeviceState(serial, OrvaniteDevice::STATE_RUNNING);
    SetupControllerMerel setup(nullptr, rig.manager.get(), rig.measurements.get());
    MerelKit running = person(0x51, kHip, kBackpack);
    running.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_RUNNING));
    MerelKit waiting = person(0x52, kHip2, kBackpack2);
    waiting.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_INITIALIZED));
    Measurement* m = monitoring(rig, {&running, &waiting});

    // Only the running kit; a kit waiting for its start time is left alone.
    setup.stopMERELRecording(m);
    // Feature 16 is switched off before feature 6, and the state queries come last so that they
    // follow the stop.
    const QStringList stop
        = QStringList {feature(16, false), feature(6, false)} + QueueProbe::stateQueries();
    QCOMPARE(requests(kHip), stop);
    QCOMPARE(requests(kBackpack), stop);
    QVERIFY(scheduled(kHip2).isEmpty());
    // The lists have to be emptied before the next stop, or the old requests would be compared
    // along with the new ones.
    for (quint64 serial : {kHip, kBackpack})
        setup.clearMessageLists(serial);

    // A kit still recording for another measurement is stopped only while it is configured here.
    MerelKitModel here(rig.model.get(), rig.measurements.get(), false);
    // A kit handed to a model through addKit stays its giver's: these are the model's children.
    MerelKit configured = person(0x52, kHip2, kBackpack2);
    // The model is the parent of the copy and deletes it. The local kit lives on the stack and
    // must not be given such a parent.
    MerelKit* configuredCopy = configured.clone();
    configuredCopy->setParent(&here);
    here.addKit(configuredCopy);
    MerelKit started = person(0x51, kHip, kBackpack);
    started.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_RUNNING));
    MerelKit* startedCopy = started.clone();
    startedCopy->setParent(&here);
    here.addKit(startedCopy);
    // The kit's state in the model decides, not the one in the measurement: 0x52 is initialized in
    // m but configured in the model, so it is stopped, while 0x51 is running in both and is left
    // alone.
    setup.stopRunningMerelKitsOtherMeasurement(m, &here);
    QCOMPARE(requests(kHip2), stop);
    QCOMPARE(requests(kBackpack2), stop);
    QVERIFY(scheduled(kHip).isEmpty());
    for (quint64 serial : {kHip2, kBackpack2})
        setup.clearMessageLists(serial);

    // The automatic mode's stop of one kit; an idle sensor is not told anything.
    rig.manager->updateDeviceState(kBackpack, OrvaniteDevice::STATE_IDLE);
    setup.stopMERELKit(m->getKit(0x51));
    QCOMPARE(requests(kHip), stop);
    QVERIFY(scheduled(kBackpack).isEmpty());
    // The stop queues requests but does not touch the kit's own state, which stays running.
    QCOMPARE(stateOf(m, 0x51), int(MerelKit::STATE_RUNNING));
}

void TestMerelSetup::deleteSelectedKits()
{
    Session::setEdition(OrvaniHelper::MEREL);
    ControllerRig rig({kHip, kBackpack, kHip2});
    SetupControllerMerel setup(nullptr, rig.manager.get(), rig.measurements.get());
    MerelKitModel kits(rig.model.get(), rig.measurements.get(), false);
    // The kits are created on the heap because the model, as their parent, deletes them at the end
    // of the test.
    auto* chosen = new MerelKit(0x51);
    chosen->setParent(&kits); // addKit leaves a kit its giver's
    chosen->setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
    chosen->setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QString::number(kBackpack, 16));
    auto* other = new MerelKit(0x52);
    other->setParent(&kits);
    other->setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(kHip2, 16));
    kits.addKit(chosen);
    kits.addKit(other);

    // With nothing selected the call must do nothing at all, rather than fall back to all kits.
    setup.deleteSelectedMerelKitsMemory(&kits);
    for (quint64 serial : {kHip, kBackpack, kHip2})
        QVERIFY(scheduled(serial).isEmpty());
    kits.setKitSelected(chosen, true);
    setup.deleteSelectedMerelKitsMemory(&kits);
    // Only the first request is checked, so what the controller queues after the deletion is left
    // open here.
    QCOMPARE(requests(kHip).first(), QStringLiteral("<DelMeas>"));
    QCOMPARE(requests(kBackpack).first(), QStringLiteral("<DelMeas>"));
    QVERIFY(scheduled(kHip2).isEmpty());
}

// The test class is declared in this source file, so the moc output for its Q_OBJECT has to be
// included below.
ORVANI_TEST_MAIN(TestMerelSetup)
#include "tst_merelsetup.moc"
