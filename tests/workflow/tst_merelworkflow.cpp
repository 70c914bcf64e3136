// The activity-monitoring edition end to end with stand-in sensors: a person's kit (hip with a
// heart-rate belt, backpack) set up for a timed recording, started on the sensors' clocks,
// stopped, uploaded and not uploaded twice, while the kit walks its states.

#include "WorkflowRig.h"

#include "Controller/SetupControllerMerel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using namespace Workflow;

// One slot walks a whole session because each stage needs what the one before left: the upload
// needs the stopped recording, the second upload needs the finished first.
class TestMerelWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void personMonitored();

private:
    // Members are destroyed in reverse order of declaration, so the environment goes first and the
    // session last, mirroring how initTestCase() builds them.
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

void TestMerelWorkflow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
    Helper::getInstance()->setSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"), 0);
}

void TestMerelWorkflow::cleanup()
{
    // The test's sensors and host are locals and already destroyed here, while this list still
    // holds their ports; it is emptied so that the next test does not start with them.
    environment->ports.clear();
    trackThread->drain();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestMerelWorkflow::personMonitored()
{
    Session::setEdition(OrvaniHelper::MEREL);
    PtySensor hip(0xE2E0000000000501ULL);
    PtySensor backpack(0xE2E0000000000502ULL);
    const QList<PtySensor*> both {&hip, &backpack};
    environment->ports = {LinkTest::sensorPort(hip.path), LinkTest::sensorPort(backpack.path)};
    Host host;
    SetupControllerMerel merel(nullptr, host.manager.get(), host.measurements.get());
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(hip.sensor.serial())
            && host.manager->getDeviceOnline(backpack.sensor.serial()),
        20000);
    const auto stateIs = [&](Standin::DeviceState state) {
        return hip.sensor.state() == state && backpack.sensor.state() == state;
    };

    // The measurement starts 20 s from now and stops a minute later, on the sensors' clocks.
    Measurement* m = host.measurements->generateMeasurementOnHost();
    m->setMeasurementType(OrvaniHelper::MEREL);
    // One reading of the clock serves both times, so the planned recording lasts exactly 80 - 20 =
    // 60 s.
    const QDateTime now = QDateTime::currentDateTime();
    m->setStartTime(now.addSecs(20));
    m->setStopTime(now.addSecs(80));
    m->saveToDisk();
    host.measurements->addMeasurementOnHostToList(m);
    MerelKit person(0x5101);
    person.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Walker"));
    // Serials go into the kit as bare hexadecimal text, here e2e0000000000501, without a 0x
    // prefix.
    person.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(hip.sensor.serial(), 16));
    person.setKitAttribute(
        MerelKit::ATTR_BACKPACK_SERIAL, QString::number(backpack.sensor.serial(), 16));
    person.setKitAttribute(MerelKit::ATTR_HR_ADDRESS, QStringLiteral("C0FFEE123456"));
    person.setKitAttribute(MerelKit::ATTR_HR_TYPE, QStringLiteral("t2"));
    m->copyKitToMeasurement(&person);
    MerelKitModel inMeasurement(host.devices.get(), host.measurements.get(), true);
    QVERIFY(inMeasurement.loadKitsForMeasurement(m));
    // From here on the test follows the measurement's kit, not the local person. The model must
    // hand out this same object, since the comparison below is of pointers.
    Kit* kit = m->getKit(0x5101);
    QVERIFY(kit);
    QCOMPARE(inMeasurement.getKitByID(0x5101), kit);
    // Reads the attribute afresh on each call, which lets the waits below poll it.
    const auto kitState = [kit] { return kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(); };

    // The kit must be initialized by the time this call returns: its state is compared next
    // without running the event loop.
    merel.setupMEREL(m, false, false, true, false, true);
    QCOMPARE(kitState(), int(MerelKit::STATE_INITIALIZED));
    QVERIFY(QTest::qWaitFor([&] { return stateIs(Standin::StateWaitRecord); }, 30000));
    QCOMPARE(hip.sensor.recordings().size(), 0);
    // The kit turns to running on the sensors' answers although the test has not yet stepped their
    // clocks to the start time.
    merel.requestDevicesState(m);
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_RUNNING), 20000);

    // 30 s of the sensors' time: the recording opened at the start time.
    for (PtySensor* pty : both)
        pty->sensor.advanceTime(30000);
    QVERIFY(hip.sensor.isRecording() && backpack.sensor.isRecording());
    merel.stopMERELRecording(m);
    QVERIFY(QTest::qWaitFor([&] { return stateIs(Standin::StateIdle); }, 20000));
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_STOPPED), 20000);

    // Created before the upload starts, so that reports sent early are caught as well.
    UploadReports reports;
    host.upload->uploadMerelMeasurement(m, false);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_UPLOADED), 20000);
    for (PtySensor* pty : both) {
        QCOMPARE(pty->sensor.recordings().size(), 1);
        const Standin::StandinTruth truth = pty->sensor.recordings().first();
        QCOMPARE(truth.measurementId, m->getMeasurementID());
        // An empty text means that no difference was found.
        QCOMPARE(differenceFromTruth(m, truth), QString());
        QVERIFY(m->getNumberOfSamples(pty->sensor.serial(), Track::DSP_MEREL_STEPS_TARGET) > 0);
    }
    // The belt's heart rate and the pressure come from the hip only.
    QVERIFY(m->getDeviceTrack(hip.sensor.serial(), Track::BLE_HEARTRATE));
    QVERIFY(m->getDeviceTrack(hip.sensor.serial(), Track::MS5637_PRESS));
    QVERIFY(!m->getDeviceTrack(backpack.sensor.serial(), Track::MS5637_PRESS));
    const quint32 steps = m->getNumberOfSamples(hip.sensor.serial(), Track::DSP_MEREL_STEPS_TARGET);

    // Asking again for the kits not uploaded yet finds none; what is on the host stays.
    reports.spy.clear();
    // The outcome is checked without waiting: the report with progress -2 has to arrive within
    // this call, and nothing may be left queued. The spy was cleared first so that a report of the
    // first upload cannot pass for it.
    host.upload->uploadMerelMeasurement(m, false);
    QCOMPARE(reports.lastProgress(), -2.0);
    QCOMPARE(host.upload->pendingUploadCount(), 0);
    QCOMPARE(m->getNumberOfSamples(hip.sensor.serial(), Track::DSP_MEREL_STEPS_TARGET), steps);
    QCOMPARE(kitState(), int(MerelKit::STATE_UPLOADED));
}

ORVANI_TEST_MAIN(TestMerelWorkflow)
#include "tst_merelworkflow.moc"
