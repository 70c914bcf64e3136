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
    if (w <= 0)
        return out;
    for (int p = 0; p + w < n; p += w) {
        double sum = 0.0;
        for (int i = p; i <= p + w; ++i)
            sum += values.at(i);
        out.append(numbers.at(p), sum);
    }
    return out;
}

ScalarSeries activityCounts(const ScalarSeries& acceleration, int fs)
{
    const int n = acceleration.size();
    const QVector<double> filtered
        = ActivityFilters::bandPass(ActivityFilters::highPass(acceleration.values.mid(0, n)));
    QVector<double> magnitude(n);
    for (int i = 0; i < n; ++i)
        magnitude[i] = std::fabs(filtered.at(i));
    return sumOverTwoSecondWindows(acceleration.numbers.mid(0, n), magnitude, fs);
}

} // namespace Dsp
