#pragma once

// An export that stops at a known line and waits there, so that a test can delete its
// measurement or end the program while the export is in the middle of reading tracks and
// writing its file, without a race on timing.
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Measurement.h"

#include <QDeadlineTimer>
#include <QSemaphore>

#include <atomic>
#include <memory>

namespace ExportTest {

// Shared by the test and its exporters (an exporter may be gone when the test looks).
struct Gate
{
    int holdAtLine = 10; // the data line (counted from 1) at which the export waits
    QSemaphore reached; // released once when the export waits at that line
    QSemaphore open; // the test lets the export go on
    std::atomic<bool> sawCancel {false}; // the wait ended because the export was cancelled
    std::atomic<bool> ended {false}; // the export task returned
    std::atomic<int> lines {0}; // data lines begun
    // Bound of the wait: a test that never opens the gate fails instead of hanging.
    static constexpr int kMaxWaitMs = 60000;
};

class GatedExporter : public Exporter
{
public:
    GatedExporter(Measurement* measurement, std::shared_ptr<Gate> gate)
        : Exporter(measurement, measurement)
        , gate(std::move(gate))
    {
    }

    // The factory the measurements use while the test runs.
    static Exporter::Maker maker(const std::shared_ptr<Gate>& gate)
    {
        return [gate](Measurement* measurement, int) -> Exporter* {
            return new GatedExporter(measurement, gate);
        };
    }

    bool ExportAllTracks(quint64 deviceSerial) override
    {
        // The gate outlives this exporter: the flag is set through a copy of it.
        const std::shared_ptr<Gate> shared = gate;
        const bool result = Exporter::ExportAllTracks(deviceSerial);
        shared->ended = true;
        return result;
    }

protected:
    // Called at the start of every data line.
    void outputAdditionalColumnValues() override
    {
        if (++gate->lines != gate->holdAtLine)
            return;
        gate->reached.release();
        const QDeadlineTimer limit(Gate::kMaxWaitMs);
        while (!gate->open.tryAcquire(1, 5)) {
            if (isCancelled()) {
                gate->sawCancel = true;
                return;
            }
            if (limit.hasExpired())
                return;
        }
    }

private:
    std::shared_ptr<Gate> gate;
};

} // namespace ExportTest
