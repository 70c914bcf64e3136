/*
 * Holds the measurement, attributes and abort flag for one signal processor, runs its work and
 * reports how far its kits are. Work passed to runOnPool or runHere is bracketed by beginRun and
 * endRun, which put off a requested deletion until the last run has ended. During kit-based runs,
 * setProgress updates per-step entries that a timer averages into newProcessingState, finishKit
 * writes the outcome to the kit, and finishedProcessing announces the end. Live mode instead calls
 * startProcessing from a timer and saves and announces when it is switched off. Flags and kit
 * counts are atomic; attributes, progress entries and the run count each have their own mutex.
 */
#include "Processor.h"

#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

// Both timers are children of the processor, so they move with it to another thread and are
// destroyed with it.
Processor::Processor(QObject* parent, quint8 maxParallel)
    : QObject(parent)
    , liveProcessTimer(new QTimer(this))
    , progressReportTimer(new QTimer(this))
{
    // Queued signals carry their arguments as registered types; without these two registrations a
    // signal with such an argument could not be delivered across threads.
    qRegisterMetaType<Processor*>("Processor*");
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    connect(progressReportTimer, &QTimer::timeout, this, &Processor::updateProgress);
    // Starting and stopping the report timer goes through signals because a QTimer must be used in
    // its own thread: emitted from a pool thread, they arrive queued in the processor's thread.
    connect(this, &Processor::processingStarted, this, &Processor::startGuiUpdate);
    connect(this, &Processor::AllProcessingsDone, this, &Processor::stopGuiUpdate);
    processingSemaphore = new QSemaphore(maxParallel);
}

Processor::~Processor()
{
    // A QSemaphore is not a QObject and has no parent to delete it, unlike the timers.
    delete processingSemaphore;
    qCDebug(ovDsp) << " Processor got destroyed.";
}

// --- Measurement and attributes ---

void Processor::setInputMeasurement(Measurement* measurementToAdd)
{
    currentMeasurement = measurementToAdd;
    if (ovDsp().isDebugEnabled())
        qCDebug(ovDsp).noquote() << " Adding Measurement "
                                 << (measurementToAdd ? measurementToAdd->getMeasurementIDString()
                                                      : QStringLiteral("none"))
                                 << " to postprocessor " + AppIdentifier() + "/" + SetupIdentifier();
}

void Processor::setAttribute(const QString& attributeName, const QVariant& value)
{
    QMutexLocker locker(&attributeMutex);
    Attributes.insert(attributeName, value);
}

QVariant Processor::getAttribute(const QString& name) const
{
    QMutexLocker locker(&attributeMutex);
    return Attributes.value(name);
}

void Processor::setAttributes(QVariantMap attributes)
{
    QMutexLocker locker(&attributeMutex);
    Attributes = std::move(attributes);
}

QList<quint64> Processor::getDevicesToProcess()
{
    // A missing or non-numeric attribute converts to 0 and so selects all devices of the
    // measurement. A serial of 0x123 is non-zero, so it is taken alone, then removed below, and
    // the list comes back empty rather than holding the other devices.
    const quint64 serial = getAttribute(QStringLiteral("deviceSerial")).toULongLong();
    QList<quint64> devices;
    if (serial != 0)
        devices.append(serial);
    else if (Measurement* measurement = getInputMeasurement())
        devices = measurement->getDeviceSerialsInMeasurement();
    devices.removeOne(kNoDevice);
    devices.removeOne(kTestDevice);
    return devices;
}

// --- Run state ---

void Processor::startProcessing() { }

void Processor::initProcessing() { }

void Processor::stopProcessing()
{
    abortProcessing = true;
}

QString Processor::SetupIdentifier()
{
    return QStringLiteral("Unspecific Processor");
}

QString Processor::AppIdentifier()
{
    return QStringLiteral("Unspecific Processor");
}

void Processor::reset()
{
    currentMeasurement = nullptr;
    clearAbortFlag();
    kitsToProcessRemaining = 0;
    kitsToProcessTotal = 0;
    processAll = false;
    // clearAbortFlag has already let go of its own mutex here, so the two locks are not held
    // together.
    QMutexLocker locker(&reportProgressMutex);
    processingStats.clear();
}

void Processor::startProcessingAllKits(bool forceProcess)
{
    Q_UNUSED(forceProcess)
}

void Processor::startProcessKit(bool forceProcess, QString kit)
{
    Q_UNUSED(forceProcess)
    Q_UNUSED(kit)
}

void Processor::clearAbortFlag()
{
    abortProcessing = false;
    QMutexLocker locker(&saveFailureMutex);
    saveFailed = false;
    firstFailedSave.clear();
}

bool Processor::checkDoProcess()
{
    // Read once, so that the logged value and the answer agree even when another thread sets the
    // flag in between.
    const bool aborted = abortProcessing.load();
    qCDebug(ovProcessing).noquote() << QStringLiteral("Checking for abort condition: ")
            + (aborted ? QStringLiteral("true") : QStringLiteral("false"));
    return !aborted;
}

void Processor::finishedProcessing()
{
    if (Measurement* measurement = getInputMeasurement())
        measurement->emitSignalProcessingComplete();
    // A receiver may ask for the processor's deletion on this signal while the lines below still
    // have to run. Under runOnPool or runHere the run still counts as in flight, so deleteWhenIdle
    // waits for it. In live mode stopLiveTimer sends the signal instead.
    if (!liveMode)
        emit AllProcessingsDone(this);
    // A failed save is tested before the abort flag, so a run that was both aborted and unable to
    // save is reported as failed.
    if (hasFailedSave()) {
        reportFailedSave();
        qCWarning(ovProgress).noquote() << " \t " + failedSaveText();
    } else if (abortProcessing) {
        NotificationHub::instance()->sendProgressProcess(tr("All processings aborted"), -1);
        qCInfo(ovProgress) << " \t Aborted processing!!!!";
    } else {
        NotificationHub::instance()->sendProgressProcess(tr("All processings done"), 1);
        qCInfo(ovProgress) << " \t Finished processing!!!!";
    }
    releaseAllData(this);
}

void Processor::finishKit(Kit* kit, quint16 processorId)
{
    // A run whose results did not all reach the disk has not processed the kit.
    const bool aborted = isAborted() || hasFailedSave();
    // The outcome is decided in the calling thread and captured by value, so an abort that comes
    // while the change is queued does not alter what is recorded for this kit.
    changeKitInItsThread(kit, [processorId, aborted](Kit* k) {
        if (aborted)
            return k->setProcessingAborted(processorId);
        if (k->setIsProcessed(processorId))
            return true;
        // Not recorded on the disk: the kit stays due here too, as it will be when read again.
        k->setProcessingAborted(processorId);
        return false;
    });
}

namespace {

// The kit's thread's answer to a change; the change's functor releases the waiter also when
// it is dropped unrun (the kit went first).
struct KitAnswer
{
    QSemaphore done;
    std::atomic<bool> answered {false};
    std::atomic<bool> saved {true};
    // The first answer stands.
    void give(bool recordSaved)
    {
        // The exchange lets a single caller through, so the semaphore is released once at most.
        // The result is stored before the release, so a waiter that has acquired the semaphore
        // reads the finished value.
        if (answered.exchange(true))
            return;
        saved = recordSaved;
        done.release();
    }
};

class AnswerWhenDropped
{
public:
    explicit AnswerWhenDropped(std::shared_ptr<KitAnswer> answer)
        : answer(std::move(answer))
    {
    }
    // Each copy would give an answer when destroyed, so copying is ruled out and the functor
    // shares one object through a shared_ptr.
    AnswerWhenDropped(const AnswerWhenDropped&) = delete;
    AnswerWhenDropped& operator=(const AnswerWhenDropped&) = delete;
    ~AnswerWhenDropped() { answer->give(true); }

private:
    std::shared_ptr<KitAnswer> answer;
};

} // namespace

// The change is copied into the queued functor because it may still run after the wait has
// expired. It must therefore not capture the caller's locals by reference. An answer that comes
// after the deadline is ignored, and the run stays failed.
bool Processor::changeKitInItsThread(Kit* kit, const std::function<bool(Kit*)>& change)
{
    if (!kit)
        return true;
    // A record that could not be saved is the run's failure, which the run reports.
    const auto changeTold = [change](Kit* k) {
        const Storable::FailureToldByCaller toldByTheRun;
        return change(k);
    };
    bool saved = true;
    // In the kit's own thread the change runs directly: a queued call could not be handled while
    // this same thread sat waiting for it.
    if (kit->thread() == QThread::currentThread()) {
        saved = changeTold(kit);
    } else {
        auto answer = std::make_shared<KitAnswer>();
        auto dropped = std::make_shared<AnswerWhenDropped>(answer);
        const QPointer<Kit> guarded(kit);
        QMetaObject::invokeMethod(
            kit,
            [guarded, changeTold, answer, dropped] {
                if (guarded)
                    answer->give(changeTold(guarded));
            },
            Qt::QueuedConnection);
        // The run reports its end only once the kit's record is known to be on the disk. The
        // wait is bounded: at the program's end the kit's thread may never get to the change,
        // and a stopping worker thread gives up at once.
        QDeadlineTimer deadline(kKitAnswerMs);
        // Waiting in slices of 50 ms lets the loop notice an interruption request soon, instead of
        // only after the full kKitAnswerMs.
        while (!answer->done.tryAcquire(1, 50)) {
            if (deadline.hasExpired() || QThread::currentThread()->isInterruptionRequested()) {
                qCWarning(ovDsp).noquote()
                    << "Kit " + kit->getName() + " did not confirm that its record was saved";
                answer->give(false);
                answer->done.acquire(); // whichever answer came first, it is complete now
                break;
            }
        }
        saved = answer->saved;
    }
    if (!saved)
        noteFailedSave(tr("the record of kit %1").arg(kit->getName()));
    return saved;
}

// The call is queued, so it returns at once and the registry does the work in its own thread. It
// is made by name, so renaming releaseAll or making it a plain method would fail at run time, not
// when compiling.
void Processor::releaseAllData(Processor* p)
{
    Q_UNUSED(p)
    QMetaObject::invokeMethod(TrackChunkRegistry::getInstance(), "releaseAll", Qt::QueuedConnection);
}

// --- Progress ---

QString Processor::devTrackID(quint64 device, Track::TrackIDs trackID, int vectorCol)
{
    // Device 0x1A2B with a track id of value 16 gives "1a2b10", and column 2 makes it "1a2b102".
    // Column 0 adds no digit, so a step must be registered and updated with the same column to be
    // found.
    QString key = QString::number(device, 16) + QString::number(quint32(trackID), 16);
    if (vectorCol != 0)
        key += QString::number(vectorCol, 16);
    return key;
}

quint8 Processor::percentOf(quint64 position, quint64 total)
{
    if (total == 0 || position >= total)
        return 100;
    // Multiplying first keeps the fraction that integer division would lose: 1 of 3 gives 100 / 3
    // = 33. The result is rounded down, so 199 of 200 gives 99, and 100 is kept for a position
    // that has reached the total.
    return quint8(position * 100 / total);
}

void Processor::initProgress(Kit* kit, const QString& devTrackID)
{
    if (!kit)
        return;
    QMutexLocker locker(&reportProgressMutex);
    // The first step of a kit creates its entry here. Each call appends, so registering the same
    // key twice leaves two steps in the average, of which setProgress updates the first it finds.
    KitProgress& entry = processingStats[kit];
    entry.kit = kit;
    entry.steps.append({devTrackID, 0});
}

void Processor::setProgress(Kit* kit, const QString& devTrackID, quint8 progress)
{
    if (!kit)
        return;
    QMutexLocker locker(&reportProgressMutex);
    auto found = processingStats.find(kit);
    if (found == processingStats.end())
        return;
    QList<QPair<QString, quint8>>& steps = found->steps;
    for (int i = 0; i < steps.size(); ++i) {
        if (steps.at(i).first == devTrackID) {
            // Changing the list inside the loop is possible only because the method returns right
            // after the append; going on would skip an element.
            steps.removeAt(i);
            steps.append({devTrackID, progress});
            return;
        }
    }
}

QString Processor::kitReportName(Kit* kit) const
{
    // The activity-monitoring kits are named by the user (kit attribute 1); other kits by id.
    Measurement* measurement = getInputMeasurement();
    if (measurement && measurement->getMeasurementType() == 1) {
        const QString name = kit->getKitAttribute(1).toString();
        if (!name.isEmpty())
            return name;
    }
    return kit->getName();
}

void Processor::updateProgress()
{
    QMap<QString, QString> report;
    {
        QMutexLocker locker(&reportProgressMutex);
        for (const KitProgress& entry : qAsConst(processingStats)) {
            // The map is keyed by the raw pointer, which says nothing about the kit's lifetime.
            // The QPointer in the entry turns null when the kit is deleted, and such an entry is
            // passed over.
            if (!entry.kit)
                continue;
            int sum = 0;
            for (const auto& step : entry.steps)
                sum += step.second;
            // Steps at 100, 50 and 0 give 150 / 3 = 50. Registered steps that have not begun count
            // as 0, so all steps should be registered early or the average drops when a new one
            // joins.
            const int average = entry.steps.isEmpty() ? 0 : sum / entry.steps.size();
            report.insert(kitReportName(entry.kit), QString::number(average));
        }
        while (report.size() > kMaxReportedKits)
            report.erase(std::prev(report.end()));
        currentlyProcessedKits = report;
    }
    const int total = kitsToProcessTotal;
    // Emitted after the lock is released: the mutex is not recursive, so a directly connected
    // receiver that calls getCurrentlyProcessedKits would otherwise block forever.
    emit newProcessingState(total - kitsToProcessRemaining, total, report);
}

QMap<QString, QString> Processor::getCurrentlyProcessedKits() const
{
    QMutexLocker locker(&reportProgressMutex);
    return currentlyProcessedKits;
}

void Processor::setKitCounts(int total, int remaining)
{
    kitsToProcessTotal = total;
    kitsToProcessRemaining = remaining;
}

void Processor::kitsJoinRun(int kits)
{
    // Raising both counts leaves the number of finished kits as it was: with 5 in total and 2
    // remaining, 3 more give 8 and 5, still 3 done.
    kitsToProcessTotal += kits;
    kitsToProcessRemaining += kits;
}

bool Processor::kitLeftRun()
{
    // One atomic step, so that of two kits ending at once only one sees the run end.
    return kitsToProcessRemaining.fetch_sub(1) == 1;
}

void Processor::removeProgress(Kit* kit)
{
    QMutexLocker locker(&reportProgressMutex);
    processingStats.remove(kit);
}

void Processor::startGuiUpdate()
{
    if (progressReportTimer->isActive())
        return;
    // The timer first fires after a full interval, so the state is also sent once right away. It
    // carries the kit names of the last report, since nothing is rebuilt here.
    progressReportTimer->start(kProgressReportIntervalMs);
    const int total = kitsToProcessTotal;
    emit newProcessingState(total - kitsToProcessRemaining, total, getCurrentlyProcessedKits());
}

void Processor::stopGuiUpdate()
{
    progressReportTimer->stop();
    // The last tick may be up to one interval old, so the final counts are sent once more after
    // the timer has stopped.
    const int total = kitsToProcessTotal;
    emit newProcessingState(total - kitsToProcessRemaining, total, getCurrentlyProcessedKits());
}

// --- Runs on the thread pool ---

void Processor::beginRun()
{
    QMutexLocker locker(&lifeMutex);
    ++runsInFlight;
}

void Processor::endRun()
{
    bool deleteNow = false;
    {
        QMutexLocker locker(&lifeMutex);
        // The decrement and the test share one lock with deleteWhenIdle, so a deletion request
        // either sees this run in flight and is left for it, or finds no run and deletes by
        // itself.
        deleteNow = --runsInFlight == 0 && deleteRequested;
    }
    // Nothing of the processor is touched after this.
    if (deleteNow)
        deleteLater();
}

void Processor::runOnPool(std::function<void()> work)
{
    // Counted before the work is queued, not when it starts, so that a run still waiting for a
    // free pool thread also holds off the deletion.
    beginRun();
    QThreadPool::globalInstance()->start([this, work = std::move(work)] {
        {
            // A run notes every save that failed and reports them at its end.
            const Storable::FailureToldByCaller toldByTheRun;
            work();
        }
        endRun();
    });
}

void Processor::runHere(const std::function<void()>& work)
{
    beginRun();
    {
        const Storable::FailureToldByCaller toldByTheRun;
        work();
    }
    endRun();
}

void Processor::deleteWhenIdle()
{
    QMutexLocker locker(&lifeMutex);
    if (runsInFlight > 0) {
        deleteRequested = true;
        return;
    }
    // Once deleteLater is posted, the processor's thread may destroy the object and this mutex
    // with it, so the lock must be gone before.
    locker.unlock();
    deleteLater();
}

// --- Live mode ---

int Processor::liveIntervalMs()
{
    return Helper::getInstance()->getBoundedIntSetting(
        QStringLiteral("SignalProcessing/LiveProcessIntervalMs"));
}

void Processor::setLiveMode(bool on)
{
    // The exchange returns the previous value, so a repeated call with the same value ends here.
    // Otherwise a second switch-off would save and announce the end again.
    if (liveMode.exchange(on) == on)
        return;
    // The timer belongs to the processor's thread.
    if (QThread::currentThread() == thread())
        applyLiveMode(on);
    else
        QMetaObject::invokeMethod(this, [this, on] { applyLiveMode(on); }, Qt::QueuedConnection);
}

void Processor::applyLiveMode(bool on)
{
    if (on)
        startLiveTimer();
    else
        stopLiveTimer();
}

void Processor::startLiveTimer()
{
    liveProcessTimer->setInterval(liveIntervalMs());
    // Stopping the timer leaves this connection in place. Without the unique flag, switching live
    // mode on a second time would run timedProcessing twice per tick.
    connect(liveProcessTimer, &QTimer::timeout, this, &Processor::timedProcessing,
        Qt::UniqueConnection);
    liveProcessTimer->start();
}

void Processor::stopLiveTimer()
{
    qCInfo(ovLive).noquote() << QStringLiteral(" stopping live processing ")
            + QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    liveProcessTimer->stop();
    qCInfo(ovLive).noquote() << QStringLiteral(" stopped live processing ")
            + QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    if (Measurement* measurement = getInputMeasurement()) {
        const Storable::FailureToldByCaller toldBelow;
        bool saved = measurement->saveAllTrackLists();
        // The call stands before "&& saved" so that it is carried out even when an earlier step
        // failed; the other way round, one failure would skip the remaining saves.
        saved = measurement->releaseAllTrackLists() && saved;
        saved = measurement->saveToDisk() && saved;
        if (!saved)
            noteFailedSave(tr("the live results of measurement %1")
                               .arg(measurement->getMeasurementIDString()));
    }
    emit AllProcessingsDone(this);
    if (hasFailedSave())
        reportFailedSave();
}

void Processor::timedProcessing()
{
    // The setting is read on every tick and the timer keeps running while processing is disabled,
    // so enabling it again takes effect at the next tick without leaving live mode.
    const QVariant enabled
        = Helper::getInstance()->getSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"));
    // Stored by the screens as the text "true"/"false"; a missing key counts as on.
    if (enabled.isValid() && !enabled.toBool())
        return;
    // Read again before each run, so a changed interval applies without restarting live mode.
    liveProcessTimer->setInterval(liveIntervalMs());
    // Live results that could not be saved are reported when live processing stops.
    const Storable::FailureToldByCaller toldAtTheStop;
    startProcessing();
}
