#pragma once

#include "DSP/Kernels/KernelSeries.h"

#include <QVector>

namespace Dsp {

// Maps the samples of a source, fed in order and in pieces, onto given destination sample
// numbers D (ascending). Destination D[k] receives the aggregate of the counted source samples s
// with D[k - 1] < s <= D[k]; destination numbers that no source sample reaches before a later
// one receive 0. The last source sample closes the window it falls behind and opens a new one
// that never closes, so it is itself counted in no window and destination numbers after the
// closed window receive nothing. The result does not depend on where the pieces are cut.
class DownSampler
{
public:
    enum Mode { Sum = 0, Average = 1, FixedDivision = 2 };
    enum Validation { AllValid = 0, BiggerZero = 1 };

    // The aggregate of a window: the sum; the mean (0 for an empty window); the sum divided by
    // fixedDivisor (0 when fixedDivisor is not above 0).
    DownSampler(QVector<quint32> destination, Mode mode, Validation validation,
        double fixedDivisor);

    // The destination samples the piece completes, ascending. lastPiece: the piece ends with the
    // source's last sample.
    ScalarSeries feed(const ScalarSeries& piece, bool lastPiece);
    // Every destination number has been passed; further samples change nothing.
    bool isDone() const { return next >= destination.size(); }

private:
    double windowResult() const;

    QVector<quint32> destination;
    Mode mode;
    Validation validation;
    double fixedDivisor;
    int next = 0; // index into destination of the open window
    double sum = 0.0;
    int counted = 0; // samples counted in the open window
};

} // namespace Dsp
