/*
 * Finds local maxima in one scan, then thins them by distance, letting taller peaks win. Positions
 * are kept in ascending order throughout, which the search for near neighbours relies on.
 */
#include "PeakSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Dsp {

QVector<int> findPeaks(const QVector<double>& y, double minHeight, int minDistance)
{
    const int n = y.size();
    QVector<int> peaks;
    for (int i = 0; i < n; ++i) {
        const double v = y.at(i);
        // Handled ahead of the neighbour tests, so infinities count even at the ends or side by
        // side.
        if (std::isinf(v) && v > 0) {
            peaks.append(i);
            continue;
        }
        if (i == 0 || i == n - 1 || std::isnan(v))
            continue;
        const double left = y.at(i - 1);
        if (!(v > left))
            continue;
        int j = i + 1;
        while (j < n && y.at(j) == v)
            ++j;
        // A plateau that reaches the end of the series or rises again is no peak.
        if (j >= n || !(y.at(j) < v))
            continue;
        const double right = y.at(i + 1);
        if (!(v > minHeight) || v < std::max(left, right))
            continue;
        peaks.append(i);
    }
    if (minDistance <= 0 || peaks.size() < 2)
        return peaks;

    QVector<int> byHeight = peaks;
    std::stable_sort(byHeight.begin(), byHeight.end(),
        [&y](int a, int b) { return y.at(a) > y.at(b); });
    QVector<bool> removed(n, false);
    for (int p : qAsConst(byHeight)) {
        // A removed peak removes nothing itself: with heights 3, 2, 1 at 10, 14, 18 and a distance
        // of 5, 10 removes 14 and 18 stays.
        if (removed.at(p))
            continue;
        // peaks is ascending: only the stretch within minDistance of p is looked at.
        auto it = std::lower_bound(peaks.cbegin(), peaks.cend(), p - minDistance);
        for (; it != peaks.cend() && qint64(*it) <= qint64(p) + minDistance; ++it) {
            if (*it != p)
                removed[*it] = true;
        }
    }
    QVector<int> out;
    for (int p : qAsConst(peaks)) {
        if (!removed.at(p))
            out.append(p);
    }
    return out;
}

} // namespace Dsp
