/*
 * Sends acceleration through the high-pass, then the band-pass, and sums the absolute output over
 * two-second windows. The variant for two series differs only in running both band-passes
 * together, and ends in the same windowing.
 */
#include "ActivityCounts.h"

#include "ActivityFilters.h"

#include <cmath>

namespace Dsp {

ScalarSeries sumOverTwoSecondWindows(
    const QVector<quint32>& numbers, const QVector<double>& values, int fs)
{
    ScalarSeries out;
    const int n = qMin(numbers.size(), values.size());
    const int w = 2 * fs;
    // With fs at 0 the loop below would never advance.
    if (w <= 0)
        return out;
    // At fs = 50, w is 100: 201 samples give the windows 0..100 and 100..200, but 200 samples give
    // only the first.
    for (int p = 0; p + w < n; p += w) {
        double sum = 0.0;
        for (int i = p; i <= p + w; ++i)
            sum += values.at(i);
        out.append(numbers.at(p), sum);
    }
    return out;
}

namespace {

    ScalarSeries windowedMagnitudes(
        const QVector<quint32>& numbers, const QVector<double>& filtered, int fs)
    {
        const int n = filtered.size();
        QVector<double> magnitude(n);
        for (int i = 0; i < n; ++i)
            magnitude[i] = std::fabs(filtered.at(i));
        // The numbers are cut to the filtered length so that both arrays match by position.
        return sumOverTwoSecondWindows(numbers.mid(0, n), magnitude, fs);
    }

} // namespace

ScalarSeries activityCounts(const ScalarSeries& acceleration, int fs)
{
    const int n = acceleration.size();
    return windowedMagnitudes(acceleration.numbers,
        ActivityFilters::bandPass(ActivityFilters::highPass(acceleration.values.mid(0, n))), fs);
}

QPair<ScalarSeries, ScalarSeries> activityCountsOfTwo(
    const ScalarSeries& first, const ScalarSeries& second, int fs)
{
    const QPair<QVector<double>, QVector<double>> filtered
        = ActivityFilters::bandPassTwo(ActivityFilters::highPass(first.values.mid(0, first.size())),
            ActivityFilters::highPass(second.values.mid(0, second.size())));
    return {windowedMagnitudes(first.numbers, filtered.first, fs),
        windowedMagnitudes(second.numbers, filtered.second, fs)};
}

} // namespace Dsp
