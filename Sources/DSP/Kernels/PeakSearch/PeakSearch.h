#pragma once

#include <QVector>

namespace Dsp {

// Peaks of a series, as the step and pedal-stroke detections take them:
// - candidates are the local maxima: a value greater than its left neighbour and followed by a
//   fall, a run of equal values counting once at its first value; the first and last values are
//   never candidates; NaN breaks runs; +infinity is always a peak;
// - finite candidates stay when higher than minHeight (strictly) and not lower than the larger
//   of their two neighbours;
// - from the tallest down (equal heights in order of position), each peak not yet removed
//   removes every other peak within minDistance positions of it, both ends included.
// Answers the surviving positions (0-based), ascending.
QVector<int> findPeaks(const QVector<double>& y, double minHeight, int minDistance);

} // namespace Dsp
