#pragma once

#include "../support/FileSizeCap.h"
#include "Datalayer/RilkoKit.h"
#include "DspTestSupport.h"
#include "NotificationHub.h"
#include "OrvaniTest.h"
#include "ThreadSignalSpy.h"

#include <QPair>

#include <functional>

// Processing on a full disk: the sizes of the outputs and caps the tests run with, and what
// they read back. A small output's only chunk file cannot be written; of a large output the
// full chunks cannot be written and the short last one can (without care its record named that
// one alone).
namespace FullDisk {

using namespace DspTest;

// Two full chunks and a short last one; a few hundred samples.
constexpr int kLarge = 2 * 99968 + 300;
constexpr int kSmall = 300;
// Below a small output's chunk file, above every record the run writes.
constexpr rlim_t kSmallCap = 2048;
// Below a full chunk's file (a megabyte and more), above the short last one's.
constexpr rlim_t kLargeCap = 1024 * 1024;

struct Output
{
    quint64 device;
    Track::TrackIDs id;
    int count; // every sample of a whole output
};

// The samples the track's chunks hold once read from their files (scalar or vector).
inline int storedCount(Measurement& measurement, quint64 device, Track::TrackIDs id)
{
    Track* track = trackOf(measurement, device, id);
    if (!track)
        return 0;
    int count = 0;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        track->requestData(first, last);
        count += int(chunk->getNumberOfSamples());
        track->releaseData(first, last);
    }
    return count;
}

// Each output as a reload of the measurement from the disk finds it; empty when the
// measurement's record cannot be read.
inline QList<int> reloadedCounts(quint64 measurementId, const QList<Output>& outputs)
{
    Measurement reloaded(nullptr, 0);
    if (!reloaded.loadManualFromDisk(recordFile(measurementId)))
        return {};
    reloaded.loadMeasurementDataFromDisk();
    QList<int> counts;
    for (const Output& output : outputs)
        counts.append(storedCount(reloaded, output.device, output.id));
    reloaded.unloadAllData();
    return counts;
}

// What is wrong with outputs read back after a failed run: empty when each holds all of its
// samples or none (none claims to be whole with part of them).
inline QString cutOutputs(const QList<int>& counts, const QList<Output>& outputs)
{
    if (counts.size() != outputs.size())
        return QStringLiteral("%1 outputs read back of %2").arg(counts.size()).arg(outputs.size());
    QStringList cut;
    for (int i = 0; i < outputs.size(); ++i) {
        if (counts.at(i) != 0 && counts.at(i) != outputs.at(i).count) {
            cut.append(QStringLiteral("output %1 of %2 holds %3 of %4 samples")
                           .arg(outputs.at(i).id, 0, 16)
                           .arg(outputs.at(i).device, 0, 16)
                           .arg(counts.at(i))
                           .arg(outputs.at(i).count));
        }
    }
    return cut.join(QStringLiteral("; "));
}

// A running athlete's kit in the measurement (1000 samples a second): the left foot kSerial, the
// right foot right, each with contacts ground contacts a second apart (the right foot's half a
// second later), saved as an upload leaves them. The kit's copy in the measurement.
inline Kit* addRunningKit(Measurement& measurement, quint64 kitId, quint64 right, int contacts,
    const QString& description = QString())
{
    measurement.setSamplingRate(1000);
    measurement.addDeviceToMeasurement(right);
    RilkoKit athlete(kitId);
    athlete.setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, hex(kSerial));
    athlete.setKitAttribute(RilkoKit::ATTR_RIGHT_SERIAL, hex(right));
    if (!description.isEmpty())
        athlete.setKitAttribute(RilkoKit::ATTR_RUN_DESCRIPTION, description);
    Kit* kit = measurement.copyKitToMeasurement(&athlete);
    for (quint64 foot : {kSerial, right}) {
        Dsp::ScalarSeries data, time;
        for (int i = 0; i < contacts; ++i) {
            data.append(quint32(i), 200.0 + (i % 7));
            time.append(quint32(i), 1000.0 * i + (foot == right ? 500 : 0));
        }
        addScalarTrack(measurement, foot, Track::DSP_GROUND_CONTACT_TIME, data);
        addScalarTrack(measurement, foot, Track::DSP_GROUND_CONTACT_TIME_TIME, time);
        measurement.saveSingleTrackList(foot);
    }
    return kit;
}

// The processor tells of each output that it empties because it could not be saved.
inline void expectDiscarded(int outputs)
{
    for (int i = 0; i < outputs; ++i) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^Output \\S+ could not be saved; its samples are discarded$")));
    }
}

// Runs `run` under a file-size cap of `cap` bytes, the processor telling of each of notSaved
// outputs that it empties: what `run` answers, or ("no file-size cap", 0) where none can be set.
inline QPair<QString, double> underCap(
    qulonglong cap, int notSaved, const std::function<QPair<QString, double>()>& run)
{
    expectDiscarded(notSaved);
    FileSizeCap full {rlim_t(cap)};
    if (!full.active())
        return {QStringLiteral("no file-size cap"), 0.0};
    return run();
}

// The data layer says what it could not write, as often as it tries.
inline void allowWriteFailures()
{
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^ Error writing to data file: ")));
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("^ keeping chunk \\S+: its changes could not be saved$")));
    // The track lists also save themselves on their own thread as tracks join them; on the full
    // disk those saves fail and are told as any record's.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Record not saved: Tracklist ")));
}

// Waits for the first report on the hub's processing channel that ends a run (1 or -1), then
// for what the run queued on the track lists' thread (their saves): (text, value) of that
// report, ("no report", 0) when none came. Every report is in the spy.
inline QPair<QString, double> endReport(ThreadSignalSpy& hub, TrackThread& trackThread)
{
    auto ended = [&hub] {
        for (int i = 0; i < hub.size(); ++i) {
            const double value = hub.at(i).at(1).toDouble();
            if (value == 1.0 || value == -1.0)
                return i;
        }
        return -1;
    };
    if (!QTest::qWaitFor([&ended] { return ended() >= 0; }, 120000))
        return {QStringLiteral("no report"), 0.0};
    trackThread.drain();
    const QList<QVariant> report = hub.at(ended());
    return {report.at(0).toString(), report.at(1).toDouble()};
}

} // namespace FullDisk
