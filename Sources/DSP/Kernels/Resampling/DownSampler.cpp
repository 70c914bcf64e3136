/*
 * Reduces a source series to one aggregate per destination number, carrying the open window (next,
 * sum, counted) from one feed call to the next. Samples up to the open number are added to the
 * window; the first one beyond it, or the source's last, makes feed emit windowResult and start
 * the following window.
 */
#include "DownSampler.h"

#include <utility>

namespace Dsp {

DownSampler::DownSampler(
    QVector<quint32> destination, Mode mode, Validation validation, double fixedDivisor)
    : destination(std::move(destination))
    , mode(mode)
    , validation(validation)
    , fixedDivisor(fixedDivisor)
{
}

double DownSampler::windowResult() const
{
    switch (mode) {
    case Sum:
        return sum;
    case Average:
        return counted > 0 ? sum / counted : 0.0;
    case FixedDivision:
        return fixedDivisor > 0.0 ? sum / fixedDivisor : 0.0;
    }
    return 0.0;
}

ScalarSeries DownSampler::feed(const ScalarSeries& piece, bool lastPiece)
{
    ScalarSeries out;
    const int count = piece.size();
    // The isDone test also guards destination.at(next) below, which would run past the end once
    // the last window has closed.
    for (int i = 0; i < count && !isDone(); ++i) {
        const quint32 s = piece.numbers.at(i);
        const double v = piece.values.at(i);
        const bool counts = validation == AllValid || v > 0.0;
        const bool last = lastPiece && i == count - 1;
        if (!last && s <= destination.at(next)) {
            if (counts) {
                sum += v;
                ++counted;
            }
            continue;
        }
        // The window of destination[next] closes; the numbers the source jumped over get 0.
        out.append(destination.at(next), windowResult());
        // With destinations 10, 20, 30 and window 10 open, sample 25 emits 10 with its aggregate
        // and 20 with 0, then opens window 30.
        while (next + 1 < destination.size() && destination.at(next + 1) < s) {
            ++next;
            out.append(destination.at(next), 0.0);
        }
        ++next;
        // The sample that closed the old window lies beyond it, so it seeds the new one instead of
        // being dropped.
        sum = counts ? v : 0.0;
        counted = counts ? 1 : 0;
    }
    return out;
}

} // namespace Dsp
