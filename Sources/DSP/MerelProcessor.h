#pragma once

#include "DSP/MatlabProcessor.h"

#include <QMutex>

class MerelKit;
class TrackList;

// The processor of the activity-monitoring edition (id 1536). A kit is one person: a hip sensor
// (motion, pressure, and the heart-rate belt's tracks) and an optional backpack sensor. For each
// kit the pipeline turns the raw tracks into counts, steps, heart-rate figures, altitude, speed
// and distance, activity classes and energy per 2 s and per minute, and per-day, per-hour and
// per-kit statistics, all stored with the hip sensor.
//
// Runs: startProcessingAllKits counts the kits that need processing and starts one pool task per
// kit; startProcessKit processes one kit in the calling thread and, called directly, joins the
// kit to the run under way or starts a new one. At most four kits run their pipelines at once
// (the semaphore). A run ends (the measurement saved, finishedProcessing once) when its last kit
// leaves it, whatever happened to the kits: processed, aborted, skipped because processed already,
// or no longer found.
//
// Target mode: when the hip has no raw acceleration or the setting "MEREL/PreferTargetValues"
// (default true) is on, the counts and steps the sensor computed itself are used.
//
// Every stage reads the tracks this run wrote before it (the resting heart rate is estimated
// before the heart rate above rest is computed, the 2 s classes before the speed), so processing
// a kit again gives the same tracks. Stages run in MerelProcessor*.cpp, one file per group.
class MerelProcessor : public MatlabProcessor
{
    Q_OBJECT
public:
    static constexpr quint16 kProcessorId = 1536;
    static constexpr int kFs = 64;
    // 2 s and one minute in sample numbers.
    static constexpr quint32 kTwoSeconds = 128;
    static constexpr quint32 kMinute = 3840;

    MerelProcessor();
    ~MerelProcessor() override;

    // The whole pipeline of one kit; true when it was not aborted.
    bool processSingleKit(MerelKit* kit);

    // --- Counts and steps (MerelProcessorCounts.cpp) ---
    bool calcCounts(quint64 DeviceSerial, Track::TrackIDs source, Track::TrackIDs dest, Kit* kit);
    void calcHipCounts(MerelKit* kit, bool useTargetValues);
    void calcCountsBackpack(MerelKit* kit, bool useTargetValues);
    bool calcSteps(quint64 DeviceSerial, Kit* kit);
    void calcHipSteps(MerelKit* kit, bool useTargetValues);
    // The counts of the three axes, their magnitude and the steps in one walk over the hip's raw
    // axes, the kernels of a round side by side (KernelJobs); the tracks and values are those of
    // the stages run one by one. False, with nothing made, where an axis is missing or empty or
    // the axes are cut into chunks differently: the stages then run one by one.
    bool hipMotionInOneWalk(MerelKit* kit);
    // The same for the backpack: its magnitude, the counts of it and the hip's copy of them.
    bool backpackCountsInOneWalk(MerelKit* kit);
    // Zeroes the first 5 s of an on-sensor track; not part of the pipeline.
    void fixTargetCounts(quint64 deviceSerial, Track::TrackIDs trackID);

    // --- Heart rate (MerelProcessorHeartRate.cpp) ---
    bool calcHrAverage2s(quint64 deviceSerial);
    bool calcInterpolatedHeartrate2s(quint64 deviceSerial);
    bool calcRelativeHr(MerelKit* kit);
    bool calcRestingHeartRateNew(MerelKit* kit);
    // The older estimate from candidates held for a few seconds; not part of the pipeline.
    bool calcRestingHeartRate(MerelKit* kit);
    bool calcHeartRateZones(quint64 DeviceSerial, MerelKit* kit);
    bool calcHeartRateVariability(MerelKit* kit);

    // --- Pressure, speed, resting energy (MerelProcessorMotion.cpp) ---
    bool calcFilteredPressure(MerelKit* kit);
    bool calcAboveSeaLevel(MerelKit* kit);
    bool calcHeightDifferences(MerelKit* kit);
    bool calcSpeedAndDistance(MerelKit* kit);
    bool calcRestingEnergyExpenditure(MerelKit* kit);

    // --- Classes and energy (MerelProcessorClasses.cpp) ---
    bool calcClass2s(MerelKit* kit);
    bool calcClass60sAndEnergyExpenditure(MerelKit* kit, quint16 countsTrackId);
    // The kit's annotated sport periods: (from, to) sample numbers.
    QVector<QPair<quint32, quint32>> getKitAnnotations(MerelKit* kit);

    // --- Statistics (MerelProcessorStatistics.cpp) ---
    bool calcOneMinuteAverages(MerelKit* kit, bool useTargetValues);
    bool calcMinutesPerActivityClass(MerelKit* kit);
    bool calcDayChange(quint64 DeviceSerial);
    bool calcDailyStats(MerelKit* kit);
    bool calcValidSamplesPerDay(Kit* kit, quint64 DeviceSerial,
        const QList<quint32>& sampleNumbersDest, Track::TrackIDs destTrackID,
        Track::TrackIDs sourceTrackID, quint8 destVectorIndex);
    void calcKitStats(quint64 DeviceSerial);

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;
    void startProcessingAllKits(bool forceProcess) override;
    void startProcessKit(bool forceProcess, QString kitIDString) override;
    bool calcVecMagAcc(quint64 DeviceSerial, Kit* kit) override;

private:
    // What a heart-rate step opens with: the device's track list held for the whole step, and
    // the step's input track (null, logged with missingText, when the device has none).
    struct StepInput
    {
        TrackListHold hold;
        Track* track = nullptr;
    };
    StepInput openStep(quint64 deviceSerial, Track::TrackIDs input, const char* missingText);

    MerelKit* findKit(quint64 kitId) const;
    // One kit; counted: the kit was counted into the run when it was scheduled
    // (startProcessingAllKits), else it joins the run here when it is to be processed.
    void processKitOfRun(bool forceProcess, const QString& kitIDString, bool counted);
    static bool needsProcessing(MerelKit* kit, bool forceProcess);
    // A kit of the run is done: the last one saves the measurement and ends the run.
    void leaveRun();
    // Saves every track of a sensor's list at the end of its kit's pipeline; a failed save
    // fails the run.
    void saveKitTracks(TrackList* list);
    // Sets the kit's state in its thread and waits for it: a state that could not be saved fails
    // the run, and a processed state that could not be saved goes back to uploaded.
    void setKitStateInItsThread(MerelKit* kit, int state);
    void runHipPipeline(MerelKit* kit, quint64 hip, bool useTargetValues);

    // Serialises the decision whether a kit joins the run under way or starts a new one.
    QMutex runMutex;
};
