/*
 * Averages heart-rate samples around fixed grid points while they arrive in chunks. feed adds the
 * chunk to pending, emits the grid points whose windows are complete and drops samples no later
 * window reaches. The grid position and pending persist between calls, so chunks must arrive in
 * ascending order.
 */
#include "TwoSecondHeartRate.h"

namespace Dsp {

TwoSecondHeartRate::TwoSecondHeartRate(quint32 lastSampleNumber)
    : end(lastSampleNumber)
{
}

ScalarSeries TwoSecondHeartRate::feed(const ScalarSeries& chunk, bool last)
{
    pending.append(chunk);
    ScalarSeries out;
    int first = 0;
    const int size = pending.size();
    while (qint64(next) < qint64(end)) {
        const qint64 windowEnd = qint64(next) + kStep;
        // A later chunk can still add samples to this window.
        if (!last && (size == 0 || qint64(pending.numbers.at(size - 1)) <= windowEnd))
            break;
        // Neighbouring windows overlap: point 128 averages samples 0 to 256, point 256 those from
        // 128 to 384. Hence first moves only to the window's start.
        const qint64 windowStart = qMax<qint64>(0, qint64(next) - kStep);
        while (first < size && qint64(pending.numbers.at(first)) < windowStart)
            ++first;
        double sum = 0.0;
        int count = 0;
        for (int i = first; i < size && qint64(pending.numbers.at(i)) <= windowEnd; ++i) {
            const double v = pending.values.at(i);
            if (v >= kLowest && v <= kHighest) {
                sum += v;
                ++count;
            }
        }
        if (count > 0)
            out.append(next, sum / count);
        next += kStep;
    }
    // next is now the first point not yet handled, so its window start limits what must be kept.
    const qint64 keepFrom = qMax<qint64>(0, qint64(next) - kStep);
    while (first < size && qint64(pending.numbers.at(first)) < keepFrom)
        ++first;
    pending.numbers = pending.numbers.mid(first);
    pending.values = pending.values.mid(first);
    return out;
}

} // namespace Dsp
