#pragma once

#include <QList>
#include <QVector>

namespace Dsp {

// Day and kit figures of the activity monitoring.
namespace DailyStatistics {

    // 10 min at 64 Hz.
    constexpr quint32 kBlock = 38400;

    // Minutes with data per day: for each day boundary b (ascending), the 10-minute blocks
    // [s, s + 38400] from the previous boundary on (s = previous, previous + 38400, ... while the
    // block before ends below b) that hold a sample in positiveNumbers, times 10; 0 for a boundary
    // at or before the previous one. positiveNumbers: ascending sample numbers of the values above
    // 0.
    QVector<double> validMinutesPerDay(
        const QVector<quint32>& dayBoundaries, const QVector<quint32>& positiveNumbers);

    struct KitRatios
    {
        double activity = 0.0; // minutes with counts / (days x 1440)
        double heartRate = 0.0; // minutes with heart rate / minutes with counts
        double days = 0.0; // days with more than 100 minutes of counts / days
    };
    // From the daily rows' minutes with counts and minutes with heart rate.
    KitRatios kitRatios(
        const QVector<double>& countMinutes, const QVector<double>& heartRateMinutes);

} // namespace DailyStatistics
} // namespace Dsp
