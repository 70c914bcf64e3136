/*
 * Fills gaps in a heart-rate series and derives the resting rate, the highest value and the zone
 * from heart rates. The sample numbers that fillGaps reports as filled are what restingHeartRate
 * takes to pass over windows containing interpolated values. restingHeartRateByCandidates does
 * without them and reads the series in one pass. No state is kept between calls.
 */
#include "HeartRateMeasures.h"

#include <QMap>

#include <algorithm>

namespace Dsp {
namespace HeartRateMeasures {

    FilledHeartRate fillGaps(const ScalarSeries& heartRate)
    {
        FilledHeartRate out;
        const int n = heartRate.size();
        for (int i = 0; i < n; ++i) {
            const quint32 sn = heartRate.numbers.at(i);
            const double v = heartRate.values.at(i);
            out.all.append(sn, v);
            if (i + 1 >= n)
                break;
            const quint32 c = heartRate.numbers.at(i + 1);
            const double w = heartRate.values.at(i + 1);
            // Duplicate or descending numbers would make the unsigned gap below wrap to a huge
            // value or divide by zero.
            if (c <= sn)
                continue;
            const quint32 d = c - sn;
            // The short-gap test comes first so that the subtraction cannot wrap. The longest gap
            // filled is 38463.
            if (d < kShortestGap || d - kShortestGap >= kLongestGapAbove)
                continue;
            // Stops short of c, whose measured value the next round appends. Values of 70 at 0 and
            // 76 at 384 are filled with 72 at 128 and 74 at 256.
            for (quint32 t = sn + kStep; t < c; t += kStep) {
                const double value = v + double(t - sn) * (w - v) / double(d);
                out.all.append(t, value);
                out.filled.append(t, value);
            }
        }
        return out;
    }

    double restingHeartRate(const ScalarSeries& heartRate, const QVector<quint32>& filledNumbers)
    {
        constexpr quint32 kWindow = 23040; // 6 min
        constexpr quint32 kHalf = 11520;
        constexpr int kMinPerHalf = 90;
        constexpr int kCandidateValues = 30;
        const int n = heartRate.size();
        if (n == 0)
            return 0.0;
        const QVector<quint32>& numbers = heartRate.numbers;
        const auto begin = numbers.constBegin();
        const auto stop = begin + n;
        // Kept in 64 bits, like f, so that f + kWindow cannot wrap near the end of the 32-bit
        // range.
        const quint64 largest = numbers.at(n - 1);
        double best = 255.0;
        for (quint64 f = 0; f + kWindow <= largest; f += kStep) {
            const auto filled = std::lower_bound(
                filledNumbers.constBegin(), filledNumbers.constEnd(), quint32(f));
            // The first filled number at or after f decides for the whole window, both ends
            // included.
            if (filled != filledNumbers.constEnd() && *filled <= f + kWindow)
                continue;
            // Both halves include their ends, so a sample exactly at f + kHalf counts in each.
            const auto firstBegin = std::lower_bound(begin, stop, quint32(f));
            const auto firstEnd = std::upper_bound(begin, stop, quint32(f + kHalf));
            const auto secondBegin = std::lower_bound(begin, stop, quint32(f + kHalf));
            const auto secondEnd = std::upper_bound(begin, stop, quint32(f + kWindow));
            if (firstEnd - firstBegin < kMinPerHalf || secondEnd - secondBegin < kMinPerHalf)
                continue;
            // The check for 90 values in the second half guarantees that the 30 read from here
            // exist.
            const int from = int(secondBegin - begin);
            double sum = 0.0;
            for (int i = from; i < from + kCandidateValues; ++i)
                sum += heartRate.values.at(i);
            best = std::min(best, sum / kCandidateValues);
        }
        // 255 stands for no result, so a lowest mean that is not below it is also returned as 0.
        return best < 255.0 ? best : 0.0;
    }

    HeartRateExtremes restingHeartRateByCandidates(const ScalarSeries& heartRate)
    {
        constexpr qint64 kHeld = 192;
        constexpr qint64 kGiveUp = 832;
        constexpr double kNone = 255.0;
        HeartRateExtremes out;
        double rest = kNone;
        // Candidate heart rate (whole beats) -> sample number where it was last reached.
        QMap<quint8, quint32> candidates;
        const int n = heartRate.size();
        for (int i = 0; i + 1 < n; i += 2) {
            const double v = heartRate.values.at(i);
            const quint32 sn = heartRate.numbers.at(i + 1);
            out.highest = std::max(out.highest, v);
            // The conversion fits because v is below rest, which starts at 255 and only falls.
            // Inserting an existing key overwrites its sample number, which restarts its waiting
            // time.
            if (v > 0 && v < rest)
                candidates.insert(quint8(v), sn);
            // Keys ascend, so the lowest candidate that has waited long enough sets rest first;
            // higher ones then fail g < rest and are erased in the same pass. If 60 is taken at
            // 128 and 59 at 384, candidate 60 has held for 256 and becomes the resting rate, while
            // 59 starts waiting.
            for (auto it = candidates.begin(); it != candidates.end();) {
                const double g = it.key();
                const qint64 held = qint64(sn) - qint64(it.value());
                if (!(v <= g && g < rest) || held >= kGiveUp) {
                    it = candidates.erase(it);
                } else if (held >= kHeld) {
                    rest = g;
                    it = candidates.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Nothing held long enough: no estimate, so the person's own or the default value
        // applies, never 255 as a resting heart rate.
        out.resting = rest < kNone ? rest : 0.0;
        return out;
    }

    int zone(double heartRate, double resting, double maximum)
    {
        const double reserve = maximum - resting;
        static const double kShares[5] = {0.9, 0.8, 0.7, 0.6, 0.5};
        // Scans from the highest share down, so the first threshold reached is the zone. With
        // resting 60 and maximum 200 the reserve is 140; a rate of 150 misses 158 but reaches 144,
        // the 60 % threshold, which gives zone 2.
        for (int i = 0; i < 5; ++i) {
            if (heartRate >= resting + kShares[i] * reserve)
                return 5 - i;
        }
        return 0;
    }

} // namespace HeartRateMeasures
} // namespace Dsp
