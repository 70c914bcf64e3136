/*
 * Splits a torque recording at its peaks and reports the mean power between each pair of
 * neighbours when it is high enough. Power is computed for every sample first, then averaged over
 * the ranges that the peak search yields. The array function below converts the inputs, runs this
 * and shapes the three outputs alike.
 */
#include "ExtractBmxStart.h"

#include "DSP/Kernels/NumericArray/ArrayVector.h"
#include "DSP/Kernels/PeakSearch/PeakSearch.h"

#include <algorithm>
#include <cmath>

namespace Dsp {

HalfRotations extractBmxStart(
    const QVector<double>& t, const QVector<double>& cad, const QVector<double>& torque)
{
    HalfRotations out;
    const int n = std::min({t.size(), cad.size(), torque.size()});
    if (n == 0)
        return out;
    const QVector<double> strokes = torque.mid(0, n);
    QVector<double> power(n);
    // Turns per second times 2 pi is the angular speed: 60 rpm at 20 Nm gives about 126 W.
    for (int i = 0; i < n; ++i)
        power[i] = cad.at(i) / 60.0 * 2.0 * M_PI * strokes.at(i);
    const QVector<int> peaks = findPeaks(strokes, kTorquePeakMinHeight, kTorquePeakMinDistance);
    for (int i = 0; i + 1 < peaks.size(); ++i) {
        double sum = 0.0;
        // Both end peaks are included, so peaks at 10 and 30 average 21 samples and an inner peak
        // counts in two half rotations.
        for (int p = peaks.at(i); p <= peaks.at(i + 1); ++p)
            sum += power.at(p);
        const double mean = sum / double(peaks.at(i + 1) - peaks.at(i) + 1);
        if (mean < kHalfRotationMinPower)
            continue;
        out.times.append(t.at(peaks.at(i)));
        // Numbered by position among all pairs, so dropped ones leave gaps, such as 1, 3, 4.
        out.numbers.append(double(i + 1));
        out.meanPower.append(mean);
    }
    return out;
}

} // namespace Dsp

namespace {

void assignLike(emxArray_real_T* out, const emxArray_real_T* like, const QVector<double>& values)
{
    // A 1 x 1 array does not count as a row and gives a column.
    const bool row = like && like->numDimensions >= 2 && like->size && like->size[0] == 1
        && like->size[1] != 1;
    if (row)
        Dsp::assignArray(out, values, 1, values.size());
    else
        Dsp::assignArray(out, values, values.size(), 1);
}

} // namespace

void ExtractBMXstart(const Array_real_TExtractBMXstartExtr* t, const Array_real_TExtractBMXstartExtr* cad,
    const Array_real_TExtractBMXstartExtr* torque, Array_real_TExtractBMXstartExtr* tPowerAvgHalRot,
    Array_real_TExtractBMXstartExtr* halfRotation, Array_real_TExtractBMXstartExtr* powerAvgHalfRot)
{
    const Dsp::HalfRotations result
        = Dsp::extractBmxStart(Dsp::vectorOf(t), Dsp::vectorOf(cad), Dsp::vectorOf(torque));
    assignLike(tPowerAvgHalRot, torque, result.times);
    assignLike(halfRotation, torque, result.numbers);
    assignLike(powerAvgHalfRot, torque, result.meanPower);
}
