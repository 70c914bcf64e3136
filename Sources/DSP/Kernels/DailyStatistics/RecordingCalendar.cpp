/*
 * Turns the wall-clock start and stop of a recording into sample numbers at day and hour limits.
 * Both series functions walk forward from a local midnight built by localMidnight in the start's
 * own time spec, and convert each moment with sampleNumberAt, which clamps anything before the
 * start to 0. An invalid start or stop gives an empty series.
 */
#include "RecordingCalendar.h"

#include <QTimeZone>

namespace Dsp {
namespace RecordingCalendar {

    namespace {
        QDateTime localMidnight(const QDate& date, const QDateTime& like)
        {
            // The spec and offset alone do not carry a zone, so a zoned time is rebuilt with its
            // own QTimeZone.
            QDateTime midnight(date, QTime(0, 0), like.timeSpec(), like.offsetFromUtc());
            if (like.timeSpec() == Qt::TimeZone)
                midnight = QDateTime(date, QTime(0, 0), like.timeZone());
            // A midnight that a clock change skips: the day starts at the first moment that exists.
            if (!midnight.isValid())
                midnight = QDateTime(date, QTime(1, 0), like.timeSpec(), like.offsetFromUtc());
            return midnight;
        }
    } // namespace

    quint32 sampleNumberAt(const QDateTime& start, const QDateTime& moment)
    {
        const qint64 ms = start.msecsTo(moment);
        if (ms <= 0)
            return 0;
        // 64 samples per 1000 ms: 1010 ms gives 64.64, so sample 64.
        return quint32(double(ms) * 0.064);
    }

    ScalarSeries dayBoundaries(const QDateTime& start, const QDateTime& stop)
    {
        ScalarSeries out;
        if (!start.isValid() || !stop.isValid())
            return out;
        const QDate firstDate = start.date();
        int d = 0;
        for (;; ++d) {
            const QDateTime midnight = localMidnight(firstDate.addDays(d), start);
            // Strictly before the stop, so a stop exactly at midnight is listed once, by the
            // append after the loop. A recording from 22:00 to 01:00 gets its first midnight
            // valued 1, the next valued 2 and the stop valued 3.
            if (!(midnight < stop))
                break;
            out.append(sampleNumberAt(start, midnight), d + 1);
        }
        out.append(sampleNumberAt(start, stop), d + 1);
        return out;
    }

    ScalarSeries hourStarts(const QDateTime& start, const QDateTime& stop)
    {
        ScalarSeries out;
        if (!start.isValid() || !stop.isValid())
            return out;
        const QDateTime first = localMidnight(start.date(), start);
        const QDateTime last = localMidnight(stop.date().addDays(1), start);
        quint32 n = 0;
        // Steps are elapsed hours, not clock hours, so a day with a clock change contributes 23 or
        // 25 entries.
        for (QDateTime h = first; h <= last; h = h.addSecs(3600), ++n)
            out.append(n, h > start ? sampleNumberAt(start, h) : 0);
        return out;
    }

} // namespace RecordingCalendar
} // namespace Dsp
