#pragma once

#include "Datalayer/Track.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class Kit;
class Measurement;
class TrackList;
class QSemaphore;
class QTimer;

// The base of every signal processor: a QObject made for one processing request, given a
// measurement and a set of attributes, that computes derived tracks from the measurement's
// tracks and announces when it is done. The processor controller makes processors by numeric id,
// starts their runs and deletes a processor once it reports AllProcessingsDone.
//
// What it promises:
// - Reading: every step reads its inputs one chunk range at a time (TrackRangeReader), each
//   chunk requested, read under the track's lock and released, so a run holds at most one chunk
//   range of each input in memory and never sees half a sample of a track another thread writes.
//   Outputs are new track objects, written in sample order and saved once at the end of a step.
// - Abort: stopProcessing() sets a flag that the steps poll between chunk ranges; an aborted
//   step saves what it wrote so far (readable afterwards) and returns false. The flag stays set
//   until reset() or clearAbortFlag().
// - Saving: every output is saved through saveOutput(), which answers whether it saved. The
//   first save of a run that fails (a full disk) fails the run: it ends as usual, but the
//   controller and finishedProcessing report the failure instead of the end, and finishKit does
//   not record the kit as processed. An output the run made that did not save is emptied, in
//   memory and on the disk, so that no track looks whole with part of its samples and a new
//   run starts from nothing. The failure stays recorded until reset() or clearAbortFlag().
// - Progress: per kit and processing step, reported every 250 ms as newProcessingState while a
//   kit-based run is under way (at most 4 kits, smallest names first).
// - Live mode: a timer reruns startProcessing() every "SignalProcessing/LiveProcessIntervalMs"
//   (a value out of its range reads as the default); leaving live mode saves everything and
//   announces the end.
//
// Threads: the processor's timers and queued slots run in the thread that owns it (the
// controller moves every processor to its own thread). Runs execute on a pool thread or on the
// owning thread; kit-based subclasses run kits on pool threads at the same time, bounded by the
// semaphore, and report progress from there (reportProgressMutex serialises the bookkeeping).
// The abort flag and the live flag are atomic. The toolbox steps (ProcessorFilters.cpp,
// ProcessorVectors.cpp) keep no state between calls and may run for several devices at once.
class Processor : public QObject
{
    Q_OBJECT
public:
    enum DownSampleMode { DownSampleSum = 0, DownSampleAvg = 1, DownSampleFixedDivision = 2 };
    Q_ENUM(DownSampleMode)
    enum SampleValidationModes { AllValid = 0, BiggerZero = 1 };
    Q_ENUM(SampleValidationModes)
    // The orientation filter of the orientation processor (attribute "quatAlgo").
    enum QuaternionAlgo { QUAT_MADGWICK = 0, QUAT_MAHONY = 1 };
    Q_ENUM(QuaternionAlgo)
    enum RunningAverageOutputPosition { OutputAtFront = 0, OutputAtCenter = 1, OutputAtBack = 2 };
    Q_ENUM(RunningAverageOutputPosition)

    // Sample numbers that resampling loads at a time; subclasses use it as their block length.
    static constexpr quint32 kProcessingChunkSize = 100000;
    static constexpr int kProgressReportIntervalMs = 250;
    static constexpr int kMaxReportedKits = 4;
    // Serials that are never processed as devices.
    static constexpr quint64 kNoDevice = 0;
    static constexpr quint64 kTestDevice = 0x123;

    explicit Processor(QObject* parent = nullptr, quint8 maxParallel = 4);
    ~Processor() override;

    // --- Measurement and attributes ---

    // The measurement whose tracks are read and written; the processor does not own it.
    void setInputMeasurement(Measurement* measurementToAdd);
    Measurement* getInputMeasurement() const { return currentMeasurement.load(); }
    void setAttribute(const QString& attributeName, const QVariant& value);
    // The stored value; an invalid QVariant (0, false) when the key is absent.
    QVariant getAttribute(const QString& name) const;

    // --- Run state ---

    // Logs the check ("ov.Processing") and answers whether the run may go on. The steps ask it
    // before every chunk range; a subclass may abort from here (stopProcessing) on conditions of
    // its own.
    virtual bool checkDoProcess();
    bool isAborted() const { return abortProcessing.load(); }
    // A processor the controller reuses for another kit starts without the abort or the failed
    // save of an earlier run.
    void clearAbortFlag();
    bool getLiveMode() const { return liveMode.load(); }
    // The end of a kit-based run: tells the measurement, announces the end (not in live mode),
    // reports "All processings done" or "All processings aborted" on the hub and asks the chunk
    // registry to tidy up.
    void finishedProcessing();
    // Records the end of one kit's processing in the kit's processing history: the processor's
    // current version when the run went through, or the abort (the kit is due again) when it was
    // aborted or a save of the run failed. Runs in the kit's thread, and waits for it; a kit
    // that is gone by then is skipped. A record that cannot be saved fails the run, and the kit
    // stays due.
    void finishKit(Kit* kit, quint16 processorId);
    // Runs change in the kit's thread (the kit's fields and its record belong there) and waits
    // for it, up to kKitAnswerMs; change answers whether the kit's record saved. A record that
    // did not save (or no answer in time) fails the run; answers whether it saved. A kit that
    // is gone before its thread gets to it counts as saved (nothing to record).
    bool changeKitInItsThread(Kit* kit, const std::function<bool(Kit*)>& change);
    static constexpr int kKitAnswerMs = 30000;

    // --- Saving the run's outputs ---

    // Saves a track the run wrote and lets its samples go (Track::saveAndReleaseData); answers
    // whether it saved. A failed save fails the run (see the class comment). An output of the
    // run (made by createTrack, or adopted) that did not save is emptied and its files go; a
    // track the run changed in place (an input it corrected) keeps what its files held.
    bool saveOutput(Track* track);
    // A track the run clears and fills without making it anew (createTrack): a failed save
    // empties it as it empties the run's own outputs.
    void adoptOutput(Track* track);
    // Records a failed save of something other than an output track (a record, the track
    // lists); what names it for the user.
    void noteFailedSave(const QString& what);
    // Takes over the failed save of a processor this run used for a part of its work.
    void takeFailedSave(const Processor& helper);
    // Saves the track lists that got new outputs (createTrack) since the last call, so that
    // they name them on the disk (the list's own save after an addition is queued, and its
    // answer goes to nobody); answers whether all saved. The end of a run calls it.
    bool saveOutputLists();
    bool hasFailedSave() const { return saveFailed.load(); }
    // The user's text of the run's first failed save; empty when every save went through.
    QString failedSaveText() const;
    // Tells the screens (the hub's processing channel, -1) that the run failed.
    void reportFailedSave() const;

    // --- Progress (per kit; a null kit is ignored) ---

    // Registers a processing step of a kit with progress 0.
    void initProgress(Kit* kit, const QString& devTrackID);
    // Moves the step's entry to the end of the kit's list with the new progress; a step never
    // registered changes nothing.
    void setProgress(Kit* kit, const QString& devTrackID, quint8 progress);
    // The device serial, the track id and (when not 0) the column in lower-case hexadecimal,
    // run together: the key of a step's progress.
    static QString devTrackID(quint64 device, Track::TrackIDs trackID, int vectorCol = 0);
    // Progress in percent of position out of total, 100 when total is 0.
    static quint8 percentOf(quint64 position, quint64 total);
    // Kit name to average progress of the last report.
    QMap<QString, QString> getCurrentlyProcessedKits() const;
    void setKitCounts(int total, int remaining);

    // --- Runs on the thread pool (used by the controller) ---

    // Runs work on the global thread pool; the processor is not deleted while it runs.
    void runOnPool(std::function<void()> work);
    // Runs work here, in the calling thread, and returns when it is done; the processor is not
    // deleted while it runs. For a run started in another thread than the processor's: its end
    // (AllProcessingsDone) has the controller delete it in the processor's thread while the run
    // may still be in its last lines here.
    void runHere(const std::function<void()>& work);
    // Deletes the processor (deleteLater in its thread) once no run of it is under way.
    void deleteWhenIdle();

    // --- Track operations (tracks of currentMeasurement by device serial and id) ---

    // While a step reads and writes a device's tracks it holds the device's track list (the
    // list is read from its file first when it is not loaded): an unload of the measurement
    // leaves the list and its tracks alone until the hold goes. Null without a measurement or
    // for a list that cannot be held (serial 0, a list being retired). Every step of the toolbox
    // holds the lists it uses for its whole run; a subclass's step does the same.
    using TrackListHold = std::shared_ptr<TrackList>;
    TrackListHold holdTrackList(quint64 DeviceSerial);

    // New, empty output tracks entered into the device's track list in place of older tracks of
    // those ids (saved). *ok false, and the ids after it not added, when a track cannot be had.
    QMap<quint64, Track*> addOutputTracks(
        quint64 DeviceSerial, QList<quint64> outputTracks, QString ProcessorName, bool* ok);
    // The device's existing tracks of those ids; *ok false at the first missing one.
    QMap<quint64, Track*> checkInputTracks(
        quint64 DeviceSerial, QList<quint64> inputTracks, QString ProcessorName, bool* ok);
    void requestSourceData(
        quint64 DeviceSerial, QList<quint64> inputTracks, quint32 startSample, quint32 endSample);
    void releaseSourceData(
        quint64 DeviceSerial, QList<quint64> inputTracks, quint32 startSample, quint32 endSample);
    void requestData(QList<Track*> sourceTracks, quint32 minSample, quint32 maxSample);
    void releaseData(QList<Track*> sourceTracks, quint32 minSample, quint32 maxSample);
    // saveOutput() of every track of the map, ascending by id; answers whether all saved. Clears
    // every track of the map.
    bool saveAndReleaseResultData(QMap<quint64, Track*> tracksToSave);
    void clearResultData(QMap<quint64, Track*> tracksToClear);
    // The device's track of that id saved (and released), answering whether it saved; a failed
    // save fails the run as saveOutput's does. True when the device has no such track.
    bool saveTrack(quint64 DeviceSerial, Track::TrackIDs trackId);
    void releaseTrack(quint64 DeviceSerial, Track::TrackIDs trackId);
    bool saveAndReleaseTrack(quint64 DeviceSerial, Track::TrackIDs trackId);
    // The smallest first and the largest last sample number over the tracks; (0xFFFFFFFF, 0) for
    // none.
    QPair<quint32, quint32> getMinMaxSample(QList<Track*> sourceTracks);
    // The average of a track with its ends cut off is not computed: the answer is 0.0 whatever
    // it is given (nothing in the program asks for it).
    double TrackAverage(Track* TrackToProcess, quint8 cutInFront, quint8 cutAtEnd);
    // The device's track of that id or null; never makes one.
    Track* findTrack(quint64 DeviceSerial, Track::TrackIDs trackId);
    // When a new output track's empty record is saved (see createTrack).
    enum class EmptyRecord {
        Saved, // when the track is made
        OnlyOverAnOlder // only in place of an older record of the id
    };
    // A new, empty track of that id in the device's list in place of an older one; the list is
    // asked to save. The empty record is saved at once, so that on the disk an older record of
    // the id stops naming the chunk files the new track will write over before the first of
    // them is replaced. A step that saves its output once, at its end, may ask for
    // OnlyOverAnOlder: a track new to the device (no record of the id on the disk, none in the
    // list) then gets its first record with its samples, and the disk waits once less. Until
    // then the list names a track without a record, which reads as an empty track.
    Track* createTrack(quint64 DeviceSerial, Track::TrackIDs trackId,
        EmptyRecord emptyRecord = EmptyRecord::Saved);

    // --- Filters and resampling (ProcessorFilters.cpp) ---

    QPair<QList<quint32>, QList<double>> median(
        QList<double> in, QList<quint32> sampleNumbers, quint16 windowSize);
    QPair<QList<quint32>, QList<double>> movingAverage(
        QList<double> in, QList<quint32> sampleNumbers, quint16 windowSize);
    // Each sample of the source gets the median of the source's values within windowSize / 2
    // sample numbers on either side. The destination is made when the device has none.
    void median(quint64 deviceSerial, Track::TrackIDs sourceTrackID, Track::TrackIDs destTrackID,
        quint32 windowSize);
    bool runningAverage(quint64 DeviceSerial, Track::TrackIDs sourceTrackID,
        Track::TrackIDs destTrackID, quint32 maxGapBetweenSamples, qint32 windowLen,
        RunningAverageOutputPosition outputOption, quint32 fs);
    void downSample(Kit* kit, quint64 DeviceSerial, QList<quint32>* sampleNumbersDest,
        Track::TrackIDs destTrackID, Track::TrackIDs sourceTrackID, DownSampleMode mode,
        SampleValidationModes sampleValidationMode, quint8 destVectorIndex, double fixedDivisor,
        quint8 sourceVectorIndex, bool releaseDestTrack);
    void SumTracks(quint64 deviceSource, QList<Track::TrackIDs> inputTrackIds, quint64 deviceDest,
        Track::TrackIDs destTrackID);
    void CopyTrack(quint64 deviceSource, Track::TrackIDs sourceTrackID, quint64 deviceDest,
        Track::TrackIDs destTrackID);
    void mergeDataAndTimeTrack(quint64 deviceSource, Track::TrackIDs sourceTrackDataID,
        Track::TrackIDs sourceTrackTimeID, quint64 deviceDest, Track::TrackIDs destTrackID);
    QList<quint32> uniteSampleNumbers(QList<Track*> sourceTracks, quint32 minSample,
        quint32 maxSample);

    // --- Vector magnitudes and earth references (ProcessorVectors.cpp) ---

    bool calcVecMagFast(quint64 DeviceSerial, Track::TrackIDs sourceX, Track::TrackIDs sourceY,
        Track::TrackIDs sourceZ, Track::TrackIDs dest, Kit* kit);
    bool calcVecMagMagnetometer(quint64 DeviceSerial, Kit* kit);
    bool calcAccEarthReference(quint64 DeviceSerial, Kit* kit);
    bool calcMagEarthReference(quint64 DeviceSerial, Kit* kit);
    bool calcMagEarthAngle(quint64 DeviceSerial, Kit* kit);
    bool calcRunningSpeedEstimation(quint64 DeviceSerial, Kit* kit);

public slots:
    // A subclass runs its computation here; the base does nothing.
    virtual void startProcessing();
    // Called once before a run that is not kit-based; the base does nothing.
    virtual void initProcessing();
    // Sets the abort flag.
    virtual void stopProcessing();
    virtual QString SetupIdentifier();
    virtual QString AppIdentifier();
    // Replaces the whole attribute map.
    virtual void setAttributes(QVariantMap attributes);
    // No measurement, no abort, no kit counts, no progress entries; attributes, live mode and the
    // last report stay.
    virtual void reset();
    virtual void startProcessingAllKits(bool forceProcess);
    virtual void startProcessKit(bool forceProcess, QString kit);
    // The acceleration magnitude DSP_VEC_MAG_ACC of the device (ProcessorVectors.cpp).
    virtual bool calcVecMagAcc(quint64 DeviceSerial, Kit* kit);
    // The device of "deviceSerial" when it is set, else every device of the measurement; the
    // serials 0 and 0x123 are never processed.
    virtual QList<quint64> getDevicesToProcess();

    // Rebuilds the report (kit name to average progress) and emits it.
    void updateProgress();
    // Asks the chunk registry to tidy up; the argument is not used.
    void releaseAllData(Processor* p);

    Q_INVOKABLE void setLiveMode(bool liveMode);

signals:
    void OutputMeasurementCreated(Measurement* measurement);
    // Declared for receivers; nothing emits it.
    void ProcessingFailed(Processor* processor);
    // A run or a live run ended.
    void AllProcessingsDone(Processor* processor);
    // A kit-based run started.
    void processingStarted();
    void newProcessingState(int done, int total, QMap<QString, QString> kits);

protected:
    // Starts and stops the live timer in the processor's thread.
    void startLiveTimer();
    void stopLiveTimer();
    // The live interval from the settings, within its range.
    static int liveIntervalMs();
    // The name a kit is reported under.
    QString kitReportName(Kit* kit) const;
    // Kit-based runs: kits join a run (total and remaining grow together) and leave it one by
    // one; kitLeftRun answers true for exactly the kit whose leaving ends the run.
    void kitsJoinRun(int kits);
    bool kitLeftRun();
    int kitsInRun() const { return kitsToProcessRemaining.load(); }
    // Drops every progress entry of the kit.
    void removeProgress(Kit* kit);
    // Records the failed save of the track (and empties it when it is an output of the run);
    // answers false.
    bool failedSave(Track* track);

    // Guards processingStats and the rebuilding of currentlyProcessedKits.
    mutable QMutex reportProgressMutex;
    // Held by a subclass for the whole of one run, so runs of one processor never overlap.
    QMutex processingMutex;
    QSemaphore* processingSemaphore = nullptr;
    bool processAll = false;
    const quint32 processingChunkSize = kProcessingChunkSize;

private slots:
    void startGuiUpdate();
    void stopGuiUpdate();
    void timedProcessing();

private:
    struct KitProgress
    {
        QPointer<Kit> kit;
        QList<QPair<QString, quint8>> steps;
    };
    void applyLiveMode(bool on);
    // Reads a vector column or a scalar as the value of a sample row.
    static double columnValue(const QList<double>& row, quint8 column);
    // Whether the run made the track (createTrack, adoptOutput); a track that was deleted
    // meanwhile is no longer one, even when a new one takes its address.
    bool isOutputOfRun(const Track* track) const;
    // What the run's first failed save was of, as noted.
    QString failedSaveWhat() const;
    // Empties an output that did not save: its samples and chunk files go, and its record on
    // the disk names none (or goes, when even that cannot be written).
    void discardOutput(Track* track);
    // The tracks get() gives for the ids, in order, until one is missing (*ok false, logged).
    QMap<quint64, Track*> collectTracks(const QList<quint64>& ids,
        const std::function<Track*(Track::TrackIDs)>& get, const QString& processorName,
        bool input, bool* ok);

    std::atomic<bool> abortProcessing {false};
    // The run's first failed save (saveFailureMutex guards the text and the outputs).
    std::atomic<bool> saveFailed {false};
    mutable QMutex saveFailureMutex;
    QString firstFailedSave;
    QVector<QPointer<Track>> runOutputs;
    QSet<quint64> listsWithNewOutputs;
    std::atomic<bool> liveMode {false};
    std::atomic<Measurement*> currentMeasurement {nullptr};
    QTimer* liveProcessTimer = nullptr;
    QTimer* progressReportTimer = nullptr;
    mutable QMutex attributeMutex;
    QVariantMap Attributes;
    QMap<Kit*, KitProgress> processingStats;
    QMap<QString, QString> currentlyProcessedKits;
    std::atomic<int> kitsToProcessRemaining {0};
    std::atomic<int> kitsToProcessTotal {0};
    // A run (runOnPool, runHere) begins and ends; the end deletes the processor when that was
    // asked for while it ran. Nothing of the processor is touched after endRun.
    void beginRun();
    void endRun();
    // Runs under way, and whether the processor is to go when the last one ends.
    QMutex lifeMutex;
    int runsInFlight = 0;
    bool deleteRequested = false;
};
