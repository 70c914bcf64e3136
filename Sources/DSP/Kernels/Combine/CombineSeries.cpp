/*
 * Merges series by sample number or by position. The two merges by number bring their output into
 * ascending order, while the pairing by position keeps the input order and any repeated numbers.
 */
#include "CombineSeries.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace Dsp {

ScalarSeries sumByNumber(const QList<ScalarSeries>& series)
{
    // The map yields its keys in ascending order, and a number seen for the first time starts from
    // 0.
    QMap<quint32, double> sums;
    for (const ScalarSeries& one : series) {
        const int count = one.size();
        for (int i = 0; i < count; ++i)
            sums[one.numbers.at(i)] += one.values.at(i);
    }
    ScalarSeries out;
    out.numbers.reserve(sums.size());
    out.values.reserve(sums.size());
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        out.append(it.key(), it.value());
    return out;
}

QVector<quint32> uniteSampleNumbers(const QList<QVector<quint32>>& lists)
{
    QVector<quint32> all;
    for (const QVector<quint32>& list : lists)
        all += list;
    std::sort(all.begin(), all.end());
    // unique removes only adjacent duplicates, which is why the sort comes first.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

ScalarSeries mergeDataAndTime(const QVector<double>& timeValues, const QVector<double>& dataValues)
{
    ScalarSeries out;
    const int count = qMin(timeValues.size(), dataValues.size());
    out.numbers.reserve(count);
    out.values.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Truncated before the range check, so -0.5 still counts as number 0; NaN fails the
        // negated test.
        const double time = std::trunc(timeValues.at(i));
        // Converting a double outside the range of quint32 is undefined.
        if (!(time >= 0.0 && time <= 4294967295.0))
            continue;
        out.append(quint32(time), dataValues.at(i));
    }
    return out;
}

} // namespace Dsp
