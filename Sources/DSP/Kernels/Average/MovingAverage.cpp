/*
 * Averages with a running sum, so an output costs one addition and at most one subtraction
 * whatever the window size.
 */
#include "MovingAverage.h"

namespace Dsp {

ScalarSeries movingAverage(const QVector<double>& values, const QVector<quint32>& sampleNumbers,
    int windowSize)
{
    ScalarSeries out;
    const int count = qMin(values.size(), sampleNumbers.size());
    if (windowSize < 1 || windowSize > count || count == 0)
        return out;
    out.numbers.reserve(count);
    out.values.reserve(count);
    double sum = 0.0;
    int length = 0;
    for (int right = 0; right < count; ++right) {
        sum += values.at(right);
        if (length + 1 > windowSize)
            sum -= values.at(right - windowSize);
        else
            ++length;
        // For windowSize 4 the length grows 1, 2, 3, 4, 4 and the numbers come from positions 0,
        // 0, 1, 1, 2.
        out.append(sampleNumbers.at(right - length / 2), sum / length);
    }
    return out;
}

} // namespace Dsp
