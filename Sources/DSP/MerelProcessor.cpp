#include "DSP/MerelProcessor.h"

#include "DSP/TrackRangeReader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/DeferredSync.h"
#include "Datalayer/ReleaseWhenSaved.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

namespace {
QString hexText(quint64 value)
{
    return QString::number(value, 16);
}
} // namespace

MerelProcessor::MerelProcessor()
    : MatlabProcessor(nullptr)
{
    // The filter tables of the counts and the steps are constants (ActivityFilters); nothing to
    // set up per processor.
}

MerelProcessor::~MerelProcessor()
{
    qCDebug(ovDsp) << " Merel Processor got destroyed.";
}

QString MerelProcessor::SetupIdentifier()
{
    return QStringLiteral("MEREL Processor");
}

QString MerelProcessor::AppIdentifier()
{
    return QStringLiteral("MEREL");
}

void MerelProcessor::startProcessing()
{
    // This processor works per kit only.
}

bool MerelProcessor::calcVecMagAcc(quint64 DeviceSerial, Kit* kit)
{
    return Processor::calcVecMagAcc(DeviceSerial, kit);
}

MerelKit* MerelProcessor::findKit(quint64 kitId) const
{
    Measurement* measurement = getInputMeasurement();
    return measurement ? qobject_cast<MerelKit*>(measurement->getKit(kitId)) : nullptr;
}

bool MerelProcessor::needsProcessing(MerelKit* kit, bool forceProcess)
{
    return forceProcess
        || kit->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt() != MerelKit::STATE_PROCESSED;
}

void MerelProcessor::startProcessingAllKits(bool forceProcess)
{
    Measurement* measurement = getInputMeasurement();
    QStringList scheduled;
    {
        QMutexLocker locker(&runMutex);
        if (kitsInRun() == 0) {
            // A new run: an abort of an earlier run on this processor does not carry over.
            clearAbortFlag();
        }
        if (measurement) {
            for (quint64 id : measurement->getKitIDsInMeasurement()) {
                // A kit counted in the measurement but not found is not waited for.
                MerelKit* kit = findKit(id);
                if (kit && needsProcessing(kit, forceProcess))
                    scheduled.append(hexText(id));
            }
        }
        processAll = true;
        kitsJoinRun(scheduled.size());
    }
    if (scheduled.isEmpty()) {
        if (kitsInRun() == 0)
            finishedProcessing();
        return;
    }
    for (const QString& id : scheduled) {
        qCDebug(ovProgress).noquote() << id + " \t schedule startProcessKit ";
        runOnPool([this, forceProcess, id] { processKitOfRun(forceProcess, id, true); });
    }
}

void MerelProcessor::startProcessKit(bool forceProcess, QString kitIDString)
{
    processKitOfRun(forceProcess, kitIDString, false);
}

void MerelProcessor::processKitOfRun(bool forceProcess, const QString& kitIDString, bool counted)
{
    qCDebug(ovProgress).noquote() << kitIDString + " \t in startProcessKit ";
    bool ok = false;
    const quint64 kitId = kitIDString.toULongLong(&ok, 16);
    MerelKit* kit = ok ? findKit(kitId) : nullptr;
    bool run = false;
    {
        QMutexLocker locker(&runMutex);
        run = kit && needsProcessing(kit, forceProcess);
        if (!counted && run) {
            if (kitsInRun() == 0)
                clearAbortFlag();
            kitsJoinRun(1);
        }
    }
    if (!kit) {
        Measurement* measurement = getInputMeasurement();
        qCCritical(ovDsp).noquote() << "Kit to Process was returned NULLPTR for measurement: "
                + (measurement ? measurement->displayName() : QStringLiteral("none"));
    } else {
        emit processingStarted();
    }
    if (run) {
        const bool done = processSingleKit(kit);
        if (done) {
            setKitStateInItsThread(kit, MerelKit::STATE_PROCESSED);
        } else {
            setKitStateInItsThread(kit, MerelKit::STATE_UPLOADED);
            qCInfo(ovDsp).noquote() << "Kit " + kit->getName()
                    + (hasFailedSave() ? " was not processed (results not saved)."
                                       : " was not processed (aborted).");
        }
    }
    if (counted || run) {
        leaveRun();
    } else if (kitsInRun() == 0) {
        // Nothing of this call runs and no other kit is under way: the run ends here, so its
        // caller hears of the end.
        finishedProcessing();
    }
    qCDebug(ovProgress).noquote() << kitIDString + " \t returning from startProcessKit ";
}

void MerelProcessor::leaveRun()
{
    if (!kitLeftRun())
        return;
    Measurement* measurement = getInputMeasurement();
    if (measurement && !measurement->saveToDisk())
        noteFailedSave(tr("measurement %1").arg(measurement->getMeasurementIDString()));
    finishedProcessing();
}

void MerelProcessor::saveKitTracks(TrackList* list)
{
    // Every output was saved by its stage (saveOutput): what fails here is a record the list
    // or a track rewrites, which stays as it was.
    if (!list->saveAllTracksToDisk())
        noteFailedSave(tr("the tracks of device %1").arg(list->getDeviceSerial(), 0, 16));
}

void MerelProcessor::setKitStateInItsThread(MerelKit* kit, int state)
{
    changeKitInItsThread(kit, [state](Kit* k) {
        if (k->setKitState(MerelKit::ATTR_KIT_STATE, state))
            return true;
        // A processed state that is not on the disk is not shown either: the kit is due again,
        // as it will be when read again.
        if (state == MerelKit::STATE_PROCESSED)
            k->setKitState(MerelKit::ATTR_KIT_STATE, MerelKit::STATE_UPLOADED);
        return false;
    });
}

bool MerelProcessor::processSingleKit(MerelKit* kit)
{
    qCDebug(ovThreading) << " current thread is: " << QThread::currentThread() << " gui thread is: "
                         << (QCoreApplication::instance() ? QCoreApplication::instance()->thread()
                                                          : nullptr);
    processingSemaphore->acquire();
    // The stages walk tracks of days from start to end: each chunk they load goes again once
    // read, so memory stays the same whatever the recording's length.
    const TrackRangeReader::ReleaseWhatIsRead releaseWhatIsRead;
    // Each output likewise once saved: dozens of them, most read again only by a later stage.
    const ReleaseWhenSaved releaseWhenSaved;
    // The outputs' files (hundreds of chunk files for a recorded week) go to the disk together
    // when the kit is through, not one by one; the kit counts as processed only once they are.
    DeferredSync flushAtTheEnd;
    const QString name = kit->getName();
    qCDebug(ovProgress).noquote() << name + " \t wants to aquire semaphore";
    const quint64 hip = kit->getHipSerial();
    const quint64 backpack = kit->getBpSerial();
    Measurement* measurement = getInputMeasurement();
    // The holds keep both track lists (and their tracks) in memory for the whole pipeline. The
    // lists' modify lock is not held across the stages: it is the last lock of the data layer's
    // order, and the stages take track and chunk locks under it.
    const TrackListHold hipHold = hip ? holdTrackList(hip) : TrackListHold();
    const TrackListHold backpackHold = backpack ? holdTrackList(backpack) : TrackListHold();

    qCDebug(ovData).noquote() << "*** before init progress of kit " + name;
    Track* raw = hip ? findTrack(hip, Track::MPU9250_ACC_X_RAW) : nullptr;
    const bool rawPresent = raw && raw->getNumberOfSamples() > 0;
    const QVariant prefer
        = Helper::getInstance()->getSetting(QStringLiteral("MEREL/PreferTargetValues"));
    const bool preferTarget = prefer.isValid() ? prefer.toBool() : true;
    const bool useTargetValues = !rawPresent || preferTarget;

    if (hip) {
        if (!useTargetValues) {
            for (Track::TrackIDs id : {Track::DSP_MEREL_COUNTS_X, Track::DSP_MEREL_COUNTS_Y,
                     Track::DSP_MEREL_COUNTS_Z, Track::DSP_MEREL_STEPS})
                initProgress(kit, devTrackID(hip, id));
        }
        initProgress(kit, devTrackID(hip, Track::DSP_MEREL_TOTAL_EE));
        for (int column : {29, 30, 31})
            initProgress(kit, devTrackID(hip, Track::DSP_MEREL_DAILY_STAT, column));
        initProgress(kit, devTrackID(hip, Track::DSP_MEREL_ACTIVITY_CLASS));
        for (int column = 0; column < 8; ++column)
            initProgress(kit, devTrackID(hip, Track::DSP_MEREL_60S_STAT, column));
    }
    if (backpack && !useTargetValues) {
        initProgress(kit, devTrackID(backpack, Track::DSP_MEREL_COUNTS_VEC_MAG));
        initProgress(kit, devTrackID(backpack, Track::DSP_VEC_MAG_ACC));
    }
    qCDebug(ovDsp).noquote() << " Start Merel processing for measurement: "
            + (measurement ? measurement->getMeasurementIDString() : QString()) + " Kit: " + name
            + " Hip Sensor: " + hexText(hip) + " Bp Sensor: " + hexText(backpack);

    if (backpack && measurement) {
        qCDebug(ovProgress).noquote() << name + " \t end sanitize deviceBackPack";
        TrackList* list = measurement->getTrackList(backpack);
        if (list) {
            // The raw axes are read once for the magnitude and its counts together.
            if (useTargetValues || !backpackCountsInOneWalk(kit))
                calcCountsBackpack(kit, useTargetValues);
            if (checkDoProcess()) {
                qCDebug(ovProgress).noquote() << name + " \t start save and release bp";
                saveKitTracks(list);
                qCDebug(ovProgress).noquote() << name + " \t end save and release bp";
            }
        }
    }
    if (hip && measurement) {
        qCDebug(ovProgress).noquote() << name + " \t end sanitize deviceHip";
        TrackList* list = measurement->getTrackList(hip);
        if (list) {
            runHipPipeline(kit, hip, useTargetValues);
            if (checkDoProcess()) {
                qCDebug(ovProgress).noquote() << name + " \t start save and release hip";
                saveKitTracks(list);
                qCDebug(ovProgress).noquote() << name + " \t end save and release hip";
            }
        }
    }
    saveOutputLists();
    const bool flushed = flushAtTheEnd.finish();
    if (!flushed) {
        qCWarning(ovDsp).noquote() << "Kit " + name + ": its results could not be flushed to the disk";
        noteFailedSave(tr("the results of kit %1").arg(name));
    }
    updateProgress();
    removeProgress(kit);
    processingSemaphore->release();
    qCDebug(ovProgress).noquote() << name + " \t released processing semaphore";
    // A failed save anywhere in the run (also another kit's) leaves the kit due: conservative,
    // a kit is never recorded as processed with results that did not all reach the disk.
    if (!checkDoProcess() || !flushed || hasFailedSave())
        return false;
    // A kit whose history could not be recorded stays due as well.
    finishKit(kit, kProcessorId);
    return !hasFailedSave();
}

void MerelProcessor::runHipPipeline(MerelKit* kit, quint64 hip, bool useTargetValues)
{
    const QString name = kit->getName();
    // The raw axes are read once for the counts, the magnitude and the steps together.
    if (useTargetValues || !hipMotionInOneWalk(kit)) {
        calcHipCounts(kit, useTargetValues);
        calcHipSteps(kit, useTargetValues);
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start hr calculations ";
        calcHrAverage2s(hip);
        calcInterpolatedHeartrate2s(hip);
        // This run's estimate first, so the heart rate above rest does not depend on an earlier
        // run of the kit.
        calcRestingHeartRateNew(kit);
        calcRelativeHr(kit);
        calcHeartRateZones(hip, kit);
        calcHeartRateVariability(kit);
        qCDebug(ovProgress).noquote() << name + " \t end hr calculations ";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start pressure filt";
        calcFilteredPressure(kit);
        calcAboveSeaLevel(kit);
        calcHeightDifferences(kit);
        qCDebug(ovProgress).noquote() << name + " \t end pressure filt";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start speed and distance ";
        // The speed reads the 2 s classes (marching is slower): this run's classes, made from
        // inputs that are all ready by now.
        calcClass2s(kit);
        calcSpeedAndDistance(kit);
        qCDebug(ovProgress).noquote() << name + " \t end speed and distance ";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start classification / energy ";
        calcRestingEnergyExpenditure(kit);
        calcClass60sAndEnergyExpenditure(kit, Track::DSP_MEREL_COUNTS_RELEVANT);
        qCDebug(ovProgress).noquote() << name + " \t end classification / energy ";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start one minute average ";
        qCDebug(ovDsp) << "calculate one minute averages";
        calcOneMinuteAverages(kit, useTargetValues);
        qCDebug(ovProgress).noquote() << name + " \t end one minute average ";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start minutes per activity ";
        calcMinutesPerActivityClass(kit);
        qCDebug(ovProgress).noquote() << name + " \t end minutes per activity ";
    }
    if (checkDoProcess()) {
        qCDebug(ovProgress).noquote() << name + " \t start daylistats ";
        qCDebug(ovDsp) << "calculate daily Statistics";
        calcDayChange(hip);
        calcDailyStats(kit);
        qCDebug(ovProgress).noquote() << name + " \t end daylistats ";
    }
}
