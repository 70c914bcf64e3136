/*
 * Estimates the minutes covered per day by counting fixed blocks that contain a sample number,
 * then condenses such daily minutes into ratios over the whole recording.
 */
#include "DailyStatistics.h"

#include <algorithm>

namespace Dsp {
namespace DailyStatistics {

    QVector<double> validMinutesPerDay(
        const QVector<quint32>& dayBoundaries, const QVector<quint32>& positiveNumbers)
    {
        QVector<double> out;
        // Held in 64 bits so that stepping past the last boundary cannot wrap around.
        quint64 start = 0;
        for (quint32 b : dayBoundaries) {
            int blocks = 0;
            if (start < b) {
                quint64 s = start;
                do {
                    // The binary search needs positiveNumbers in ascending order. Narrowing s
                    // loses nothing, as it is below the 32-bit boundary b here.
                    const auto found = std::lower_bound(
                        positiveNumbers.constBegin(), positiveNumbers.constEnd(), quint32(s));
                    // The block's end is inclusive, so a number exactly on the edge between two
                    // blocks counts for both.
                    if (found != positiveNumbers.constEnd() && quint64(*found) <= s + kBlock)
                        ++blocks;
                    s += kBlock;
                } while (s < b);
            }
            out.append(blocks * double(kBlock) / 64.0 / 60.0);
            start = b;
        }
        return out;
    }

    KitRatios kitRatios(
        const QVector<double>& countMinutes, const QVector<double>& heartRateMinutes)
    {
        KitRatios out;
        const int days = countMinutes.size();
        if (days == 0)
            return out;
        qint64 active = 0;
        qint64 hrMinutes = 0;
        int goodDays = 0;
        for (int i = 0; i < days; ++i) {
            const double x = countMinutes.at(i);
            // The total is cut to whole minutes after each day: 10.6 and 10.6 give 10, then 20.
            active = qint64(double(active) + x);
            // value(i) gives 0 for days beyond the end of the shorter heart rate list.
            hrMinutes = qint64(double(hrMinutes) + heartRateMinutes.value(i));
            if (x > 100)
                ++goodDays;
        }
        out.activity = double(active) / (double(days) * 1440.0);
        out.heartRate = active != 0 ? double(hrMinutes) / double(active) : 0.0;
        out.days = double(goodDays) / days;
        return out;
    }

} // namespace DailyStatistics
} // namespace Dsp
