/*
 * Generates a synthetic measurement on the host and fills it with computed samples, so no sensor
 * has to record anything. The constructor takes the sample count from the settings,
 * checkPreconditions() makes sure that a kit with a hip sensor is there, and run() does the rest
 * in one synchronous pass. That pass saves the measurement, copies the kit into it, reads the copy
 * back, makes the tracks, writes the samples and compares the counts. Each later stage works on
 * what the stage before has stored, so the order of the saves and loads matters.
 */
#include "Test/TestBigDataProcessing.h"

#include "Controller/MeasurementController.h"
#include "Controller/TestController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "OrvaniFactory.h"

#include <QDateTime>
#include <QJsonValue>

#include <cmath>

namespace {

constexpr quint16 kAccelerationTracks[]
    = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
constexpr quint32 kHeartRateEvery = 128; // one heart rate each 2 s at 64 Hz
constexpr int kActivityMonitoringType = 1; // the activity-monitoring edition's measurements

// Looks at index 0 alone: if the first kit is of another type, qobject_cast gives null even when a
// MerelKit follows it. Null also stands for a missing controller or kit model, so callers need
// just one check.
MerelKit* firstMerelKit(TestController* controller)
{
    KitModel* kits = controller ? controller->getKitsModel() : nullptr;
    return kits ? qobject_cast<MerelKit*>(kits->getKitByIndex(0)) : nullptr;
}

// The tracks of the ids, made through the factory and entered (and saved) in the list; those the
// list then holds under the ids.
QList<Track*> addTracks(TrackList* list, const QList<quint16>& ids)
{
    QList<Track*> tracks;
    for (quint16 id : ids)
        list->AddTrack(OrvaniFactory::constructTrackFromID(Track::TrackIDs(id)), true);
    // Fetching by id in a second pass keeps the result in the order and length of ids. A track the
    // list does not hold shows up as a null entry, which run() looks for.
    for (quint16 id : ids)
        tracks << list->getTrackById(id, false);
    return tracks;
}

} // namespace

TestBigDataProcessing::TestBigDataProcessing(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    // Reading the settings here works because the object already has this class's type, so Name()
    // yields this class's name for the settings path. A malformed file is only remembered now, as
    // no log is open yet; checkPreconditions() reports it. A negative or non-numeric "Samples"
    // becomes 0, and run() fails with 0 samples.
    bool ok = false;
    const QJsonObject settings = readTestSettings(&ok, &settingsMalformed);
    if (ok && settings.contains(QStringLiteral("Samples")))
        samples = quint32(qMax(0.0, settings.value(QStringLiteral("Samples")).toDouble()));
}

double TestBigDataProcessing::sampleValue(quint32 n)
{
    // 0.015625 is 1/64 s, the time between two samples. Sample 16 lies at 0.25 s, which is 1.25
    // periods of the sine, so its value is the peak of 16.
    return 16.0 * std::sin(double(n) * 0.015625 * 2.0 * M_PI * 5.0);
}

bool TestBigDataProcessing::checkPreconditions()
{
    startLogPreconditions();
    MerelKit* kit = firstMerelKit(testController);
    bool met = true;
    // Malformed settings are checked first and set RESULT_FAIL through logMalformedSettings(). A
    // missing kit or hip sensor leaves the result as it was, so it still counts as not passed.
    if (settingsMalformed) {
        logMalformedSettings();
        met = false;
    } else if (!kit || kit->getHipSerial() == 0) {
        log() << " Test needs at least one MEREL Kitm, and hip sensor must be assigned."
              << endLine();
        met = false;
    }
    endLogPreconditions();
    return met;
}

void TestBigDataProcessing::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    // The controller is used without a null check because checkPreconditions() has already found a
    // kit through it. run() must therefore not be called without met preconditions.
    MeasurementController* measurements = testController->getMeasurementController();
    MerelKit* source = firstMerelKit(testController);
    if (!measurements || !source) {
        failWith(QStringLiteral(" no measurement controller or no activity-monitoring kit"));
        return;
    }
    activeMeasurement = measurements->generateMeasurementOnHost();
    activeMeasurement->setLabel(QStringLiteral("MEREL Testcase BigData"));
    activeMeasurement->setMeasurementType(kActivityMonitoringType);
    const QDateTime start = QDateTime::currentDateTime();
    activeMeasurement->setStartTime(start);
    // A week for the full sample count; as long as the samples last for a shorter one.
    activeMeasurement->setStopTime(start.addMSecs(qint64(samples) * 1000 / 64));
    activeMeasurement->saveToDisk();
    measurements->addMeasurementOnHostToList(activeMeasurement);

    Kit* copy = activeMeasurement->copyKitToMeasurement(source);
    // Falls back to the source's id when no copy is returned; the lookup after the reload then
    // decides whether the measurement has the kit.
    const quint64 kitId = copy ? copy->getID() : source->getID();
    activeMeasurement->saveToDisk();
    activeMeasurement->loadKitsForMeasurement();
    // From here on the kit is the one loaded back into the measurement, not the source, so the
    // state set at the end does not touch the kit in the kit model.
    auto* kit = qobject_cast<MerelKit*>(activeMeasurement->getKit(kitId));
    if (!kit) {
        failWith(QStringLiteral(" the kit copied into the measurement could not be read back"));
        return;
    }
    const quint64 hip = kit->getHipSerial();
    const quint64 backpack = kit->getBpSerial();
    TrackList* hipList = activeMeasurement->getTrackList(hip);
    // A backpack serial of 0 means that the kit has no such sensor. The test then runs with the
    // hip alone, and a null backpackList is no error.
    TrackList* backpackList = backpack ? activeMeasurement->getTrackList(backpack) : nullptr;
    const QList<quint16> acceleration(
        std::begin(kAccelerationTracks), std::end(kAccelerationTracks));
    QList<Track*> hipTracks = hipList ? addTracks(hipList, acceleration) : QList<Track*>();
    Track* heartRate = hipList ? addTracks(hipList, {Track::BLE_HEARTRATE}).value(0) : nullptr;
    const QList<Track*> backpackTracks
        = backpackList ? addTracks(backpackList, acceleration) : QList<Track*>();
    QList<Track*> all = hipTracks + backpackTracks;
    // heartRate joins the list even when null, so the single contains(nullptr) check covers it
    // along with the acceleration tracks.
    all << heartRate;
    if (!hipList || (backpack && !backpackList) || all.contains(nullptr)) {
        failWith(QStringLiteral(" the tracks of the kit's sensors could not be made"));
        return;
    }

    log() << " Adding " << quint64(samples) << " samples to measurement";
    for (quint32 n = 0; n < samples; ++n) {
        const double v = sampleValue(n);
        for (Track* track : qAsConst(hipTracks))
            track->addScalarSample(n, v);
        // Every 128th sample falls on a whole number of sine periods (10 in 2 s), so v is close to
        // 0 there and the heart rate stays at about 80.
        if (n % kHeartRateEvery == 0)
            heartRate->addScalarSample(n, 80.0 + v);
        for (Track* track : backpackTracks)
            track->addScalarSample(n, v);
    }
    bool saved = true;
    // The save call stands before && so that it runs for every track, even after an earlier one
    // has failed; the other way round, the first failure would leave the remaining tracks unsaved.
    for (Track* track : hipTracks + backpackTracks)
        saved = track->saveAndReleaseData() && saved;
    saved = heartRate->saveAndReleaseData() && saved;
    log() << "Done adding samples to measurement.";

    kit->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADED);
    kit->saveToDisk();
    hipList->saveToDisk();
    activeMeasurement->setDeviceTrackList(hipList);
    if (backpackList) {
        backpackList->saveToDisk();
        activeMeasurement->setDeviceTrackList(backpackList);
    }
    activeMeasurement->saveToDisk();
    log() << "=================" << endLine();

    // What was written is what the processing will read: every track whole.
    const quint64 heartRates = samples == 0 ? 0 : (quint64(samples) - 1) / kHeartRateEvery + 1;
    // Zero samples can never pass, since empty tracks would match the expected count without
    // proving anything.
    bool whole = saved && samples > 0;
    for (Track* track : hipTracks + backpackTracks)
        whole = track->getNumberOfSamples() == samples && whole;
    // The expected count includes the one at n = 0: 129 samples give 128 / 128 + 1 = 2 heart
    // rates, at n = 0 and n = 128. The full week gives 302,400.
    whole = heartRate->getNumberOfSamples() == heartRates && whole;
    if (!whole)
        log() << "Fail: the tracks do not hold the samples written (or were not saved)."
              << endLine();
    overallResult = whole ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}

// The whole run happens inside run(): nothing is waited for.
qint64 TestBigDataProcessing::timeLimitMs() const
{
    // With 0, start() does not arm the limit timer, which would need the event loop to fire.
    return 0;
}
