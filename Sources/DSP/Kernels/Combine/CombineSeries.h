#pragma once

#include "DSP/Kernels/KernelSeries.h"

#include <QList>

namespace Dsp {

// The per-sample-number sum of several series: every number that occurs in any of them, once,
// ascending, with the sum of the values the series hold at that number.
ScalarSeries sumByNumber(const QList<ScalarSeries>& series);

// The union of several lists of sample numbers, ascending, without duplicates.
QVector<quint32> uniteSampleNumbers(const QList<QVector<quint32>>& lists);

// Pairs a data series with a time series by position: sample i gets the i-th time value,
// truncated to an integer, as its number and the i-th data value as its value. Pairs stop at the
// shorter of the two; a time value that names no sample number (negative, not finite, beyond
// 32 bits) gives no sample.
ScalarSeries mergeDataAndTime(const QVector<double>& timeValues, const QVector<double>& dataValues);

} // namespace Dsp
