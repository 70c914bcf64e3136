#pragma once

#include <QDeadlineTimer>

#include <functional>

class Measurement;
class QThreadPool;

// The work a measurement runs on a thread pool (the global one, unless the work has a pool of its
// own): loading and unloading its data, its exports, the live stream's saves. These jobs work on the measurement and its tracks without owning them, so each
// is counted here from its start until it has ended, and whoever lets a measurement's track
// lists go for good (its destruction, the erasure of its data, the program's exit) first asks
// the jobs that can stop early (the exports) to stop and then waits for all of its jobs to end.
// Otherwise a job could go on reading tracks, kits or the measurement after they are gone.
//
// Thread-safe. A job's cancel hook is called under the registry's lock while the job is still
// counted (so whatever it points to is still there); it only raises a flag the job looks at.
class MeasurementJobs
{
public:
    using Work = std::function<void()>;
    using Cancel = std::function<void()>;

    // Runs the work on the global pool, counted for the measurement until it has returned.
    static void start(const Measurement* measurement, Work work, Cancel cancel = Cancel());
    // The same on a pool of the caller's, for work that must not wait behind whatever fills
    // the global pool (the live stream's saves). The pool outlives the job.
    static void startOn(QThreadPool* pool, const Measurement* measurement, Work work);
    // Asks the jobs of the measurement that can stop early to do so (they still end as usual,
    // and still count until then).
    static void cancel(const Measurement* measurement);
    // The same for every measurement: the program's exit.
    static void cancelAll();
    // Waits until no job of the measurement runs; false when the deadline came first.
    static bool waitFor(
        const Measurement* measurement, QDeadlineTimer deadline = QDeadlineTimer::Forever);
    // Waits until no job of any measurement runs; false when the deadline came first.
    static bool waitForAll(QDeadlineTimer deadline);
    // Whether a job of the measurement is counted (started and not yet ended).
    static bool isBusy(const Measurement* measurement);

private:
    static void startCounted(
        QThreadPool* pool, const Measurement* measurement, Work work, Cancel cancel);
};
