// MerelKitModel: the dashboard's charts and summaries, read from the processing's output tracks.

#include "MerelKitModel.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/Track.h"
#include "Helper.h"

#include <QDateTime>

#include <cmath>
#include <map>

namespace {

constexpr quint32 kAll = Track::kAllSamples;
constexpr int kHoursPerDay = 24;

// The values of a track's range, with its data requested around the read.
QVector<double> scalarValues(Track* track, quint32 from, quint32 to)
{
    // The request and the release must name the same range. The values are held in a vector of
    // their own before the release, so the caller can go on using them afterwards.
    track->requestData(from, to);
    const QVector<double> values = track->getScalarSamplePairs(from, to).second;
    track->releaseData(from, to);
    return values;
}

// A whole number of the value truncated towards zero, kept as an unsigned 8-bit number the way
// the bins and zones are keyed (values beyond 255 wrap around).
quint8 truncatedByte(double value)
{
    // NaN and infinity are caught first because converting them to int is undefined. They count as
    // 0, which is zone 0 for the zones and outside the listed heart-rate bins.
    if (!std::isfinite(value))
        return 0;
    const double truncated = std::trunc(value);
    // fmod keeps the sign of the dividend, so a negative remainder is lifted by 256: 300 becomes
    // 44, -1 becomes 255, and -0.5 has already been truncated to 0.
    const double wrapped = std::fmod(truncated, 256.0);
    return quint8(int(wrapped < 0 ? wrapped + 256.0 : wrapped));
}

// Hour-of-day means of a series of hourly samples. Each hour is averaged over the samples that
// fell into it, so a measurement that is not a whole number of days (or shorter than one) keeps
// its ratios in the range of the samples and never divides by zero.
QJsonObject hourlyMeans(const QVector<double>& values)
{
    double sum[kHoursPerDay] = {};
    int count[kHoursPerDay] = {};
    for (int i = 0; i < values.size(); ++i) {
        sum[i % kHoursPerDay] += values.at(i);
        ++count[i % kHoursPerDay];
    }
    QJsonObject result;
    for (int hour = 0; hour < kHoursPerDay; ++hour) {
        // An hour without samples gets no key at all, rather than a 0. With 30 samples, hours 0 to
        // 5 divide by 2 and the others by 1.
        if (count[hour] > 0)
            result.insert(QString::number(hour), sum[hour] / count[hour]);
    }
    return result;
}

// Adds up the samples that share an hour of the day. A series of 30 gives 24 keys, with indexes 24
// to 29 added onto hours 0 to 5; a series of 10 gives keys 0 to 9, and an empty one an empty
// object.
QJsonObject hourlySums(const QVector<double>& values)
{
    double sum[kHoursPerDay] = {};
    const int hours = qMin(values.size(), kHoursPerDay);
    for (int i = 0; i < values.size(); ++i)
        sum[i % kHoursPerDay] += values.at(i);
    QJsonObject result;
    for (int hour = 0; hour < hours; ++hour)
        result.insert(QString::number(hour), sum[hour]);
    return result;
}

// The keys are positions in the vector, not sample numbers, so the first hour of a requested day
// is "0" whichever day it is.
QJsonObject indexed(const QVector<double>& values)
{
    QJsonObject result;
    for (int i = 0; i < values.size(); ++i)
        result.insert(QString::number(i), values.at(i));
    return result;
}

} // namespace

// The loop is the same as the one that builds the keys in getHrHistogram, so both have to change
// together. From 40 to 200 in steps of 5 it gives 33 texts, 200 included.
QStringList MerelKitModel::getHrHistogramCategories() const
{
    QStringList categories;
    for (int bin = kHrFirstBin; bin <= kHrLastBin; bin += kHrBinWidth)
        categories.append(QString::number(bin));
    return categories;
}

QJsonObject MerelKitModel::getHrHistogram(
    Measurement* measurement, QString deviceSerialString, uint from, uint to) const
{
    const quint64 serial = Helper::quint64FromHexString(deviceSerialString);
    if (!measurement || serial == 0)
        return {};
    Track* track = measurement->getDeviceTrack(serial, Track::DSP_MEREL_HEARTRATE_AVG_2s);
    if (!track)
        return {};
    const QVector<double> values = scalarValues(track, from, to);
    // Each bin is keyed by its lower edge: 73.9 divided by 5 is 14.78, cut to 14, and times 5
    // gives 70.
    QMap<quint8, int> counts;
    for (double value : values)
        ++counts[quint8(truncatedByte(value / kHrBinWidth) * kHrBinWidth)];
    // Samples outside the listed bins count in the whole: the shares need not add up to 1.
    QJsonObject result;
    for (int bin = kHrFirstBin; bin <= kHrLastBin; bin += kHrBinWidth) {
        // The share is taken of the samples read, and a range without samples gives 0 for each bin
        // instead of dividing by zero.
        const int count = counts.value(quint8(bin));
        result.insert(QString::number(bin), values.isEmpty() ? 0.0 : double(count) / values.size());
    }
    return result;
}

QJsonObject MerelKitModel::getHrZonesHistogram(
    Measurement* measurement, QString deviceSerialString, uint from, uint to) const
{
    if (!measurement)
        return {};
    // Despite the parameter's name this is a kit id, looked up among the measurement's own kits
    // and not in this model. A kit of another class fails the cast and gives an empty object.
    auto* kit = qobject_cast<MerelKit*>(
        measurement->getKit(Helper::quint64FromHexString(deviceSerialString)));
    if (!kit)
        return {};
    // The six zones are entered up front, so they appear as 0 even without a hip sensor or a zones
    // track. A value above 5 adds a key of its own. The results are sample counts, not shares as
    // in getHrHistogram.
    std::map<quint8, int> counts {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    Track* track = kit->getHipSerial() == 0
        ? nullptr
        : measurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_MEREL_HR_ZONES);
    if (track) {
        for (double value : scalarValues(track, from, to))
            ++counts[truncatedByte(value)];
    }
    QJsonObject result;
    for (const auto& zone : counts)
        result.insert(QString::number(zone.first), double(zone.second));
    return result;
}

QJsonObject MerelKitModel::getDistanceHours(
    Measurement* measurement, QString deviceSerialString, int dayNumber) const
{
    const quint64 serial = Helper::quint64FromHexString(deviceSerialString);
    if (!measurement || serial == 0)
        return {};
    Track* distance = measurement->getDeviceTrack(serial, Track::DSP_MEREL_DISTANCE_PER_HOUR);
    Track* validHr = measurement->getDeviceTrack(serial, Track::DSP_MEREL_VALID_HR_PER_HOUR);
    Track* activity = measurement->getDeviceTrack(serial, Track::DSP_MEREL_ACTIVITY_PER_HOUR);
    if (!distance || !validHr || !activity)
        return {};
    if (dayNumber >= 1) {
        // Day 1 reads samples 1 to 24 and day 2 samples 25 to 48. The product is formed in 64 bits
        // and capped, so a huge day number cannot wrap round to an early day.
        const quint32 last = quint32(qMin<qint64>(qint64(kHoursPerDay) * dayNumber, kAll));
        const quint32 first = last - (kHoursPerDay - 1);
        // The three tracks are written together; a ratio index the distance lacks is left out.
        const QVector<double> distances = scalarValues(distance, first, last);
        QVector<double> ratios[2]
            = {scalarValues(validHr, first, last), scalarValues(activity, first, last)};
        for (QVector<double>& ratio : ratios)
            ratio.resize(qMin(ratio.size(), distances.size()));
        return {{QStringLiteral("distances"), indexed(distances)},
            {QStringLiteral("hrValidRatio"), indexed(ratios[0])},
            {QStringLiteral("activityRatio"), indexed(ratios[1])}};
    }
    // Folding adds distances but averages ratios: first hours of 300 and 500 on two days give 800
    // under "0", while ratios of 0.5 and 1.0 give 0.75.
    const QVector<double> distances = scalarValues(distance, 0, kAll);
    QVector<double> ratios[2] = {scalarValues(validHr, 0, kAll), scalarValues(activity, 0, kAll)};
    for (QVector<double>& ratio : ratios)
        ratio.resize(qMin(ratio.size(), distances.size()));
    return {{QStringLiteral("distances"), hourlySums(distances)},
        {QStringLiteral("hrValidRatio"), hourlyMeans(ratios[0])},
        {QStringLiteral("activityRatio"), hourlyMeans(ratios[1])}};
}

QJsonObject MerelKitModel::getActivitiesSummary(Measurement* measurement, QString kitID) const
{
    auto* kit = merelKitByIdString(kitID);
    if (!kit || !measurement || kit->getHipSerial() == 0)
        return {};
    Track* daily = measurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_MEREL_DAILY_STAT);
    Track* heartRate
        = measurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_MEREL_HEARTRATE_AVG_2s);
    if (!daily || !heartRate)
        return {};

    const QVector<quint32> days = daily->getSampleNumbers(0, kAll);
    // Both tracks stay requested for the whole loop, which reads from each of them for each day. A
    // return added before the releases would leave the requests open.
    daily->requestData(0, kAll);
    heartRate->requestData(0, kAll);
    const int restingHr = kit->getRestingHR().value(QStringLiteral("value")).toInt();
    const int columns = daily->getVectorLength();
    QVector<double> totals(columns, 0.0);
    // 255 stands for "no minimum found yet" and is turned into 0 after the loop.
    double overallMin = 255.0;
    double overallMax = 0.0;
    QJsonObject data;
    QJsonObject samples;
    QJsonObject hrMinMax;
    for (quint32 sample : days) {
        const QList<double> vector = daily->getVectorSample(sample, nullptr, nullptr, kAll, {});
        QJsonObject day;
        for (int column = 0; column < columns && column < vector.size(); ++column) {
            day.insert(QString::number(column), vector.at(column));
            totals[column] += vector.at(column);
        }
        // Noon of the day the sample closes (the day's sample lies at its very end).
        QDateTime noon = measurement->getSampleDateTime(qint32(sample)).addSecs(-10);
        // A sample stamped 00:00:00 on the 2nd has just become 23:59:50 on the 1st, so this gives
        // 12:00 on the 1st. Without the step back the day would be filed under the next date.
        noon.setTime(QTime(12, 0));
        const QString key = QString::number(quint32(noon.toSecsSinceEpoch()));
        data.insert(key, day);
        const QList<quint32> range = measurement->getMinMaxSampleNumbersForDay(noon);
        // value() answers 0 for an entry the list does not have, so an empty range reads as 0 to
        // 0.
        samples.insert(key,
            QJsonObject {{QStringLiteral("from"), QString::number(range.value(0))},
                {QStringLiteral("to"), QString::number(range.value(1))}});
        double dayMin = heartRate->getMinSampleValue(range.value(0), range.value(1));
        // With a resting rate of 58, a day's minimum of 41 is reported as 58. A minimum of 0 or
        // less is still written for the day but stays out of the overall one.
        if (dayMin > 0) {
            // Below the resting heart rate is a measuring fault, not the person's minimum.
            dayMin = qMax(double(restingHr), dayMin);
            overallMin = qMin(overallMin, dayMin);
        }
        const double dayMax = heartRate->getMaxSampleValue(range.value(0), range.value(1));
        if (dayMax > overallMax && dayMax > 0)
            overallMax = dayMax;
        hrMinMax.insert(key,
            QJsonObject {{QStringLiteral("min"), QString::number(dayMin, 'g', 6)},
                {QStringLiteral("max"), QString::number(dayMax, 'g', 6)}});
    }
    heartRate->releaseData(0, kAll);
    daily->releaseData(0, kAll);

    QJsonObject labels;
    QJsonObject totalsObject;
    for (int column = 0; column < columns; ++column) {
        labels.insert(QString::number(column), daily->getVectorLabel(column));
        totalsObject.insert(QString::number(column), totals.at(column));
    }
    // "totals" sits among the day keys, here and in hrMinMax, so a reader has to tell it from the
    // timestamps. The days' minimum and maximum are texts, the overall ones numbers.
    data.insert(QStringLiteral("totals"), totalsObject);
    if (overallMin == 255.0)
        overallMin = 0;
    hrMinMax.insert(QStringLiteral("totals"),
        QJsonObject {{QStringLiteral("min"), overallMin}, {QStringLiteral("max"), overallMax}});
    return {{QStringLiteral("labels"), labels}, {QStringLiteral("data"), data},
        {QStringLiteral("samples"), samples}, {QStringLiteral("hrMinMax"), hrMinMax}};
}

QStringList MerelKitModel::getKitStats(MerelKit* kit) const
{
    QStringList stats;
    Measurement* measurement = openMeasurement();
    if (measurement && kit && kit->getHipSerial() != 0) {
        if (Track* track = measurement->getDeviceTrack(
                kit->getHipSerial(), Track::DSP_MEREL_MEASUREMENT_STATS)) {
            track->requestData(0, kAll);
            const QList<double> values = track->getVectorSample(1, nullptr, nullptr, kAll, {});
            track->releaseData(0, kAll);
            // Any other number of values leaves the list empty and leads to the dashes below, so
            // the caller gets three texts either way.
            if (values.size() == 3) {
                for (double value : values)
                    stats.append(QString::number(value, 'f', 2));
            }
        }
    }
    if (stats.isEmpty())
        stats = QStringList {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
    return stats;
}
