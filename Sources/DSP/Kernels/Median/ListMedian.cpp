/*
 * Slides a fixed-length window along a list one position at a time, pairing the middle value of
 * each window with a sample number from its centre.
 */
#include "ListMedian.h"

#include "DSP/Kernels/Median/MiddleValue.h"

namespace Dsp {

ScalarSeries listMedian(const QVector<double>& values, const QVector<quint32>& sampleNumbers,
    int windowSize)
{
    ScalarSeries out;
    const int count = qMin(values.size(), sampleNumbers.size());
    // Ten values with a window of 4 give 6 windows, labelled from positions 2 to 7.
    if (windowSize < 1 || windowSize >= count)
        return out;
    const int windows = count - windowSize;
    out.numbers.reserve(windows);
    out.values.reserve(windows);
    QVector<double> window(windowSize);
    for (int left = 0; left < windows; ++left) {
        std::copy(values.cbegin() + left, values.cbegin() + left + windowSize, window.begin());
        out.append(sampleNumbers.at(left + windowSize / 2), middleValue(window.begin(), window.end()));
    }
    return out;
}

} // namespace Dsp
