/*
 * Chains set-up, recording, stop, upload and sample check, each part started by a controller
 * signal or timer of the one before. currentTestStep tells late signals and timers whether their
 * part is still running, and the stored connection handles let a part drop its trigger once it has
 * fired. The measurement id caught when recording starts selects what is uploaded and finally
 * erased. The settings read in the constructor configure the sensors and also yield the sample
 * counts that isComplete expects, so both uses must stay in step.
 */
#include "Test/TestSetupRecordUpload.h"

#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "FirmwareCommon/common.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

TestSetupRecordUpload::TestSetupRecordUpload(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Setup")
              << QStringLiteral("Part 2: Enable Recording, Wait 5 Minutes")
              << QStringLiteral("Part 3: Stop Recording") << QStringLiteral("Part 4: Upload")
              << QStringLiteral("Part 5: Check uploaded Samples");
    // The first call starts the clock, so times count from there. The timer sits behind a shared
    // pointer because the lambda cannot modify a captured value, and copies of the function then
    // share one starting point.
    now = [clock = std::make_shared<QElapsedTimer>()] {
        if (!clock->isValid())
            clock->start();
        return clock->elapsed();
    };
    recordTimer.setSingleShot(true);
    recordTimer.setTimerType(Qt::PreciseTimer);
    connect(&recordTimer, &QTimer::timeout, this, &TestSetupRecordUpload::recordTimeCheck);
    // Without usable settings the defaults of the members stay. A malformed file is only
    // remembered here and reported by checkPreconditions, which refuses the run.
    bool ok = false;
    const QJsonObject settings = readTestSettings(&ok, &settingsMalformed);
    if (ok) {
        sRecordTime = settingU16(settings, QStringLiteral("RecordTime"));
        sSecondsTolerance = settingU16(settings, QStringLiteral("SecondsTolerance"));
        sSamplingFreq = settingU16(settings, QStringLiteral("SamplingFrequency"));
        sDownSampleMagneto = settingU16(settings, QStringLiteral("DownSampleMagneto"));
        sDownSamplePressure = settingU16(settings, QStringLiteral("DownSamplePressure"));
    }
}

bool TestSetupRecordUpload::checkPreconditions()
{
    startLogPreconditions();
    bool met = true;
    // Malformed settings are reported first, so only one reason is logged even when no sensor is
    // connected either.
    if (settingsMalformed) {
        logMalformedSettings();
        met = false;
    } else if (connectedSerials().isEmpty()) {
        logPreconFailed(QStringLiteral(" needs at least one connected device"));
        met = false;
    } else {
        logPreconSuccess();
    }
    endLogPreconditions();
    return met;
}

void TestSetupRecordUpload::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    SetupController* setup = testController->getSetupController();
    // Connected before the set-up calls so that a failure signalled during one of them is not
    // missed.
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->prepareForSetup();
    setup->setFeature(INDEX_FEATURE_POWER_MANAGER, false);
    // isComplete uses the same frequency and the same two down-sampling values. Changing them only
    // here would make correct tracks count as incomplete.
    setup->setBaseFrequency(sSamplingFreq);
    setup->addRawAccelTracks(0);
    setup->addRawGyroTracks(0);
    setup->addRawMagnetoTracks(sDownSampleMagneto);
    setup->addPressureTracks(sDownSamplePressure);
    setup->finishSetup();
    connect(setup, &SetupController::setupDone, this, &TestSetupRecordUpload::Part2);
}

void TestSetupRecordUpload::Part2()
{
    qCDebug(ovTesting) << " TestSetupRecordUpload Part 2 starts.";
    // The set-up is over: a later set-up of someone else is not this test's.
    disconnect(testController->getSetupController(), nullptr, this, nullptr);
    logPartSuccess();
    currentTestStep = 2;
    logPartStarted();
    RecordController* record = testController->getRecordController();
    // Must be connected before startRecording: the check after that call takes an id still at 0 as
    // a refused start.
    connect(record, &RecordController::generatedNewMeasurement, this,
        &TestSetupRecordUpload::rememberLastMeasurement);
    // This link stays after Part 2, so a failure reported while the recording is being stopped
    // also ends in PartFailed. The unique connection keeps a repeated Part 2 from doubling it.
    connect(record, &RecordController::recordingActionFailed, this,
        qOverload<quint64>(&TestCase::PartFailed), Qt::UniqueConnection);
    // The recording time counts once every sensor reports that it records: the stop of Part 3
    // drops whatever its sensor still has queued, and a start not yet answered (a slow sensor,
    // a busy host) would go with it. The wait is bounded; a failed start message ends it at once.
    const QList<quint64> serials = connectedSerials();
    startsAwaited = QSet<quint64>(serials.cbegin(), serials.cend());
    startedLink = connect(record, &RecordController::recordingStarted, this,
        &TestSetupRecordUpload::recordingConfirmed);
    startBound.setSingleShot(true);
    connect(&startBound, &QTimer::timeout, this, &TestSetupRecordUpload::startNotConfirmed,
        Qt::UniqueConnection);
    startBound.start(int(kStartConfirmMs));
    record->startRecording();
    // The step is checked as well, so that a test which has already moved on during the call is
    // not failed here.
    if (lastMeasurementId == 0 && currentTestStep == 2) {
        // Refused before anything was sent (a sensor already records): nothing will report.
        disconnect(startedLink);
        startBound.stop();
        log() << "The recording was not started" << endLine();
        PartFailed();
    }
}

void TestSetupRecordUpload::recordingConfirmed(qulonglong deviceSerial)
{
    // Removing the serial also filters the reports: a repeated one, or one from a sensor not
    // connected when Part 2 began, finds no entry and is ignored. With two sensors the first
    // report leaves one entry, and only the second gets past this line.
    if (currentTestStep != 2 || !startsAwaited.remove(deviceSerial) || !startsAwaited.isEmpty())
        return;
    disconnect(startedLink);
    startBound.stop();
    // Every sensor records from this moment at the latest. A plain timer of several seconds is
    // a coarse one, which may fire up to 5 % early: the recording would come out short of the
    // samples the check expects from a sensor that is right.
    recordStartMs = now();
    recordTimer.start(int(sRecordTime) * 1000);
}

void TestSetupRecordUpload::recordTimeCheck()
{
    // A test that ended meanwhile (failed in this part) stops nothing.
    if (currentTestStep != 2 || overallResult != RESULT_RUNNING)
        return;
    // The clock decides, not the timer. With 120 s to record, a wake-up at 119990 ms leaves 10 ms,
    // so the timer is started again for those 10 ms; Part 3 follows only when the remainder is 0
    // or less.
    const qint64 left = qint64(sRecordTime) * 1000 - (now() - recordStartMs);
    if (left > 0) {
        recordTimer.start(int(left));
        return;
    }
    Part3();
}

void TestSetupRecordUpload::startNotConfirmed()
{
    if (currentTestStep != 2)
        return;
    // Cut first, so that a sensor reporting late can no longer start the recording time of a
    // failed test.
    disconnect(startedLink);
    QStringList missing;
    for (quint64 serial : qAsConst(startsAwaited))
        missing.append(QString::number(serial, 16));
    log() << "No recording reported within " << quint64(kStartConfirmMs / 1000) << " s by "
          << missing.join(QStringLiteral(", ")) << endLine();
    PartFailed();
}

void TestSetupRecordUpload::Part3()
{
    logPartSuccess();
    currentTestStep = 3;
    logPartStarted();
    RecordController* record = testController->getRecordController();
    // Connected before the stop is requested so that an early report is caught. The handle is kept
    // because Part 4 must cut exactly this link.
    stoppedLink
        = connect(record, &RecordController::recordingStopped, this, &TestSetupRecordUpload::Part4);
    record->stopRecording();
}

void TestSetupRecordUpload::Part4(qulonglong devSer)
{
    // The first sensor to stop moves the test on. Without the disconnect, each further sensor that
    // stops would enter this part again and request another upload.
    Q_UNUSED(devSer)
    disconnect(stoppedLink);
    logPartSuccess();
    currentTestStep = 4;
    logPartStarted();
    // An id of 0 means that no measurement was announced, so no lookup is made. The lookup itself
    // can also come back empty, and both cases fail the part below.
    Measurement* measurement = lastMeasurementId != 0
        ? testController->getMeasurementController()->getMeasurementOnHostById(lastMeasurementId)
        : nullptr;
    if (!measurement) {
        // Without the recording's measurement there is nothing to upload and nothing to check.
        log() << "No measurement of the recording to upload (id "
              << QString::number(lastMeasurementId, 16) << ")" << endLine();
        PartFailed();
        return;
    }
    UploadController* upload = testController->getUploadController();
    // Both outcomes are connected before the upload is requested, so neither can be missed if it
    // is signalled during the call.
    doneLink = connect(upload, &UploadController::uploadDone, this, &TestSetupRecordUpload::Part5);
    connect(upload, &UploadController::uploadAborted, this, qOverload<>(&TestCase::PartFailed));
    upload->uploadMeasurement(measurement);
}

// Derives the expected sample count from recording time and frequency, divided by the
// down-sampling of the track's sensor. Both output pointers may be null; Part5 passes them to log
// the numbers behind its verdict.
bool TestSetupRecordUpload::isComplete(
    quint16 trackId, quint64 samples, quint32* expectedOut, quint32* toleranceOut) const
{
    // Tracks not named in the switch run at the full sampling frequency and keep the divisor 1.
    quint32 d = 1;
    switch (trackId) {
    case Track::MPU9250_MAG_X_RAW:
    case Track::MPU9250_MAG_Y_RAW:
    case Track::MPU9250_MAG_Z_RAW:
        d = sDownSampleMagneto;
        break;
    case Track::MS5637_PRESS:
    case Track::MS5637_TEMP:
    case Track::MS5637_ASL:
        d = sDownSamplePressure;
        break;
    default:
        break;
    }
    // A down-sampling of 0 in the settings would otherwise divide by zero; it counts as no
    // down-sampling.
    if (d == 0)
        d = 1;
    const quint32 p = quint32(sRecordTime) * quint32(sSamplingFreq);
    const quint32 expected = p / d;
    const quint32 tolerance = (quint32(sSecondsTolerance) * quint32(sSamplingFreq)) / d;
    if (expectedOut)
        *expectedOut = expected;
    if (toleranceOut)
        *toleranceOut = tolerance;
    // The unsigned difference accepts only counts from expected up to just below expected +
    // tolerance. By default a magnetometer track expects 120 * 1000 / 5 = 24000 samples with a
    // tolerance of 6 * 1000 / 5 = 1200, so 24000 to 25199 are complete. One sample fewer, 23999,
    // wraps around to 4294967295 and is incomplete. A tolerance of 0 accepts no count at all.
    return quint32(quint32(samples) - expected) < tolerance;
}

void TestSetupRecordUpload::Part5(qulonglong DeviceSerial, qulonglong MeasurementId)
{
    disconnect(doneLink);
    // Removes the abort link too, so a later upload that is aborted cannot fail this test.
    disconnect(testController->getUploadController(), nullptr, this, nullptr);
    logPartSuccess();
    currentTestStep = 5;
    logPartStarted();
    Measurement* measurement
        = testController->getMeasurementController()->getMeasurementOnHostById(MeasurementId);
    log() << "Measurement uploaded: " << quint64(MeasurementId) << endLine();
    // A missing measurement or track list gives 0 tracks. The loop is then skipped and checkResult
    // fails the test because no track was checked.
    TrackList* list = measurement ? measurement->getTrackList(DeviceSerial) : nullptr;
    const quint16 tracks = list ? list->numberOfTracks() : 0;
    log() << "Tracks: " << quint64(tracks) << endLine();
    for (quint16 i = 0; i < tracks; ++i) {
        Track* track = list->getTrackByIndex(quint8(i));
        if (!track) {
            // A track that cannot be fetched counts as incomplete but not as checked, so it alone
            // is enough to fail the test.
            ++nrOfIncompleteTracks;
            log() << " Track with index " << quint64(i) << " not found? " << endLine();
            continue;
        }
        ++tracksChecked;
        const quint64 actual = track->getNumberOfSamples();
        quint32 expected = 0;
        quint32 tolerance = 0;
        // The id decides which divisor applies, so tracks of one upload can have different
        // expected counts.
        const bool complete
            = isComplete(quint16(track->getTrackId()), actual, &expected, &tolerance);
        if (complete)
            ++nrOfCompleteTracks;
        else
            ++nrOfIncompleteTracks;
        log() << " Track with index " << quint64(i) << " for device "
              << QString::number(DeviceSerial, 16)
              << (complete ? " correct. Actual number of samples:  "
                           : " incorrect. Actual number of samples:  ")
              << actual << " expected: " << quint64(expected) << "Tolerance: " << quint64(tolerance)
              << endLine();
    }
    checkResult(DeviceSerial);
}

void TestSetupRecordUpload::checkResult(qulonglong DeviceSerial)
{
    const QString rule = QStringLiteral("==============================");
    log() << endLine() << rule << endLine() << "Device: << " << QString::number(DeviceSerial, 16)
          << endLine() << rule << endLine() << "complete tracks  = " << quint64(nrOfCompleteTracks)
          << "incomplete tracks = " << quint64(nrOfIncompleteTracks) << endLine()
          << "=Messages:====================" << endLine() << statisticsItem(0) << endLine()
          << statisticsItem(1) << endLine() << statisticsItem(2) << endLine() << statisticsItem(3)
          << endLine();
    // An upload without tracks checked nothing: it is no pass.
    overallResult = nrOfIncompleteTracks == 0 && tracksChecked > 0 ? RESULT_PASS : RESULT_FAIL;
    // Erased after a pass and after a failed check alike, and before testEnd, while the test still
    // counts as running.
    eraseTestMeasurement();
    testEnd();
}

// Looks the measurement up by its id again instead of keeping a pointer, so one that has left the
// host meanwhile is simply skipped.
void TestSetupRecordUpload::eraseTestMeasurement()
{
    Measurement* measurement = lastMeasurementId != 0
        ? testController->getMeasurementController()->getMeasurementOnHostById(lastMeasurementId)
        : nullptr;
    if (measurement)
        measurement->eraseFromDisk();
}

// The id stored here steers three later steps: the refusal check in Part 2, the choice of the
// upload in Part 4 and the final erase.
void TestSetupRecordUpload::rememberLastMeasurement(qulonglong measurementId)
{
    lastMeasurementId = measurementId;
}

// The set-up, the recording time, the stop with its state query a second later and the upload of
// the recording, which takes at most twice as long as the recording itself over a slow link.
qint64 TestSetupRecordUpload::timeLimitMs() const
{
    // One of the three recording times is for the recording itself and two are for the upload. The
    // default of 120 s gives 360 s on top of the 15 message lives.
    return 15 * kMessageLifeMs + 3 * qint64(sRecordTime) * 1000;
}
