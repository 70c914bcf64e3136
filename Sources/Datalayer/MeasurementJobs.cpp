/*
 * Keeps one process-wide table, guarded by a single mutex, of the jobs each measurement has on a
 * thread pool. A job is entered before its pool gets it and takes itself out once its work has
 * returned, then wakes the waiting threads. Waiting and busy checks look only for the
 * measurement's key, so a key must not stay behind with an empty list.
 */
#include "MeasurementJobs.h"

#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <QVector>
#include <QWaitCondition>

namespace {

struct Job
{
    // Unique across measurements, from 1 up; a position would not do, as it shifts when an earlier
    // job is removed.
    quint64 number = 0;
    MeasurementJobs::Cancel cancel;
};

// Lives as long as the process: a job that ends during the exit still finds it.
struct Registry
{
    QMutex mutex;
    QWaitCondition ended;
    QHash<const Measurement*, QVector<Job>> running;
    quint64 lastNumber = 0;
};

Registry& registry()
{
    static Registry* jobs = new Registry;
    return *jobs;
}

// The caller holds the mutex, which is not recursive: a hook that calls back into MeasurementJobs
// would deadlock.
void cancelLocked(const QVector<Job>& jobs)
{
    for (const Job& job : jobs) {
        if (job.cancel)
            job.cancel();
    }
}

} // namespace

void MeasurementJobs::start(const Measurement* measurement, Work work, Cancel cancel)
{
    startCounted(QThreadPool::globalInstance(), measurement, std::move(work), std::move(cancel));
}

void MeasurementJobs::startOn(QThreadPool* pool, const Measurement* measurement, Work work)
{
    startCounted(pool, measurement, std::move(work), Cancel());
}

void MeasurementJobs::startCounted(
    QThreadPool* pool, const Measurement* measurement, Work work, Cancel cancel)
{
    Registry& jobs = registry();
    quint64 number = 0;
    {
        // Entered before the pool starts it, so a job still queued already holds up waitFor().
        QMutexLocker locker(&jobs.mutex);
        number = ++jobs.lastNumber;
        jobs.running[measurement].append({number, std::move(cancel)});
    }
    pool->start([measurement, number, work = std::move(work)] {
        work();
        Registry& jobs = registry();
        QMutexLocker locker(&jobs.mutex);
        auto it = jobs.running.find(measurement);
        if (it != jobs.running.end()) {
            QVector<Job>& list = it.value();
            for (int i = 0; i < list.size(); ++i) {
                if (list.at(i).number == number) {
                    list.removeAt(i);
                    break;
                }
            }
            if (list.isEmpty())
                jobs.running.erase(it);
        }
        // Wakes all, since the waiters may be waiting for different measurements.
        jobs.ended.wakeAll();
    });
}

void MeasurementJobs::cancel(const Measurement* measurement)
{
    Registry& jobs = registry();
    QMutexLocker locker(&jobs.mutex);
    // value() gives an empty list for an unknown measurement; operator[] would add a key that
    // waitFor() never sees go.
    cancelLocked(jobs.running.value(measurement));
}

void MeasurementJobs::cancelAll()
{
    Registry& jobs = registry();
    QMutexLocker locker(&jobs.mutex);
    for (const QVector<Job>& list : qAsConst(jobs.running))
        cancelLocked(list);
}

bool MeasurementJobs::waitFor(const Measurement* measurement, QDeadlineTimer deadline)
{
    Registry& jobs = registry();
    QMutexLocker locker(&jobs.mutex);
    while (jobs.running.contains(measurement)) {
        // The wait releases the mutex so that jobs can remove themselves; after a timeout the
        // table decides, as the last job may have just ended.
        if (!jobs.ended.wait(&jobs.mutex, deadline))
            return !jobs.running.contains(measurement);
    }
    return true;
}

bool MeasurementJobs::waitForAll(QDeadlineTimer deadline)
{
    Registry& jobs = registry();
    QMutexLocker locker(&jobs.mutex);
    while (!jobs.running.isEmpty()) {
        if (!jobs.ended.wait(&jobs.mutex, deadline))
            return jobs.running.isEmpty();
    }
    return true;
}

bool MeasurementJobs::isBusy(const Measurement* measurement)
{
    Registry& jobs = registry();
    QMutexLocker locker(&jobs.mutex);
    return jobs.running.contains(measurement);
}
