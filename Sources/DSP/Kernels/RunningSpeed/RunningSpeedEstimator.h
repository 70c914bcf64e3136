#pragma once

#include "DSP/Kernels/EarthReference/Rotation.h"
#include "DSP/Kernels/KernelSeries.h"

#include <QVector>

namespace Dsp {

// Running speed estimate from the fused orientation quaternion, fed in pieces (a chunk at a
// time); the result does not depend on where the pieces are cut.
//
// Raw estimate: the distance that the tip of the sensor's z axis, a vector of length 1000 turned
// by the quaternion (c0, c1, c2, c3), moves from one sample to the next; the first sample of the
// track measures from (0, 0, 1000). A row with fewer than four columns gives no estimate.
//
// Filtered estimate: the raw estimates through the list median of window 11 and then the moving
// average of window 11 (ListMedian.h, MovingAverage.h), computed as the samples arrive: the
// filtered outputs equal those of the two list filters over all raw estimates of the track.
class RunningSpeedEstimator
{
public:
    static constexpr int kMedianWindow = 11;
    static constexpr int kAverageWindow = 11;
    static constexpr float kAxisLength = 1000.0f;

    RunningSpeedEstimator();

    // Appends the raw estimates of the piece to raw and the filtered outputs that became final
    // to filtered.
    void feed(const VectorSeries& quaternions, ScalarSeries* raw, ScalarSeries* filtered);

private:
    void addRaw(quint32 number, double value, ScalarSeries* filtered);
    void addMedianOutput(quint32 number, double value, ScalarSeries* filtered);

    Vector3f previousTip;
    // The last kMedianWindow + 1 raw estimates, by index modulo that count.
    QVector<quint32> rawNumbers;
    QVector<double> rawValues;
    qint64 rawCount = 0;
    // Moving average over the median outputs.
    QVector<quint32> medianNumbers; // the last kAverageWindow, by index modulo that count
    QVector<double> medianValues; // the last kAverageWindow + 1, by index modulo that count
    qint64 medianCount = 0;
    double sum = 0.0;
    int length = 0;
    // The list filter gives nothing for fewer median outputs than its window: outputs are held
    // back until that many have come.
    ScalarSeries heldBack;
};

} // namespace Dsp
