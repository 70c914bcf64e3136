/*
 * Starts processors on host measurements and reports how the runs ended. Most requests meet in
 * startRun, which makes the processor from a table of registered makers, connects it and runs it
 * on the pool or, in sequential mode, on this controller's own thread. Queued jobs reach it
 * through workQueue, which drains them one by one and sends a single summary to the hub.
 * processKit goes its own way and keeps its processor for later kits. A maker must be registered
 * before its id can run. Abort and live-mode calls act on currentProcessor, the latest one set.
 */
#include "ProcessorController.h"

#include "Controller/MeasurementController.h"
#include "DSP/Processor.h"
#include "DSP/ProcessorJob.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "WorkerThread.h"

#include <QMap>
#include <QThread>

namespace {

// Guards the table of makers(); whoever calls makers() must hold it for as long as the returned
// reference is used.
QMutex g_makerMutex;

QMap<int, ProcessorController::Maker>& makers()
{
    // A local static is built on the first call, so a maker can be registered even during static
    // initialisation.
    static QMap<int, ProcessorController::Maker> table;
    return table;
}

// Lower-case digits without a prefix or padding: 255 gives "ff" and 0 gives "0".
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

bool hasMaker(int processorId)
{
    QMutexLocker locker(&g_makerMutex);
    return makers().contains(processorId);
}

} // namespace

// Registering an id again replaces its maker; an empty maker removes the entry, after which
// createProcessor returns null for that id.
void ProcessorController::setProcessorMaker(int processorId, Maker maker)
{
    QMutexLocker locker(&g_makerMutex);
    if (maker)
        makers().insert(processorId, std::move(maker));
    else
        makers().remove(processorId);
}

ProcessorController::ProcessorController(MeasurementController* measurementController)
    : measurementController(measurementController)
{
    // Queued connections copy their arguments by type name, so these types must be known before a
    // signal carrying them crosses threads, as AllProcessingsDone does from a pool thread.
    qRegisterMetaType<Processor*>("Processor*");
    qRegisterMetaType<Kit*>("Kit*");
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    // The kits compare their processing history with these versions.
    Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
}

// Only jobs still waiting are deleted here; a job that workQueue has dequeued belongs to
// workQueue.
ProcessorController::~ProcessorController()
{
    QMutexLocker locker(&queueMutex);
    qDeleteAll(processorJobs);
    processorJobs.clear();
}

void ProcessorController::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    WorkerThread::attach(this, thread, name, &ProcessorController::Init);
}

void ProcessorController::Init()
{
    qCDebug(ovThreading) << "Processor controller runs on" << QThread::currentThread();
}

// An id without a version here yields 0.0, so a new processor needs its own case for the kits'
// history comparison.
double ProcessorController::getProcessorVersion(int processorID)
{
    switch (processorID) {
    case KMerelProcessor:
        return 1.01;
    case KRilkoProcessor:
        return 1.023;
    default:
        return 0.0;
    }
}

// Returns null when the id has no maker or the maker returns null. The caller takes over the new
// processor and has to arrange its deletion.
Processor* ProcessorController::createProcessor(AvailabeProcessors id)
{
    Maker maker;
    {
        // The maker is copied under the lock and called after it is released, so a slow maker
        // blocks nobody and one that registers another maker does not deadlock.
        QMutexLocker locker(&g_makerMutex);
        maker = makers().value(int(id));
    }
    Processor* processor = maker ? maker() : nullptr;
    if (!processor) {
        qCWarning(ovProcessing) << " Warning, requested Processor not found, returning NULL.";
        return nullptr;
    }
    processor->reset();
    processor->setAttribute(QStringLiteral("ProcessorId"), hex(quint64(id)));
    // Its timers and queued slots run here, never in the thread of a screen.
    if (processor->thread() != thread())
        processor->moveToThread(thread());
    return processor;
}

// The lock covers only the read of the pointer. Code that must keep the processor from being
// handed to deletion holds currentMutex during its call too, as abortProcessing does.
Processor* ProcessorController::getCurrentProcessor() const
{
    QMutexLocker locker(&currentMutex);
    return currentProcessor.data();
}

void ProcessorController::setCurrentProcessor(Processor* processor)
{
    QMutexLocker locker(&currentMutex);
    currentProcessor = processor;
}

// Counts waiting jobs only; the running one has already left the queue.
int ProcessorController::queuedJobCount() const
{
    QMutexLocker locker(&queueMutex);
    return processorJobs.size();
}

// startRun passes true, so processingFinished disposes of the processor after its run; processKit
// passes false and keeps it.
void ProcessorController::connectProcessor(Processor* processor, bool deleteWhenDone)
{
    if (measurementController) {
        connect(processor, &Processor::OutputMeasurementCreated, measurementController,
            &MeasurementController::addMeasurementOnHostToList);
    }
    if (deleteWhenDone)
        connect(processor, &Processor::AllProcessingsDone, this, &ProcessorController::processingFinished);
    connect(processor, &Processor::AllProcessingsDone, this, &ProcessorController::allProcessingsFinished);
    connect(processor, &Processor::newProcessingState, NotificationHub::instance(),
        &NotificationHub::sendNewProcessingState);
}

void ProcessorController::processMeasurement(quint64 measurementId, quint16 processorId,
    bool liveMode, bool forceProcess, QString kitString)
{
    startRun(measurementId, processorId, liveMode, forceProcess, kitString);
}

// Started also covers runs that were merely queued or handed to the pool, whose outcome the caller
// does not learn here. Failed and Aborted come only from sequential runs that finish within the
// call, and failure is written only together with Failed.
ProcessorController::RunStart ProcessorController::startRun(quint64 measurementId,
    quint16 processorId, bool liveMode, bool forceProcess, const QString& kitString,
    QString* failure)
{
    if (processingMode == sequential && QThread::currentThread() != thread()) {
        // Sequential runs happen one after another on the worker thread; running one here would
        // block the caller (the screens) until it ends, the abort button included.
        QMetaObject::invokeMethod(
            this,
            [this, measurementId, processorId, liveMode, forceProcess, kitString] {
                // failure is left out on purpose: it points to the caller's variable, which may be
                // gone when this runs.
                startRun(measurementId, processorId, liveMode, forceProcess, kitString);
            },
            Qt::QueuedConnection);
        return RunStart::Started;
    }
    // Does not wait: a request that meets another set-up is refused. A sequential run holds the
    // mutex until it ends, a pool run only while it is being set up.
    if (!processMutex.tryLock()) {
        qCWarning(ovProcessing) << "could not aquire processor mutex";
        return RunStart::NotStarted;
    }
    Processor* processor = createProcessor(AvailabeProcessors(processorId));
    // From here on abortProcessing reaches this processor and no longer an earlier one that may
    // still be running on the pool.
    setCurrentProcessor(processor);
    if (!processor) {
        processMutex.unlock();
        return RunStart::NotStarted;
    }
    processor->setAttribute(
        QStringLiteral("deviceSerial"), Helper::quint64FromHexString(kitString));
    processor->setLiveMode(liveMode);
    Measurement* measurement
        = measurementController ? measurementController->getMeasurementOnHostById(measurementId) : nullptr;
    currentMeasurement = measurement;
    if (!measurement) {
        // It never starts and nobody would delete it.
        qCWarning(ovProcessing).noquote() << " Measurement to process not found: " + hex(measurementId);
        setCurrentProcessor(nullptr);
        processor->deleteWhenIdle();
        processMutex.unlock();
        return RunStart::NotStarted;
    }
    // Connected before anything starts, because a run made with runHere can end inside this call
    // and its signals would be missed.
    connectProcessor(processor, true);
    // Captures the ids by value, so a late delivery does not depend on the processor or the
    // measurement still existing.
    connect(processor, &Processor::AllProcessingsDone, this, [this, measurementId, processorId] {
        emit measurementProcessed(measurementId, processorId);
    });
    processor->setInputMeasurement(measurement);

    // Stays Started for KMerelProcessor in either mode; only the sequential branch at the end
    // changes it.
    RunStart result = RunStart::Started;
    if (processorId == KMerelProcessor) {
        if (!kitString.isEmpty()) {
            processor->runOnPool([processor, forceProcess, kitString] {
                processor->startProcessKit(forceProcess, kitString);
            });
        } else {
            // That processor spreads its kits over the pool itself. Without kits to process it
            // ends its run in this call, and the deletion that its end asks for in the
            // controller's thread must wait until the call has returned.
            processor->runHere([processor, forceProcess] {
                processor->startProcessingAllKits(forceProcess);
            });
        }
    } else {
        processor->initProcessing();
        // Replaces the hexadecimal text set by createProcessor with the number, which processKit
        // compares: id 12 was "c" and is now 12.
        processor->setAttribute(QStringLiteral("ProcessorId"), int(processorId));
        // In live mode the processor is only initialised and connected; startProcessing is not
        // called here.
        if (!liveMode) {
            if (processingMode == parallel) {
                processor->runOnPool([processor] {
                    processor->startProcessing();
                    // Nobody reports the end of such a run, but the screens hear of a failure.
                    processor->saveOutputLists();
                    processor->reportFailedSave();
                });
            } else {
                // The run ends before this returns; the processor is deleted later.
                processor->runHere([processor, &result, failure] {
                    processor->startProcessing();
                    processor->saveOutputLists();
                    // A failed save outranks an abort: a run that was aborted and also could not
                    // save counts as Failed.
                    if (processor->hasFailedSave()) {
                        result = RunStart::Failed;
                        if (failure)
                            *failure = processor->failedSaveText();
                    } else if (processor->isAborted()) {
                        result = RunStart::Aborted;
                    }
                });
            }
        }
    }
    processMutex.unlock();
    return result;
}

// A null measurement is ignored. The processor id is narrowed to 16 bits, so it must lie in 0 to
// 65535; 65537 would become 1.
void ProcessorController::processMeasurementQml(Measurement* measurement, int processorId,
    bool liveMode, bool forceProcess, QString kitString)
{
    if (!measurement)
        return;
    processMeasurement(measurement->getMeasurementID(), quint16(processorId), liveMode,
        forceProcess, kitString);
}

// True means the request was accepted, not that it succeeded: a run that failed or was aborted
// also gives true.
bool ProcessorController::tryProcessMeasurement(Measurement* measurement, int processorId,
    bool liveMode, bool forceProcess, const QString& kitString)
{
    if (!measurement)
        return false;
    return startRun(measurement->getMeasurementID(), quint16(processorId), liveMode, forceProcess,
               kitString)
        != RunStart::NotStarted;
}

// The measurement id is read as hexadecimal and the processor id as decimal: "10" and "10" mean
// measurement 16 and processor 10. If either does not parse, nothing is started. The start is
// always queued, so the caller returns first.
void ProcessorController::processMeasurementQml(
    QString measurementIdStr, QString processorIdStr, bool liveMode)
{
    bool measurementOk = false;
    bool processorOk = false;
    const quint64 measurementId = Helper::quint64FromHexString(measurementIdStr, &measurementOk);
    const quint64 processorId = Helper::quint64FromDecString(processorIdStr, &processorOk);
    qCInfo(ovProcessing).noquote() << " start processing measurement : " + QString::number(measurementId)
            + " with processor: " + QString::number(processorId);
    if (!measurementOk || !processorOk)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, measurementId, processorId, liveMode] {
            processMeasurement(measurementId, quint16(processorId), liveMode);
        },
        Qt::QueuedConnection);
}

void ProcessorController::addProcessingToQueueQml(QString measurementIdStr, QString deviceIdStr,
    QString processorIdStr, bool liveMode, QString name)
{
    bool measurementOk = false;
    bool processorOk = false;
    const quint64 measurementId = Helper::quint64FromHexString(measurementIdStr, &measurementOk);
    const quint64 processorId = Helper::quint64FromDecString(processorIdStr, &processorOk);
    // Text that does not parse gives 0: every device.
    const quint64 deviceSerial = Helper::quint64FromHexString(deviceIdStr);
    if (!measurementOk || !processorOk)
        return;
    // The queue owns the job until workQueue takes and deletes it, or the destructor does.
    auto* job = new ProcessorJob(measurementId, deviceSerial, processorId, liveMode);
    job->setName(name);
    {
        QMutexLocker locker(&queueMutex);
        qCInfo(ovProcessing) << " numer of processorJobs: " << processorJobs.size();
        processorJobs.enqueue(job);
    }
    // Called by name, so workQueue must remain invokable by the meta-object system. From this
    // controller's thread the call is direct, hence the queue lock is released before it.
    QMetaObject::invokeMethod(this, "workQueue");
}

// Runs until the queue is empty, including jobs added meanwhile, then sends one report. It must
// run in this controller's thread: elsewhere startRun would only queue each run and return Started
// without its outcome.
void ProcessorController::workQueue()
{
    bool ranJob = false;
    bool aborted = false;
    bool notStarted = false;
    QString failure;
    QString whyNotStarted;
    for (;;) {
        ProcessorJob* job = nullptr;
        {
            // Held only to take one job, so that others can add and count jobs during a long run.
            QMutexLocker locker(&queueMutex);
            if (processorJobs.isEmpty())
                break;
            job = processorJobs.dequeue();
        }
        // Not set back afterwards, so later requests through startRun run sequentially as well.
        processingMode = sequential;
        QString jobFailure;
        const RunStart start = startRun(job->getMeasurementId(), quint16(job->getProcessorID()),
            job->getLiveMode(), false, hex(job->getDeviceSerial()), &jobFailure);
        // The first failure text is kept for the report; later ones do not replace it.
        if (failure.isEmpty())
            failure = jobFailure;
        ranJob = true;
        // An abort ends one run, not the queue: the loop goes on with the next job. If of three
        // jobs one finishes, one is aborted and one does not start, the report says aborted.
        aborted = aborted || start == RunStart::Aborted;
        notStarted = notStarted || start == RunStart::NotStarted;
        // Asked before the job is deleted, and right after the refusal, while the state that
        // caused it is most likely unchanged.
        if (start == RunStart::NotStarted && whyNotStarted.isEmpty())
            whyNotStarted = notStartedReason(*job);
        delete job;
    }
    // A call that finds the queue empty (its job was taken by a run of the queue already under
    // way) has nothing to report: it would overwrite that run's report.
    if (!ranJob)
        return;
    NotificationHub* hub = NotificationHub::instance();
    // Results that did not reach the disk weigh most: the user has to act (make room, run again).
    if (!failure.isEmpty())
        hub->sendProgressProcess(failure, -1);
    else if (aborted)
        hub->sendProgressProcess(tr("All processings aborted"), -1);
    else if (notStarted)
        hub->sendProgressProcess(tr("Processing could not be started: %1").arg(whyNotStarted), -1);
    else
        hub->sendProgressProcess(tr("All processings done"), 1);
}

// startRun gives no reason, so it is worked out afterwards by elimination: no maker, then no
// measurement, and what remains is put down to the set-up mutex being taken.
QString ProcessorController::notStartedReason(const ProcessorJob& job) const
{
    if (!hasMaker(int(job.getProcessorID()))) {
        if (!job.getName().isEmpty())
            return tr("this program has no processor \"%1\"").arg(job.getName());
        return tr("this program has no processor %1").arg(job.getProcessorID());
    }
    if (!measurementController
        || !measurementController->getMeasurementOnHostById(job.getMeasurementId()))
        return tr("the measurement %1 is not loaded").arg(hex(job.getMeasurementId()));
    return tr("another processing was being set up");
}

// Always runs on the pool, whatever the processing mode, and does not take processMutex. A null
// kit or an unknown measurement is ignored.
void ProcessorController::processKit(quint64 measurementID, Kit* kit, int processorID)
{
    Measurement* measurement
        = measurementController ? measurementController->getMeasurementOnHostById(measurementID) : nullptr;
    if (!measurement || !kit)
        return;
    currentMeasurement = measurement;
    Processor* processor = getCurrentProcessor();
    // toInt() needs the id stored as a number; the text "c" that createProcessor stores for id 12
    // would read as 0 and never match.
    if (processor && processor->getAttribute(QStringLiteral("ProcessorId")).toInt() == processorID) {
        // An abort of an earlier kit's run must not stop this kit before it starts.
        processor->clearAbortFlag();
    } else {
        processor = createProcessor(AvailabeProcessors(processorID));
        if (!processor)
            return;
        setCurrentProcessor(processor);
        // Not deleted when done: it stays for the next kit of the same id.
        connectProcessor(processor, false);
        processor->setAttribute(QStringLiteral("ProcessorId"), processorID);
    }
    // Set for a reused processor too, since the next kit may belong to another measurement.
    processor->setInputMeasurement(measurement);
    // The id is taken as text now, so the pool thread does not touch the kit pointer.
    const QString kitId = hex(kit->getID());
    processor->runOnPool([processor, kitId] { processor->startProcessKit(false, kitId); });
}

void ProcessorController::abortProcessing()
{
    qCInfo(ovProcessing) << "****** About to abort current processings";
    // Held during the stop call, so processingFinished cannot hand the processor to deletion in
    // between. Jobs still in the queue are not removed.
    QMutexLocker locker(&currentMutex);
    if (currentProcessor)
        currentProcessor->stopProcessing();
}

// Stops the current processor whether or not it is in live mode; without one it does nothing.
void ProcessorController::stopLiveMode()
{
    QMutexLocker locker(&currentMutex);
    if (!currentProcessor)
        return;
    currentProcessor->stopProcessing();
    currentProcessor->setLiveMode(false);
}

void ProcessorController::processingFinished(Processor* processorToDelete)
{
    if (!processorToDelete)
        return;
    {
        // A newer run stays reachable for abort and live mode.
        QMutexLocker locker(&currentMutex);
        if (currentProcessor == processorToDelete)
            currentProcessor = nullptr;
    }
    // Not a plain delete: the code in startRun still uses the processor after startProcessing, to
    // save the output lists and look for failed saves.
    processorToDelete->deleteWhenIdle();
}
