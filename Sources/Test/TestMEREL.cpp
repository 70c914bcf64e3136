/*
 * Runs a chain of timers and signals once per recording. Part1() makes the measurement, programs
 * the sensors and sets timers for the state request, the idle check and, if configured, an early
 * stop. The idle check leads to Part2(), which starts the upload; checkResult() takes the sensors'
 * uploads one by one, and after the last one nexIteration() goes back to Part1() or passes the
 * test. The two sets of expected serials hold what is still owed, while overallResult and
 * iterationStamp keep late timers from acting.
 */
#include "Test/TestMEREL.h"

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupControllerMerel.h"
#include "Controller/TestController.h"
#include "Controller/UploadController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/TrackList.h"

#include <QDateTime>
#include <QTimer>

namespace {

constexpr int kActivityMonitoringType = 1; // the activity-monitoring edition's measurements
constexpr quint32 kMinAccelerationSamples = 64;

// Lower-case hexadecimal without prefix or padding: 255 becomes "ff".
QString hexSerial(quint64 serial)
{
    return QString::number(serial, 16);
}

} // namespace

TestMEREL::TestMEREL(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Setup and start recording")
              << QStringLiteral("Part 2: Upload and check results");
    bool ok = false;
    // A constructor cannot refuse the test, so malformed settings are only remembered here and
    // make checkPreconditions() fail. Without usable settings the defaults of the header stay.
    const QJsonObject settings = readTestSettings(&ok, &settingsMalformed);
    if (ok) {
        sRecordTime = settingU16(settings, QStringLiteral("RecordTime"));
        sStopWhileRecording = settings.value(QStringLiteral("StopWhileRecording")).toInt() != 0;
        // Once the settings are read, a key that is left out counts as 0 and not as the default:
        // without "Iterations" there is a single recording instead of 301.
        sIterations = settings.value(QStringLiteral("Iterations")).toInt();
    }
}

void TestMEREL::setDelays(quint16 startDelay, quint16 checkStateDelay, quint16 stateUpdateDelay)
{
    sStartDelay = startDelay;
    sCheckStateDelay = checkStateDelay;
    sStateUpdateDelay = stateUpdateDelay;
}

bool TestMEREL::checkPreconditions()
{
    // Malformed settings end the check before the sensors are looked at, so the log names the
    // settings as the reason.
    if (settingsMalformed) {
        startLogPreconditions();
        logMalformedSettings();
        endLogPreconditions();
        return false;
    }
    return checkForConnectedSensors();
}

void TestMEREL::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    // Part1() uses the cast controller and the kits model without checking them again, so both
    // must be proven here.
    if (!qobject_cast<SetupControllerMerel*>(testController->getSetupController())
        || !testController->getKitsModel()) {
        failWith(QStringLiteral(" needs the activity-monitoring edition (its setup controller "
                                "and kits)"));
        return;
    }
    Part1();
}

void TestMEREL::logRule()
{
    log() << "==============================" << endLine();
}

void TestMEREL::Part1()
{
    auto* setup = qobject_cast<SetupControllerMerel*>(testController->getSetupController());
    DeviceManager* devices = testController->getDeviceManager();
    // Part1() runs again for each iteration. Without Qt::UniqueConnection every round would add
    // another link, and one signal would then call the slot several times.
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed),
        Qt::UniqueConnection);
    connect(devices, &DeviceGateway::deviceDisconnected, this, &TestMEREL::disconnectFail,
        Qt::UniqueConnection);

    MeasurementController* measurements = testController->getMeasurementController();
    activeMeasurement = measurements->generateMeasurementOnHost();
    // The id is kept beside the pointer because checkResult() gets only an id and uses it to tell
    // this recording's uploads from others.
    activeMeasurementId = activeMeasurement->getMeasurementID();
    activeMeasurement->setLabel(QStringLiteral("TestMEREL Testcase"));
    activeMeasurement->setMeasurementType(kActivityMonitoringType);
    activeMeasurement->saveToDisk();
    measurements->addMeasurementOnHostToList(activeMeasurement);

    connect(testController->getRecordController(), &RecordController::recordingActionFailed, this,
        qOverload<quint64>(&TestCase::PartFailed), Qt::UniqueConnection);
    testController->getKitsModel()->addAllOnlineKitsToMeasurement(activeMeasurementId);

    // With the default 10 s and 30 s, a call at 12:00:00 gives a start at 12:00:10 and a stop at
    // 12:00:40.
    const QDateTime start = QDateTime::currentDateTime().addSecs(sStartDelay);
    const QDateTime stop = start.addSecs(sRecordTime);
    activeMeasurement->setStartTime(start);
    activeMeasurement->setStopTime(stop);
    logRule();
    log() << "Iteration: " << QString::number(sIterations) << endLine();
    logRule();
    log() << "Test MEREL, measurement start: " << start.toString(Qt::TextDate)
          << ",stop: " << stop.toString(Qt::TextDate) << endLine();
    logRule();
    // The raw axes are recorded: they are what the upload check looks for (without them every
    // upload would fail the check).
    setup->setupMEREL(activeMeasurement, false, true, true, true, false);
    // Saved a second time because the kits and the start and stop times were added after the first
    // save.
    activeMeasurement->saveToDisk();

    for (quint64 kitId : activeMeasurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<MerelKit*>(activeMeasurement->getKit(kitId));
        if (!kit)
            continue;
        // A serial of 0 is left out of both sets; if it were expected, it would have to turn up as
        // an idle device and as an upload before the test could go on.
        for (quint64 serial : {kit->getHipSerial(), kit->getBpSerial()}) {
            if (serial != 0) {
                ExpectedUploadSerials.insert(serial);
                ExpectedIdleDevices.insert(serial);
            }
        }
    }
    if (ExpectedUploadSerials.isEmpty()) {
        // No kit was online: nothing records, and the upload would wait for ever.
        log() << "No activity-monitoring kit online to record." << endLine();
        overallResult = RESULT_FAIL;
        testEnd();
        return;
    }

    // The timers below keep this number by value. One set with stamp 3 that fires when
    // iterationStamp is 4 finds the difference and does nothing.
    const quint32 stamp = ++iterationStamp;
    // Runs a step after the given seconds if this iteration is still the current one and the test
    // has not ended. The test is the timer's context object, so a destroyed test is not called.
    const auto later = [this, stamp](qint64 seconds, void (TestMEREL::*step)()) {
        QTimer::singleShot(int(seconds * 1000), this, [this, stamp, step] {
            if (stamp == iterationStamp && overallResult == RESULT_RUNNING)
                (this->*step)();
        });
    };
    // Seconds from now. With the defaults the recording ends at 40, the states are asked for at 50
    // and checked at 60; an early stop comes at 30 / 2 + 10 = 25.
    const qint64 recordEnd = qint64(sRecordTime) + sStartDelay;
    QTimer::singleShot(int((recordEnd + sCheckStateDelay) * 1000), this, [this, stamp, setup] {
        if (stamp == iterationStamp && overallResult == RESULT_RUNNING)
            setup->requestAllDeviceState();
    });
    // The check reads the state held in the device object, so it comes sStateUpdateDelay after the
    // request to give the answers time to arrive.
    later(recordEnd + sCheckStateDelay + sStateUpdateDelay, &TestMEREL::checkAllDevicesAreIdle);
    if (sStopWhileRecording)
        later(sRecordTime / 2 + sStartDelay, &TestMEREL::StopRecording);
}

// An early stop does not move the other timers: the idle check and the upload still come at the
// times planned for the full recording.
void TestMEREL::StopRecording()
{
    auto* setup = qobject_cast<SetupControllerMerel*>(testController->getSetupController());
    if (setup && activeMeasurement)
        setup->stopMERELRecording(activeMeasurement);
}

void TestMEREL::checkAllDevicesAreIdle()
{
    log() << " current time is: " << QDateTime::currentDateTime().toString(Qt::TextDate)
          << endLine();
    log() << " checking whether all devices are idle after measurement time." << endLine();
    DeviceManager* devices = testController->getDeviceManager();
    // The loop runs over a copy because it removes serials from the member set.
    const QSet<quint64> expected = ExpectedIdleDevices;
    for (quint64 serial : expected) {
        // A sensor the device manager does not know has no state: it counts as not idle.
        OrvaniteDevice* device = devices->getDeviceBySerial(serial);
        const int state = device ? int(device->getState()) : -1;
        log() << "State of device " << hexSerial(serial)
              << " after record period: " << QString::number(state) << endLine();
        if (state == OrvaniteDevice::STATE_IDLE)
            ExpectedIdleDevices.remove(serial);
    }
    // What is left are the sensors that were not idle, and one is enough to fail. A passed check
    // leaves the set empty for the next iteration.
    if (!ExpectedIdleDevices.isEmpty()) {
        overallResult = RESULT_FAIL;
        log() << "Devices not idle after recording period: " << quint64(ExpectedIdleDevices.size())
              << endLine();
        testEnd();
        return;
    }
    log() << "Start Upload in: " << quint64(sUploadDelay) << " ms " << endLine();
    const quint32 stamp = iterationStamp;
    // This delay is in milliseconds, unlike the others, which are in seconds; that is why later()
    // is not used. The default 10 means 10 ms.
    QTimer::singleShot(sUploadDelay, this, [this, stamp] {
        if (stamp == iterationStamp && overallResult == RESULT_RUNNING)
            Part2();
    });
}

void TestMEREL::Part2()
{
    currentTestStep = 2;
    logPartStarted();
    UploadController* upload = testController->getUploadController();
    connect(upload, &UploadController::uploadAborted, this, qOverload<>(&TestCase::PartFailed),
        Qt::UniqueConnection);
    // Linked before the upload starts, so that no sensor's signal is missed. checkResult() expects
    // one signal per sensor, not one per measurement.
    connect(
        upload, &UploadController::uploadDone, this, &TestMEREL::checkResult, Qt::UniqueConnection);
    measureUploadTime.start();
    upload->uploadMerelMeasurement(activeMeasurement, true);
    log() << "updload started. " << endLine();
    // The last iteration's upload is checked like every other: the test ends in checkResult.
}

void TestMEREL::checkResult(qulonglong DeviceSerial, qulonglong MeasurementId)
{
    // The order matters: remove() comes last, so an upload of another measurement does not take a
    // sensor off the list. It returns false for a serial that is not in the set, which also stops
    // a second signal for the same sensor.
    if (overallResult != RESULT_RUNNING || MeasurementId != activeMeasurementId
        || !ExpectedUploadSerials.remove(DeviceSerial))
        return; // an upload of someone else, or a sensor of this iteration checked already
    Measurement* measurement
        = testController->getMeasurementController()->getMeasurementOnHostById(MeasurementId);
    log() << "Measurement uploaded: " << quint64(MeasurementId) << endLine();
    TrackList* list = measurement ? measurement->getTrackList(DeviceSerial) : nullptr;
    nrOfTracks = list ? list->numberOfTracks() : 0;
    log() << endLine();
    logRule();
    log() << "Device: << " << hexSerial(DeviceSerial) << endLine();
    logRule();
    log() << "tracks:   " << quint64(nrOfTracks) << endLine();
    logRule();
    // Each axis is checked before the && is applied, so all three appear in the log even when the
    // first one fails.
    bool complete = true;
    for (Track::TrackIDs id :
        {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
        complete = checkTrack(DeviceSerial, id, kMinAccelerationSamples) && complete;
    logRule();
    log() << endLine() << "=Messages:====================" << endLine() << statisticsItem(0)
          << endLine() << statisticsItem(1) << endLine() << statisticsItem(2) << endLine()
          << statisticsItem(3) << endLine();
    // The first incomplete sensor ends the test; the uploads of the remaining ones are then turned
    // away by the check at the top.
    if (!complete) {
        overallResult = RESULT_FAIL;
        testEnd();
        return;
    }
    // Counts sensor uploads: a kit with two sensors adds 2 per recording.
    ++uploadsChecked;
    // With two kits of two sensors each, the first three uploads only shrink the set and the
    // fourth moves the test on.
    if (ExpectedUploadSerials.isEmpty())
        nexIteration();
}

// Returns false for a missing track list, a missing track or too few samples, and logs which track
// it was. It looks in activeMeasurement, so it must run before the next Part1() replaces that.
bool TestMEREL::checkTrack(quint64 DeviceSerial, Track::TrackIDs TrackId, quint32 minSamples)
{
    TrackList* list = activeMeasurement ? activeMeasurement->getTrackList(DeviceSerial) : nullptr;
    nrOfTracks = list ? list->numberOfTracks() : 0;
    Track* track = list ? list->getTrackById(quint16(TrackId), false) : nullptr;
    const QString label = Track::LabelFromId(TrackId);
    const QString id = QString::number(int(TrackId), 16);
    if (!track) {
        log() << "track Missing from Tracklist: " << label << "," << id << endLine();
        return false;
    }
    const quint64 samples = track->getNumberOfSamples();
    // The minimum itself is enough: 64 samples pass, 63 do not.
    const bool enough = samples >= minSamples;
    log() << (enough ? "track present and complete:" : "track has too little samples:") << label
          << "," << id << " expected / got: " << quint64(minSamples) << "/" << samples << endLine();
    return enough;
}

void TestMEREL::nexIteration()
{
    // The old value is tested, so "Iterations" counts the rounds after the first. With 2, the
    // calls see 2, 1 and 0: the first two start another recording and the third passes the test,
    // after three recordings.
    const qint32 n = sIterations;
    sIterations = n - 1;
    if (n <= 0) {
        // Every recording's upload was checked, the last one's included.
        overallResult = RESULT_PASS;
        testEnd();
        return;
    }
    log() << endLine();
    logRule();
    log() << "Upload took " << quint64(measureUploadTime.elapsed()) << " ms ." << endLine();
    logRule();
    log() << endLine();
    // Replaces activeMeasurement and its id, so a late upload signal of the old measurement is
    // ignored from here on.
    Part1();
}

// Does not compare the serial with the expected sets: any device that disconnects during the run
// fails the test.
void TestMEREL::disconnectFail(qulonglong DeviceSerial)
{
    if (overallResult != RESULT_RUNNING)
        return;
    logRule();
    log() << "Device: << " << hexSerial(DeviceSerial) << " Disconnected, Test Failed!" << endLine();
    logRule();
    overallResult = RESULT_FAIL;
    testEnd();
}

// Each recording: its set-up, the waits around it, the recording itself and an upload that over
// a slow link may take a few times the recording time.
qint64 TestMEREL::timeLimitMs() const
{
    // 300 iterations make 301 recordings; a negative setting still counts as one, because Part1()
    // runs at least once.
    const qint64 recordings = qMax<qint64>(1, qint64(sIterations) + 1);
    // With the defaults the waits give 30,000 ms and four times the recording 120,000 ms, so each
    // recording gets 150,000 ms plus five message lives.
    const qint64 perRecordingMs = qint64(sStartDelay + sCheckStateDelay + sStateUpdateDelay) * 1000
        + 4 * qint64(sRecordTime) * 1000 + 5 * kMessageLifeMs;
    return recordings * perRecordingMs;
}
