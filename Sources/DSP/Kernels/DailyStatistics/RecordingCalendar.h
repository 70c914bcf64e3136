#pragma once

#include "DSP/Kernels/KernelSeries.h"

#include <QDateTime>

namespace Dsp {

// The calendar of a recording in the local time of its start and stop times, as 64 Hz sample
// numbers counted from the start.
namespace RecordingCalendar {

    // The sample number of a moment: (moment - start) in ms times 0.064, truncated; 0 at or before
    // the start.
    quint32 sampleNumberAt(const QDateTime& start, const QDateTime& moment);

    // Day boundaries: the local midnights from the start's date on that lie before the stop (the
    // first one, at or before the start, at sample number 0), valued 1, 2, ...; then the stop,
    // valued one more. A day is a calendar day, so a day with a daylight-saving change is 23 or 25
    // hours long.
    ScalarSeries dayBoundaries(const QDateTime& start, const QDateTime& stop);

    // Hour starts: from the local midnight of the start's date every 3600 s up to the local
    // midnight after the stop's date; sample number = hour index from 0, value = the hour start's
    // sample number (0 for hours starting at or before the start).
    ScalarSeries hourStarts(const QDateTime& start, const QDateTime& stop);

} // namespace RecordingCalendar
} // namespace Dsp
