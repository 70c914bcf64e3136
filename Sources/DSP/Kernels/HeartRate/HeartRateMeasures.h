#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// The heart-rate measures of the activity monitoring on the 2 s heart rate (sample numbers at
// 64 Hz).
namespace HeartRateMeasures {

    // Gaps of 3 s up to just over 600 s are filled.
    constexpr quint32 kShortestGap = 192;
    constexpr quint32 kLongestGapAbove = 38272;
    constexpr quint32 kStep = 128;

    struct FilledHeartRate
    {
        // The measured values with the filled ones between them.
        ScalarSeries all;
        // Only the filled values.
        ScalarSeries filled;
    };
    // Fills every gap d between neighbouring values with 192 <= d < 192 + 38272 by linear
    // interpolation at the 2 s grid after the gap's start (sn + 128, sn + 256, ... below its end).
    FilledHeartRate fillGaps(const ScalarSeries& heartRate);

    // The resting heart rate: the lowest mean of the first 30 values after the middle of a 6-minute
    // window (moved by 128) that holds no filled value and at least 90 values in each half; 0 when
    // no window qualifies. filledNumbers: the sample numbers of the filled values, ascending.
    double restingHeartRate(const ScalarSeries& heartRate, const QVector<quint32>& filledNumbers);

    struct HeartRateExtremes
    {
        // 0 when no value held long enough.
        double resting = 0.0;
        double highest = 0.0;
    };
    // The older resting-heart-rate estimate, which follows candidates instead of windows. The
    // values are taken in pairs (first and second, third and fourth, ...; an odd last value is
    // left out), the value of a pair's first sample at the sample number of its second. Every
    // value below the resting heart rate found so far starts a candidate at its whole number
    // (or restarts it); a candidate becomes the resting heart rate once the values have stayed
    // at or below it, and below the resting heart rate, for 192 sample numbers (3 s), and is
    // dropped when they did not or when 832 sample numbers (13 s) passed. highest: the largest
    // of the values taken.
    HeartRateExtremes restingHeartRateByCandidates(const ScalarSeries& heartRate);

    // Zone 0..5 of a heart rate for thresholds at 50, 60, 70, 80 and 90 % of the reserve between
    // resting and maximum heart rate.
    int zone(double heartRate, double resting, double maximum);

} // namespace HeartRateMeasures
} // namespace Dsp
