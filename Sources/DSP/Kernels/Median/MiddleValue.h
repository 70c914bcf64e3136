#pragma once

#include <QVector>

#include <algorithm>
#include <cmath>

namespace Dsp {

// Ascending order in which a NaN counts as larger than every number, so that sorting a window
// that holds one stays a strict weak order (std::nth_element may read outside the range
// otherwise).
inline bool orderedBefore(double a, double b)
{
    if (std::isnan(b))
        return !std::isnan(a);
    return a < b;
}

// The element at position count / 2 of the ascending order of values[first, last): the middle
// value, and for an even count the upper of the two middle values. The range is reordered.
// Callers guarantee first < last.
inline double middleValue(QVector<double>::iterator first, QVector<double>::iterator last)
{
    const auto middle = first + (last - first) / 2;
    std::nth_element(first, middle, last, &orderedBefore);
    return *middle;
}

} // namespace Dsp
