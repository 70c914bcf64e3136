// Minute, hour, day and kit statistics of the activity-monitoring pipeline.
#include "DSP/Kernels/ActivityClasses/ActivityClass.h"
#include "DSP/Kernels/DailyStatistics/DailyStatistics.h"
#include "DSP/Kernels/DailyStatistics/RecordingCalendar.h"
#include "DSP/MerelProcessor.h"
#include "DSP/MerelSeriesIO.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Log/LoggingCategories.h"

namespace {
// Collects the sample numbers of a track in chunk order, without reading its values. A null track
// gives an empty list.
QList<quint32> allNumbers(Track* track)
{
    QList<quint32> out;
    if (!track)
        return out;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track))
        out += TrackRangeReader::readNumbers(track, range.first, range.second).toList();
    return out;
}
} // namespace

// Builds one row of statistics for each minute of the class track. That track supplies only the
// sample numbers; the values come from the other tracks, one downSample pass for each column. The
// activity classes and the source tracks therefore have to be calculated first.
bool MerelProcessor::calcOneMinuteAverages(MerelKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    Track* out = createTrack(hip, Track::DSP_MEREL_60S_STAT);
    Track* minutes = findTrack(hip, Track::DSP_MEREL_CLASS_60s);
    if (!minutes || !out) {
        qCDebug(ovDsp) << " input track of calcOneMinuteAverages not found, abort.";
        return false;
    }
    QList<quint32> numbers = allNumbers(minutes);
    // The lock spans all column passes, because each pass returns to the same rows to fill in
    // another column. The failure return lies above it, so no path leaves the track locked.
    out->lockChunkRelease();
    qCDebug(ovDsp) << "Calculate one minute averages";
    const struct
    {
        // The destination column is given here and not by the position in the table, which is why
        // 7 may stand before 6. calcDailyStats reads columns 0, 2, 3, 4 and 5 by number, so
        // renumbering them means changing it as well.
        int column;
        Track::TrackIDs source;
        DownSampleMode mode;
        // Heart rate accepts only values above 0, so 2 s slots without a pulse do not pull the
        // minute's average down. The other columns take zeros as real values.
        SampleValidationModes validation;
    } columns[] = {
        {0, Track::DSP_MEREL_HEARTRATE_AVG_2s, DownSampleAvg, BiggerZero},
        {1, Track::DSP_MEREL_SPEED, DownSampleFixedDivision, AllValid},
        {2, Track::DSP_MEREL_DISTANCE_PER_2S, DownSampleSum, AllValid},
        {3, useTargetValues ? Track::DSP_MEREL_COUNTS_X_TARGET : Track::DSP_MEREL_COUNTS_X,
            DownSampleAvg, AllValid},
        {4, useTargetValues ? Track::DSP_MEREL_COUNTS_Y_TARGET : Track::DSP_MEREL_COUNTS_Y,
            DownSampleAvg, AllValid},
        {5, useTargetValues ? Track::DSP_MEREL_COUNTS_Z_TARGET : Track::DSP_MEREL_COUNTS_Z,
            DownSampleAvg, AllValid},
        {7, Track::DSP_MEREL_STEPS_AVG, DownSampleAvg, AllValid},
        {6, Track::DSP_MEREL_COUNTS_BACKPACK, DownSampleAvg, AllValid},
        {8, Track::DSP_ABOVE_SEA_LEVEL, DownSampleAvg, AllValid},
        {9, Track::DSP_MEREL_WALKED_INCLINATION, DownSampleSum, AllValid},
        {10, Track::DSP_MEREL_WALKED_DECLINATION, DownSampleSum, AllValid},
    };
    for (const auto& c : columns) {
        downSample(kit, hip, &numbers, Track::DSP_MEREL_60S_STAT, c.source, c.mode, c.validation,
            quint8(c.column), 30.0, 0, false);
    }
    // The sample numbers were copied into the list above, so the minute track's data can go once
    // the passes are done.
    minutes->releaseData(minutes->getMinSampleNumber(), minutes->getMaxSampleNumber());
    out->unlockChunkRelease();
    saveOutput(out);
    return true;
}

// Spreads each minute over one column for each activity class: a 1 in the column of its class, and
// the minute's energy in the same column of a second track. calcDailyStats sums these columns to
// get minutes and energy for each class and day.
bool MerelProcessor::calcMinutesPerActivityClass(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    const QString key = devTrackID(hip, Track::DSP_MEREL_ACTIVITY_CLASS);
    Track* classes = findTrack(hip, Track::DSP_MEREL_CLASS_60s);
    Track* energy = findTrack(hip, Track::DSP_MEREL_PAEE_AC_DEP);
    Track* oneHot = createTrack(hip, Track::DSP_MEREL_ACTIVITY_CLASS);
    Track* perClass = createTrack(hip, Track::DSP_MEREL_PAEE_PER_ACTIVITY);
    if (!classes || !oneHot || !perClass) {
        qCDebug(ovDsp) << " input track of calcMinutesPerActivityClass not found, abort.";
        // Progress goes to 100 on failure too, so the step does not appear to be still running.
        setProgress(kit, key, 100);
        return false;
    }
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(classes);
    for (int r = 0; r < ranges.size(); ++r) {
        const Dsp::ScalarSeries cls
            = TrackRangeReader::readScalar(classes, ranges.at(r).first, ranges.at(r).second);
        // The energy track may be missing: the series is then empty and the minutes are still
        // counted, with an energy of 0.
        const Dsp::ScalarSeries e
            = MerelSeriesIO::readAll(energy, ranges.at(r).first, ranges.at(r).second);
        MerelSeriesIO::Cursor energyAt(e, 0);
        for (int i = 0; i < cls.size(); ++i) {
            const int c = int(cls.values.at(i));
            const quint32 sn = cls.numbers.at(i);
            // exactly() leaves the variable alone when it finds nothing, so the 0 set here is what
            // such a minute gets.
            double minuteEnergy = 0.0;
            energyAt.exactly(sn, &minuteEnergy);
            QList<double> hot, spent;
            // A minute of class 2 with energy 5 gives 1 and 5 at index 2 and zeros elsewhere. A
            // class outside the range matches no index and gives two rows of zeros.
            for (int k = 0; k < Dsp::kActivityClassCount; ++k) {
                hot.append(k == c ? 1.0 : 0.0);
                spent.append(k == c ? minuteEnergy : 0.0);
            }
            oneHot->AddVectorSample(sn, hot);
            perClass->AddVectorSample(sn, spent);
        }
        // r + 1 counts the chunk just finished. With no chunks the loop is skipped, so the total
        // is never 0 here, and the call after the loop reports the end.
        setProgress(kit, key, percentOf(quint64(r + 1), quint64(ranges.size())));
    }
    saveOutput(oneHot);
    saveOutput(perClass);
    setProgress(kit, key, 100);
    return true;
}

// Writes the hour and day borders from the start and stop time of the measurement, without looking
// at sensor data. calcDailyStats needs both tracks, so this step comes first.
bool MerelProcessor::calcDayChange(quint64 DeviceSerial)
{
    const TrackListHold hold = holdTrackList(DeviceSerial);
    Measurement* measurement = getInputMeasurement();
    Track* days = createTrack(DeviceSerial, Track::DSP_MEREL_DAY_CHANGE);
    Track* hours = createTrack(DeviceSerial, Track::DSP_MEREL_DAILY_HOURS);
    if (!measurement || !days || !hours)
        return false;
    const QDateTime start = measurement->getStartTime();
    const QDateTime stop = measurement->getStopTime();
    qCDebug(ovDsp) << "start: " << start << " stop: " << stop;
    // The two tracks are used differently later. For hours, calcDailyStats takes the stored values
    // as sample-number borders; for days, it takes the sample numbers themselves.
    MerelSeriesIO::appendAll(hours, Dsp::RecordingCalendar::hourStarts(start, stop));
    saveOutput(hours);
    MerelSeriesIO::appendAll(days, Dsp::RecordingCalendar::dayBoundaries(start, stop));
    saveOutput(days);
    return true;
}

// Combines the earlier results into hourly tracks and one row for each day. It relies on
// calcDayChange for the borders, calcOneMinuteAverages for the minute rows and
// calcMinutesPerActivityClass for the class columns. Only a missing day track or a failed creation
// of the daily track aborts it.
bool MerelProcessor::calcDailyStats(MerelKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const TrackListHold hold = holdTrackList(hip);
    Track* daily = createTrack(hip, Track::DSP_MEREL_DAILY_STAT);
    Track* days = findTrack(hip, Track::DSP_MEREL_DAY_CHANGE);
    if (!daily || !days) {
        qCDebug(ovDsp) << " input track of calcDailyStats not found, abort.";
        return false;
    }
    // Held until all columns are written, since the passes below keep returning to the same day
    // rows.
    daily->lockChunkRelease();
    QList<quint32> dayNumbers = allNumbers(days);
    qCDebug(ovDsp) << "Calculate daily stats";

    // Hours: distance, and the shares of minutes with counts and with heart rate.
    Track* distancePerHour = createTrack(hip, Track::DSP_MEREL_DISTANCE_PER_HOUR);
    Track* activityPerHour = createTrack(hip, Track::DSP_MEREL_ACTIVITY_PER_HOUR);
    Track* heartRatePerHour = createTrack(hip, Track::DSP_MEREL_VALID_HR_PER_HOUR);
    Track* minuteStats = findTrack(hip, Track::DSP_MEREL_60S_STAT);
    const Dsp::ScalarSeries hourStarts
        = MerelSeriesIO::readAll(findTrack(hip, Track::DSP_MEREL_DAILY_HOURS));
    // The hourly part is optional: if one of its tracks cannot be created, the daily statistics
    // still follow.
    if (distancePerHour && activityPerHour && heartRatePerHour) {
        // Each hour needs a start and an end, so n borders give n - 1 hours. Borders 0, 100 and
        // 200 give the hours 0 to 100 and 100 to 200, stored under the numbers of the second and
        // third border.
        for (int i = 1; i < hourStarts.size(); ++i) {
            const quint32 from = quint32(hourStarts.values.at(i - 1));
            const quint32 to = quint32(hourStarts.values.at(i));
            double distance = 0.0;
            int hrMinutes = 0;
            int activeMinutes = 0;
            // Without minute statistics the hours are still written, with zeros.
            if (minuteStats) {
                for (const TrackRangeReader::Range& range :
                    TrackRangeReader::chunkRanges(minuteStats)) {
                    // Chunks entirely outside the hour are skipped before anything is read; the
                    // others are read only where they overlap it.
                    if (range.second < from || range.first > to)
                        continue;
                    const Dsp::VectorSeries rows = TrackRangeReader::readVector(
                        minuteStats, qMax(range.first, from), qMin(range.second, to));
                    for (int k = 0; k < rows.size(); ++k) {
                        const QList<double>& row = rows.rows.at(k);
                        // The indexes are the columns filled by calcOneMinuteAverages. value()
                        // returns 0 for a column that a short row does not have.
                        distance += row.value(2);
                        if (row.value(0) > 0)
                            ++hrMinutes;
                        if (row.value(3) + row.value(4) + row.value(5) > 0)
                            ++activeMinutes;
                    }
                }
            }
            const quint32 index = hourStarts.numbers.at(i);
            distancePerHour->addScalarSample(index, distance);
            // Share of the hour, capped at 1: 45 active minutes give 0.75, and 61 would give 1.
            // The divisor stays 60 for an hour the recording covers only in part, so 30 active
            // minutes there give 0.5.
            activityPerHour->addScalarSample(index, qMin(1.0, activeMinutes / 60.0));
            heartRatePerHour->addScalarSample(index, qMin(1.0, hrMinutes / 60.0));
        }
        saveOutput(distancePerHour);
        saveOutput(activityPerHour);
        saveOutput(heartRatePerHour);
    }

    // Daily columns that are plain sums of one source track.
    const struct
    {
        int column;
        Track::TrackIDs source;
    } sums[] = {{Track::MERELdistancePerDayColumn, Track::DSP_MEREL_DISTANCE_PER_2S},
        {Track::MERELPaeePerDayColumn, Track::DSP_MEREL_PAEE_AC_DEP},
        {Track::MERELTotaleePerDayColumn, Track::DSP_MEREL_TOTAL_EE},
        {Track::MERELTotalInclinationColumn, Track::DSP_MEREL_WALKED_INCLINATION},
        {Track::MERELTotalDeclinationColumn, Track::DSP_MEREL_WALKED_DECLINATION}};
    for (const auto& s : sums) {
        downSample(kit, hip, &dayNumbers, Track::DSP_MEREL_DAILY_STAT, s.source, DownSampleSum,
            AllValid, quint8(s.column), 0.0, 0, false);
    }
    // Three daily columns for each class: minutes, average energy and summed energy. k is added to
    // the first column of each group and also picks the source column, so each group needs
    // consecutive columns in class order.
    for (int k = 0; k < Dsp::kActivityClassCount; ++k) {
        downSample(kit, hip, &dayNumbers, Track::DSP_MEREL_DAILY_STAT,
            Track::DSP_MEREL_ACTIVITY_CLASS, DownSampleSum, AllValid,
            quint8(Track::MERELActivityClass0PerDayColumn + k), 0.0, quint8(k), false);
        // The energy rows hold 0 for every minute spent in another class. Taking only values above
        // 0 keeps those out of the average: 5, 0 and 7 average to 6, not 4.
        downSample(kit, hip, &dayNumbers, Track::DSP_MEREL_DAILY_STAT,
            Track::DSP_MEREL_PAEE_PER_ACTIVITY, DownSampleAvg, BiggerZero,
            quint8(Track::MERELAvgPAEEperActivityClass0PerDayColumn + k), 0.0, quint8(k), false);
        downSample(kit, hip, &dayNumbers, Track::DSP_MEREL_DAILY_STAT,
            Track::DSP_MEREL_PAEE_PER_ACTIVITY, DownSampleSum, BiggerZero,
            quint8(Track::MERELSumPAEEperActivityClass0PerDayColumn + k), 0.0, quint8(k), false);
    }
    calcValidSamplesPerDay(kit, hip, dayNumbers, Track::DSP_MEREL_DAILY_STAT,
        Track::DSP_MEREL_HEARTRATE_AVG_2s, Track::MERELValidHRPerDayColumn);
    calcValidSamplesPerDay(kit, hip, dayNumbers, Track::DSP_MEREL_DAILY_STAT,
        Track::DSP_MEREL_COUNTS_RELEVANT, Track::MERELValidCountsDayColumn);
    // Has to follow the two calls above, because it reads the columns they write. It finds the
    // daily track by its ID and works on it before the final save.
    calcKitStats(hip);
    daily->unlockChunkRelease();
    saveOutput(daily);
    return true;
}

// Counts, for each day, the minutes in which the source has values above 0, and writes them to one
// column or to a scalar track. It does not save the destination; calcDailyStats does that once all
// columns are in place.
bool MerelProcessor::calcValidSamplesPerDay(Kit* kit, quint64 DeviceSerial,
    const QList<quint32>& sampleNumbersDest, Track::TrackIDs destTrackID,
    Track::TrackIDs sourceTrackID, quint8 destVectorIndex)
{
    // calcDailyStats already has a hold when it calls this, so holds on the same track list have
    // to nest.
    const TrackListHold hold = holdTrackList(DeviceSerial);
    Track* source = findTrack(DeviceSerial, sourceTrackID);
    Track* dest = findTrack(DeviceSerial, destTrackID);
    if (!dest)
        dest = createTrack(DeviceSerial, destTrackID);
    if (!source || !dest) {
        qCCritical(ovDsp) << " Input tracks of valid samples not found, aborting. ";
        setProgress(kit, devTrackID(DeviceSerial, destTrackID, destVectorIndex), 100);
        return false;
    }
    // No days is not an error: nothing is written and the step succeeds.
    if (sampleNumbersDest.isEmpty())
        return true;
    // Only the numbers of the positive samples are gathered over the whole source, as a day can
    // span several chunks; the values are dropped with each chunk.
    QVector<quint32> positive;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(source)) {
        const Dsp::ScalarSeries chunk
            = TrackRangeReader::readScalar(source, range.first, range.second);
        for (int i = 0; i < chunk.size(); ++i) {
            if (chunk.values.at(i) > 0)
                positive.append(chunk.numbers.at(i));
        }
    }
    const QVector<quint32> days = sampleNumbersDest.toVector();
    // The loop below reads one result for each entry of days, so both vectors must have the same
    // length.
    const QVector<double> minutes = Dsp::DailyStatistics::validMinutesPerDay(days, positive);
    // A vector track gets only the column destVectorIndex, which leaves the others to their own
    // passes. A scalar track has no use for the index.
    const bool vector = dest->getType() == Vector;
    for (int i = 0; i < days.size(); ++i) {
        qCDebug(ovDsp) << "Valid samples in minutes per day:" << minutes.at(i);
        if (vector)
            dest->AddVectorSample(days.at(i), destVectorIndex, minutes.at(i));
        else
            dest->addScalarSample(days.at(i), minutes.at(i));
    }
    return true;
}

// Condenses the daily rows into a single row for the whole measurement. It returns without a
// result when the daily track is missing or the output cannot be created.
void MerelProcessor::calcKitStats(quint64 DeviceSerial)
{
    const TrackListHold hold = holdTrackList(DeviceSerial);
    Track* daily = findTrack(DeviceSerial, Track::DSP_MEREL_DAILY_STAT);
    if (!daily)
        return;
    // Each daily row adds one entry to both vectors, so equal positions mean the same day. A row
    // too short for a column contributes 0.
    QVector<double> countMinutes, heartRateMinutes;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(daily)) {
        const Dsp::VectorSeries rows
            = TrackRangeReader::readVector(daily, range.first, range.second);
        for (int i = 0; i < rows.size(); ++i) {
            countMinutes.append(rows.rows.at(i).value(Track::MERELValidCountsDayColumn));
            heartRateMinutes.append(rows.rows.at(i).value(Track::MERELValidHRPerDayColumn));
        }
    }
    const Dsp::DailyStatistics::KitRatios ratios
        = Dsp::DailyStatistics::kitRatios(countMinutes, heartRateMinutes);
    Track* stats = createTrack(DeviceSerial, Track::DSP_MEREL_MEASUREMENT_STATS);
    if (!stats)
        return;
    // The only row, at sample number 1. Readers depend on the order activity, heart rate, days.
    stats->AddVectorSample(1, QList<double> {ratios.activity, ratios.heartRate, ratios.days});
    saveOutput(stats);
}
