/*
 * Takes the median over a window of sample numbers around each requested sample. Both window edges
 * move forward only, so ascending numbers need a single sweep of the series. Each window is copied
 * to a scratch vector first, because picking the middle value reorders it.
 */
#include "WindowMedian.h"

#include "DSP/Kernels/Median/MiddleValue.h"

#include <limits>

namespace Dsp {

ScalarSeries windowMedian(
    const ScalarSeries& series, quint32 halfWidth, quint32 outFirst, quint32 outLast)
{
    ScalarSeries out;
    const int count = series.size();
    int low = 0; // first sample inside the window
    int high = 0; // first sample after the window
    QVector<double> window;
    for (int i = 0; i < count; ++i) {
        const quint32 s = series.numbers.at(i);
        if (s < outFirst || s > outLast)
            continue;
        // Both bounds clamp instead of wrapping around: with halfWidth 5, sample 3 gets the window
        // 0 to 8.
        const quint32 start = s >= halfWidth ? s - halfWidth : 0;
        const quint32 end = std::numeric_limits<quint32>::max() - s >= halfWidth
            ? s + halfWidth
            : std::numeric_limits<quint32>::max();
        while (low < count && series.numbers.at(low) < start)
            ++low;
        if (high < low)
            high = low;
        while (high < count && series.numbers.at(high) <= end)
            ++high;
        if (high <= low)
            continue; // numbers out of order: nothing falls into the window
        window.resize(high - low);
        std::copy(series.values.cbegin() + low, series.values.cbegin() + high, window.begin());
        out.append(s, middleValue(window.begin(), window.end()));
    }
    return out;
}

} // namespace Dsp
