#pragma once

#include "DSP/ProcessorIds.h"

#include <QMutex>
#include <QRecursiveMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <atomic>
#include <functional>

class Kit;
class Measurement;
class MeasurementController;
class Processor;
class ProcessorJob;
class QThread;

// Turns a request to process a measurement with a numbered processor into a running processor:
// it makes the processor of the id, gives it its attributes, wires it to the measurement
// controller, the notification hub and its own completion signal, and starts it on the right
// thread. It keeps the queue of processing jobs that run one after another on "processorThread",
// starts the per-kit runs of the kit-based editions, aborts runs and leaves live mode, and
// publishes the algorithm version of each processor (which the kits compare with the version in
// their processing history).
//
// Threads: the controller lives on "processorThread"; Init, workQueue and queued requests run
// there. The screens call its slots directly from the GUI thread: a request there runs its
// processor on the global thread pool until the first queued job was taken (parallel mode), and
// from then on is handed to "processorThread" (sequential mode), so no run ever blocks the GUI
// thread. The job queue and the current processor are guarded (the GUI thread appends and
// aborts while the worker thread takes jobs); processMutex keeps two set-ups from interleaving
// and is held for the whole of a sequential run. Every processor is moved to the controller's
// thread, where its timers run; it is deleted there once it reports AllProcessingsDone and no
// run of it is under way (on the pool, or in the thread that started it: a run that ends in the
// GUI thread's call still has its last lines to go when the deletion is asked for).
class ProcessorController : public QObject
{
    Q_OBJECT
public:
    enum ProcessingModes { sequential = 0, parallel = 1 };
    Q_ENUM(ProcessingModes)

    // The numeric processor ids shared with kits, screens and self-tests (ProcessorIds).
    enum AvailabeProcessors {
        KRilkoProcessor = ProcessorIds::KRilkoProcessor,
        KRuvoVaderUzerirProcessor = ProcessorIds::KRuvoVaderUzerirProcessor,
        KMerelProcessor = ProcessorIds::KMerelProcessor,
        KDecaProcessor = ProcessorIds::KDecaProcessor,
        KQuaternionProcessor = ProcessorIds::KQuaternionProcessor,
        KCommonProcessor = ProcessorIds::KCommonProcessor,
        KMagnetoCalibrationProcessor = ProcessorIds::KMagnetoCalibrationProcessor,
        KMagnetoCompensationProcessor = ProcessorIds::KMagnetoCompensationProcessor,
        KMagnetoMagnitudeProcessor = ProcessorIds::KMagnetoMagnitudeProcessor,
        KAccelerometerEarthReferenced = ProcessorIds::KAccelerometerEarthReferenced,
        KMagnetometerEarthReferenced = ProcessorIds::KMagnetometerEarthReferenced,
        KEarthReferencedAndCompensated = ProcessorIds::KEarthReferencedAndCompensated,
        KCountTags = ProcessorIds::KCountTags,
        KDecaSpeed = ProcessorIds::KDecaSpeed,
        KSprintsDetection = ProcessorIds::KSprintsDetection,
        KGonioMetry = ProcessorIds::KGonioMetry,
        KFootballProcessor = ProcessorIds::KFootballProcessor,
        KFootball = ProcessorIds::KFootball,
        KSpeedEst = ProcessorIds::KSpeedEst,
        KFootballUnify = ProcessorIds::KFootballUnify,
        KFootballPasses = ProcessorIds::KFootballPasses,
    };
    Q_ENUM(AvailabeProcessors)

    // Makes the processor class of an id. Each processor class registers itself under the ids
    // it serves; an id without a class makes nothing.
    using Maker = std::function<Processor*()>;
    static void setProcessorMaker(int processorId, Maker maker);

    explicit ProcessorController(MeasurementController* measurementController = nullptr);
    // Deletes the jobs still queued; stops no thread and deletes no processor.
    ~ProcessorController() override;

    // Names the thread, arranges Init when it starts and moves the controller there.
    void registerWorkerThread(QThread* thread, QString name);

    // A new processor of the id (reset, "ProcessorId" its id in lower-case hexadecimal, living
    // in the controller's thread), or null with a warning for an id without a class.
    Processor* createProcessor(AvailabeProcessors id);
    // The algorithm version of a processor: 1.01 for 1536, 1.023 for 257, 0.0 for the others.
    static double getProcessorVersion(int processorID);

    // As processMeasurementQml, for a caller that must know whether the run was taken: false
    // when it was refused (no measurement, another set-up holds the processing lock, no
    // processor of the id, the measurement is not on the host).
    bool tryProcessMeasurement(Measurement* measurement, int processorId, bool liveMode,
        bool forceProcess, const QString& kitString);

    ProcessingModes getProcessingMode() const { return processingMode.load(); }
    Processor* getCurrentProcessor() const;
    int queuedJobCount() const;

public slots:
    void Init();
    // Sets up and starts one run (see the class comment for the thread it runs on).
    void processMeasurement(quint64 measurementId, quint16 processorId, bool liveMode = false,
        bool forceProcess = false, QString kitString = QString());
    void processMeasurementQml(Measurement* measurement, int processorId, bool liveMode = false,
        bool forceProcess = false, QString kitString = QString());
    // Ids as text (measurement hexadecimal, processor decimal); runs on the worker thread.
    void processMeasurementQml(QString measurementIdStr, QString processorIdStr, bool liveMode);
    // Queues a job (device hexadecimal; text that does not parse means every device) and has the
    // worker thread run the queue. name is what the user chose the processor by (the chooser's
    // entry); a job that cannot start is reported under it, else under the processor's number.
    void addProcessingToQueueQml(QString measurementIdStr, QString deviceIdStr,
        QString processorIdStr, bool liveMode, QString name = QString());
    // Runs every queued job in turn, then reports on the hub: "All processings done" (1) when
    // every job ran to its end, the failure of the first job whose results could not all be
    // saved (-1, "Processing failed: ..."), "All processings aborted" (-1) when one was aborted,
    // "Processing could not be started: " and why (-1) when one could not start. A call that
    // finds the queue empty reports nothing. A run on the pool whose results could not all be
    // saved reports its failure when it ends.
    void workQueue();
    // Processes one kit of the measurement on the pool; the processor of the last kit request is
    // reused for the next kit of the same id (starting without the abort of an earlier run).
    void processKit(quint64 measurementID, Kit* kit, int processorID);
    void abortProcessing();
    void stopLiveMode();
    void processingFinished(Processor* processorToDelete);

signals:
    void allProcessingsFinished();
    // A run that processMeasurement started ended (with its processor's AllProcessingsDone):
    // which measurement and processor id, for callers that wait for their own run.
    void measurementProcessed(quint64 measurementId, quint16 processorId);

private:
    enum class RunStart { Started, Aborted, Failed, NotStarted };
    // failure: the user's text of a run that ended here and could not save all its results.
    RunStart startRun(quint64 measurementId, quint16 processorId, bool liveMode, bool forceProcess,
        const QString& kitString, QString* failure = nullptr);
    // Why the job's run did not start, for the user: no processor of its id, its measurement not
    // on the host, or another run held the set-up.
    QString notStartedReason(const ProcessorJob& job) const;
    void connectProcessor(Processor* processor, bool deleteWhenDone);
    void setCurrentProcessor(Processor* processor);

    std::atomic<ProcessingModes> processingMode {parallel};
    MeasurementController* measurementController = nullptr;
    // The processor most recently made or reused, for abort and live mode. Recursive: leaving
    // live mode in the processor's own thread ends its run, which forgets it, under the lock.
    mutable QRecursiveMutex currentMutex;
    QPointer<Processor> currentProcessor;
    std::atomic<Measurement*> currentMeasurement {nullptr};
    // Tried, never waited for: it keeps two set-ups from interleaving.
    QMutex processMutex;
    mutable QMutex queueMutex;
    QQueue<ProcessorJob*> processorJobs;
    QThread* workerThread = nullptr;
};
