#pragma once

#include <QPair>
#include <QVector>

namespace Dsp {

// The fixed filters of the activity counts and the step detection at 64 Hz: a 129-tap FIR
// high-pass (gain 0.032 at 0 Hz, about 1 from 0.75 Hz up) and a 16th-order IIR band-pass
// (gain 0.56 at 0 Hz, 7.5 at 1 Hz, below 0.03 above 10 Hz). The tables are constants, shared
// read-only by every kit that runs at the same time.
namespace ActivityFilters {

    constexpr int kFirTaps = 129;
    constexpr int kIirOrder = 16;

    // h[0..128], symmetric.
    const QVector<double>& firCoefficients();
    // b[0..16] and a[0..16], a[0] = 1.
    const QVector<double>& iirNumerator();
    const QVector<double>& iirDenominator();

    // The code paths of the high-pass. They give the same values to the last bit; Fastest takes
    // the widest vectors the processor has, the others are there so that each can be checked.
    enum class FirPath { Fastest, TwoLanes, EightSums };

    // y[n] = sum of h[k] x[n - k] in the order k = 0, 1, ..., starting from rest (x before the
    // first value is 0).
    QVector<double> highPass(const QVector<double>& x, FirPath path = FirPath::Fastest);
    // The direct-form IIR over x, starting from rest.
    QVector<double> bandPass(const QVector<double>& x);
    // The same over two series at once (each from rest): the values of two bandPass calls,
    // in about the time of one.
    QPair<QVector<double>, QVector<double>> bandPassTwo(
        const QVector<double>& first, const QVector<double>& second);

} // namespace ActivityFilters
} // namespace Dsp
