/*
 * Maintains running sums over a sliding window, so each interval updates the variability figures
 * without going through the whole window again. The sums and the previous interval persist between
 * calls, so intervals must be fed in ascending sample order.
 */
#include "HeartRateVariability.h"

#include <cmath>

namespace Dsp {

QList<double> HeartRateVariability::add(quint32 sampleNumber, double interval)
{
    QList<double> out;
    if (previous > 0.0) {
        const double difference = interval - previous;
        window.append({sampleNumber, interval, difference});
        sum += interval;
        sumOfSquares += interval * interval;
        sumOfSquaredDifferences += difference * difference;
        // Entries exactly kWindow old stay. The newest entry is never removed, so n below is at
        // least 1 and the division is defined.
        while (window.size() > 1 && window.last().number - window.first().number > kWindow) {
            const Entry& oldest = window.first();
            sum -= oldest.interval;
            sumOfSquares -= oldest.interval * oldest.interval;
            sumOfSquaredDifferences -= oldest.difference * oldest.difference;
            window.removeFirst();
        }
        // Intervals 800, 810, 790 leave 810 and 790 in the window with differences 10 and -20:
        // SDNN is about 14.1 and RMSSD about 15.8.
        const int n = window.size();
        double sdnn = 0.0;
        if (n >= 2) {
            const double mean = sum / n;
            // Rounding can leave a tiny negative remainder for equal intervals.
            sdnn = std::sqrt(std::max(0.0, (sumOfSquares - n * mean * mean) / (n - 1)));
        }
        const double rmssd = std::sqrt(std::max(0.0, sumOfSquaredDifferences) / n);
        out = {difference, sdnn, rmssd};
    }
    previous = interval;
    return out;
}

} // namespace Dsp
