#pragma once

#include "DSP/Kernels/KernelSeries.h"

#include <QVector>

namespace Dsp {

// Gap-aware running average of a track, fed in pieces (a chunk at a time); the result does not
// depend on where the pieces are cut.
//
// Each sample (number s, value v, index i counted from the first sample fed) is added to a window
// of at most windowLength values; the output is the window's mean (the sum over windowLength once
// the window is full, over its length while it grows). A jump of more than maxGap in sample
// numbers empties the window first. Where the output goes:
// - AtBack: at s;
// - AtFront / AtCenter: at the number t of the sample windowLength (AtFront) or
//   windowLength / 2 (AtCenter) places back (index j = max(0, i - places)), unless the numbers
//   from t to s span more than (i - j) * step, that is the window holds a gap: then at s.
class RunningAverage
{
public:
    enum OutputPosition { AtFront = 0, AtCenter = 1, AtBack = 2 };

    // A windowLength below 1 makes an averager that gives no output (isValid() false).
    RunningAverage(quint32 maxGap, int windowLength, OutputPosition position, quint32 step);

    bool isValid() const { return windowLength >= 1; }
    // The outputs of the samples of one piece, in input order.
    ScalarSeries feed(const ScalarSeries& piece);

private:
    void add(quint32 number, double value, ScalarSeries& out);

    quint32 maxGap;
    int windowLength;
    OutputPosition position;
    quint32 step;
    int placesBack;
    // The window's values, oldest first (a ring of windowLength + 1 slots).
    QVector<double> window;
    int windowStart = 0;
    int windowCount = 0;
    double sum = 0.0;
    // The numbers of the last placesBack + 1 samples, by index modulo their count.
    QVector<quint32> recentNumbers;
    qint64 index = 0;
    quint32 previousNumber = 0;
};

} // namespace Dsp
