#pragma once

#include "../measurement/MeasurementTestSupport.h"
#include "DSP/Kernels/KernelSeries.h"
#include "DSP/Processor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"

#include <cmath>
#include <functional>
#include <type_traits>

namespace DspTest {

using namespace MeasurementTest;

// Samples that fill one chunk (99968) and spill into a second one.
constexpr int kTwoChunks = 100100;

// Reproducible values that vary smoothly with some jitter.
inline double waveValue(int i, double phase)
{
    return 10.0 * std::sin(i * 0.013 + phase) + double((i * 7 + int(phase * 10)) % 5) - 2.0;
}

// count samples from first on, one sample number apart, and a jump of gap after gapAt.
inline Dsp::ScalarSeries wave(int count, double phase, int gapAt = -1, quint32 gap = 0)
{
    Dsp::ScalarSeries out;
    out.numbers.reserve(count);
    out.values.reserve(count);
    quint32 number = 0;
    for (int i = 0; i < count; ++i) {
        out.append(number, waveValue(i, phase));
        number += i == gapAt ? gap : 1;
    }
    return out;
}

// Unit quaternions that turn slowly, one per sample number from 0.
inline Dsp::VectorSeries turningQuaternions(int count)
{
    Dsp::VectorSeries out;
    out.numbers.reserve(count);
    out.rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double angle = i * 0.002;
        const double ax = std::sin(i * 0.0007), ay = std::cos(i * 0.0011), az = 0.5;
        const double norm = std::sqrt(ax * ax + ay * ay + az * az);
        const double s = std::sin(angle / 2) / norm;
        out.numbers.append(quint32(i));
        out.rows.append({std::cos(angle / 2), ax * s, ay * s, az * s});
    }
    return out;
}

// A new track of the device with those samples, saved and released as an upload leaves it.
template <typename Series>
Track* addTrack(Measurement& measurement, quint64 serial, Track::TrackIDs id, const Series& samples)
{
    Track* track = measurement.AddTrackFromID(serial, id, 0);
    for (int i = 0; i < samples.size(); ++i) {
        if constexpr (std::is_same_v<Series, Dsp::VectorSeries>)
            track->AddVectorSample(samples.numbers.at(i), samples.rows.at(i));
        else
            track->addScalarSample(samples.numbers.at(i), samples.values.at(i));
    }
    track->saveAndReleaseData();
    return track;
}

inline Track* addScalarTrack(
    Measurement& measurement, quint64 serial, Track::TrackIDs id, const Dsp::ScalarSeries& samples)
{
    return addTrack(measurement, serial, id, samples);
}

inline Track* addVectorTrack(
    Measurement& measurement, quint64 serial, Track::TrackIDs id, const Dsp::VectorSeries& samples)
{
    return addTrack(measurement, serial, id, samples);
}

inline Track* trackOf(Measurement& measurement, quint64 serial, Track::TrackIDs id)
{
    TrackList* list = measurement.getTrackListConst(serial);
    return list ? list->getTrackById(quint16(id), false) : nullptr;
}

// Every sample of the device's track; empty without the track.
inline Dsp::ScalarSeries samplesOf(Measurement& measurement, quint64 serial, Track::TrackIDs id)
{
    Dsp::ScalarSeries out;
    Track* track = trackOf(measurement, serial, id);
    if (!track)
        return out;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        track->requestData(first, last);
        const ScalarSamplePairs pairs = track->getScalarSamplePairs(first, last);
        track->releaseData(first, last);
        out.append(Dsp::ScalarSeries {pairs.first, pairs.second});
    }
    return out;
}

inline QString describe(const Dsp::ScalarSeries& a, const Dsp::ScalarSeries& b)
{
    const int common = qMin(a.size(), b.size());
    for (int i = 0; i < common; ++i) {
        if (a.numbers.at(i) != b.numbers.at(i) || a.values.at(i) != b.values.at(i)) {
            return QStringLiteral("first difference at %1: (%2, %3) against (%4, %5)")
                .arg(i)
                .arg(a.numbers.at(i))
                .arg(a.values.at(i), 0, 'g', 17)
                .arg(b.numbers.at(i))
                .arg(b.values.at(i), 0, 'g', 17);
        }
    }
    return QStringLiteral("%1 samples against %2").arg(a.size()).arg(b.size());
}

// Samples as a track stores them when they are added in this order: ascending, and of two
// samples with the same number the later one.
inline Dsp::ScalarSeries asStored(const Dsp::ScalarSeries& added)
{
    QMap<quint32, double> stored;
    for (int i = 0; i < added.size(); ++i)
        stored.insert(added.numbers.at(i), added.values.at(i));
    Dsp::ScalarSeries out;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        out.append(it.key(), it.value());
    return out;
}

// Exactly the same samples: numbers and values bit for bit.
inline bool sameSamples(const Dsp::ScalarSeries& a, const Dsp::ScalarSeries& b)
{
    return a.numbers == b.numbers && a.values == b.values;
}

// A processor whose steps a test calls directly; it can abort itself at its n-th check for an
// abort, so a test stops a step between two chunks.
class StepProcessor : public Processor
{
public:
    StepProcessor() = default;
    int abortAtCheck = -1;
    int checks = 0;
    // Called at every check, between the chunk ranges of a step.
    std::function<void()> atCheck;
    bool checkDoProcess() override
    {
        if (atCheck)
            atCheck();
        if (abortAtCheck >= 0 && checks++ >= abortAtCheck)
            stopProcessing();
        return Processor::checkDoProcess();
    }
};

} // namespace DspTest
