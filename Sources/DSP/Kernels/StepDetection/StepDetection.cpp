/*
 * Counts steps by high-pass filtering the magnitudes, marking each peak that is high enough and
 * summing the marks over two-second windows.
 */
#include "StepDetection.h"

#include "DSP/Kernels/ActivityCounts/ActivityCounts.h"
#include "DSP/Kernels/ActivityCounts/ActivityFilters.h"
#include "DSP/Kernels/PeakSearch/PeakSearch.h"

namespace Dsp {

namespace {
    constexpr double kMinStepHeight = 0.25;
}

ScalarSeries stepsPerTwoSeconds(const ScalarSeries& magnitude, int fs)
{
    const int n = magnitude.size();
    const QVector<double> filtered = ActivityFilters::highPass(magnitude.values.mid(0, n));
    QVector<double> marks(n, 0.0);
    // The minimum peak distance is cut to whole samples: 50 Hz gives 12. Each mark is 1.0, so a
    // window's sum is its step count.
    for (int position : findPeaks(filtered, kMinStepHeight, int(0.25 * fs)))
        marks[position] = 1.0;
    return sumOverTwoSecondWindows(magnitude.numbers.mid(0, n), marks, fs);
}

} // namespace Dsp
