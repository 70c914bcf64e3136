/*
 * Turns orientation quaternions into a speed estimate and smooths it as the samples arrive. feed
 * measures how far the rotated axis tip moved since the previous row, addRaw takes medians over a
 * ring of these distances, and addMedianOutput keeps a running average over a ring of the medians.
 * Rings, counters and the previous tip persist between calls, so one object serves one track, fed
 * in order.
 */
#include "RunningSpeedEstimator.h"

#include "DSP/Kernels/Median/MiddleValue.h"

namespace Dsp {

RunningSpeedEstimator::RunningSpeedEstimator()
    : previousTip {0.0f, 0.0f, kAxisLength}
    , rawNumbers(kMedianWindow + 1)
    , rawValues(kMedianWindow + 1)
    , medianNumbers(kAverageWindow)
    , medianValues(kAverageWindow + 1)
{
}

void RunningSpeedEstimator::feed(
    const VectorSeries& quaternions, ScalarSeries* raw, ScalarSeries* filtered)
{
    const int count = quaternions.size();
    for (int i = 0; i < count; ++i) {
        const QList<double>& c = quaternions.rows.at(i);
        // A skipped row leaves previousTip alone, so the next distance spans the gap.
        if (c.size() < 4)
            continue;
        const Quaternionf q {float(c.at(0)), float(c.at(1)), float(c.at(2)), float(c.at(3))};
        const Vector3f tip = rotate(q, Vector3f {0.0f, 0.0f, kAxisLength});
        const double d = double(distance(tip, previousTip));
        previousTip = tip;
        const quint32 number = quaternions.numbers.at(i);
        if (raw)
            raw->append(number, d);
        addRaw(number, d, filtered);
    }
}

void RunningSpeedEstimator::addRaw(quint32 number, double value, ScalarSeries* filtered)
{
    const int slots = rawValues.size();
    rawNumbers[int(rawCount % slots)] = number;
    rawValues[int(rawCount % slots)] = value;
    ++rawCount;
    // The window that starts kMedianWindow places before the newest estimate is complete and,
    // as the list median leaves out the window that ends with the last estimate, due now.
    if (rawCount <= kMedianWindow)
        return;
    // left is the absolute index of the window's oldest estimate. With 12 estimates fed it is 0:
    // the window covers 0 to 10, the output takes the number of estimate 5, and estimate 11 waits.
    const qint64 left = rawCount - 1 - kMedianWindow;
    QVector<double> window(kMedianWindow);
    for (int k = 0; k < kMedianWindow; ++k)
        window[k] = rawValues.at(int((left + k) % slots));
    const quint32 at = rawNumbers.at(int((left + kMedianWindow / 2) % slots));
    addMedianOutput(at, middleValue(window.begin(), window.end()), filtered);
}

void RunningSpeedEstimator::addMedianOutput(quint32 number, double value, ScalarSeries* filtered)
{
    const qint64 right = medianCount++;
    medianNumbers[int(right % medianNumbers.size())] = number;
    medianValues[int(right % medianValues.size())] = value;
    sum += value;
    // The value leaving the window is kAverageWindow places back, which is why medianValues has
    // one slot more than the window: at right = 11 it subtracts index 0, not yet overwritten.
    if (length + 1 > kAverageWindow)
        sum -= medianValues.at(int((right - kAverageWindow) % medianValues.size()));
    else
        ++length;
    // While the window fills, length / 2 makes numbers repeat: the first two outputs both carry
    // the number of median 0, the eleventh that of median 5.
    const quint32 at = medianNumbers.at(int((right - length / 2) % medianNumbers.size()));
    heldBack.append(at, sum / length);
    if (medianCount < kAverageWindow)
        return;
    // The first eleven outputs leave together, later ones singly. Without a filtered target they
    // are dropped, but the state still advances.
    if (filtered)
        filtered->append(heldBack);
    heldBack = ScalarSeries();
}

} // namespace Dsp
