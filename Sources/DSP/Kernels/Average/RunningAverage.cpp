/*
 * Keeps a running mean over a stream of samples, with all state held in the object between calls.
 * Two rings work side by side: one holds the window's values and is emptied at a gap, the other
 * holds recent sample numbers and runs on across gaps. Each sample first finds its output number,
 * then updates the window.
 */
#include "RunningAverage.h"

namespace Dsp {

RunningAverage::RunningAverage(
    quint32 maxGap, int windowLength, OutputPosition position, quint32 step)
    : maxGap(maxGap)
    , windowLength(windowLength)
    , position(position)
    , step(step)
{
    if (windowLength < 1)
        return;
    placesBack = position == AtFront ? windowLength : position == AtCenter ? windowLength / 2 : 0;
    // One slot more than the window, because add stores the new value before it drops the oldest.
    window.resize(windowLength + 1);
    recentNumbers.resize(placesBack + 1);
}

ScalarSeries RunningAverage::feed(const ScalarSeries& piece)
{
    ScalarSeries out;
    // Keeps add away from empty rings, where the modulo would divide by zero.
    if (!isValid())
        return out;
    const int count = piece.size();
    out.numbers.reserve(count);
    out.values.reserve(count);
    for (int k = 0; k < count; ++k)
        add(piece.numbers.at(k), piece.values.at(k), out);
    return out;
}

void RunningAverage::add(quint32 number, double value, ScalarSeries& out)
{
    const int slots = recentNumbers.size();
    recentNumbers[int(index % slots)] = number;

    quint32 outputNumber = number;
    if (position != AtBack) {
        const qint64 j = qMax<qint64>(0, index - placesBack);
        const quint32 t = recentNumbers.at(int(j % slots));
        // Signed: a window whose numbers run backwards never counts as one with a gap.
        const qint64 span = qint64(number) - qint64(t);
        // With step 1 and two places back, numbers 98 to 100 span 2 and the output goes to 98;
        // numbers 90 to 100 span 10, so it goes to 100.
        outputNumber = span > (index - j) * qint64(step) ? number : t;
    }

    // Unsigned, as sample numbers are: a number below the previous one also starts afresh.
    if (number - previousNumber > maxGap) {
        windowCount = 0;
        windowStart = 0;
        sum = 0.0;
    }

    const int ring = window.size();
    window[(windowStart + windowCount) % ring] = value;
    ++windowCount;
    sum += value;
    double average;
    if (windowCount > windowLength) {
        sum -= window.at(windowStart);
        windowStart = (windowStart + 1) % ring;
        --windowCount;
        average = sum / windowLength;
    } else {
        average = sum / windowCount;
    }
    out.append(outputNumber, average);
    previousNumber = number;
    ++index;
}

} // namespace Dsp
