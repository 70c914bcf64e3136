#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"

#include <QVector>

// Corrects the crank cadence derived from the gyroscope with the cadence that two magnet sensors
// measure at each pass (the period before the pass), and builds an interpolated magnet cadence.
namespace Dsp {

// The passes of one magnet: the time of each pass and the period before it in milliseconds.
struct MagnetPasses
{
    QVector<double> times;
    QVector<double> periods;
};

struct CorrectedCadence
{
    QVector<double> times;
    QVector<double> cadence;
    // The magnet cadence interpolated at the gyroscope's times where it is above 80 rpm, the
    // gyroscope's cadence elsewhere; values above 300 rpm become 0 (only when both magnets
    // passed).
    QVector<double> magInterpol;
};

// tCad: uniformly spaced times from their step on (positions count from 1: position i is at
// time i * step); cad: the gyroscope's cadence at those times. Passes with a period of 0 are
// removed from the magnets (the caller's lists change). An interval between two passes is scaled
// so that its gyroscope mean matches the magnets' mean when the gyroscope mean is above 80 rpm
// and both agree within 20 %; magnet 1 first, then magnet 2 on the result. Interval ends outside
// the cadence series are cut to it; an interval wholly outside it, or a series of fewer than two
// times (no step), is left alone. On return cad holds the cadence after the first magnet.
CorrectedCadence correctCadence(const QVector<double>& tCad, QVector<double>& cad,
    MagnetPasses& magnet1, MagnetPasses& magnet2);

} // namespace Dsp

// The kernel on the numeric array record: outputs are vectors as long as tCad (tCadCorrect,
// cadCorrect, magInterpol); the magnet arrays lose their passes of period 0 and cad holds the
// cadence after the first magnet, as the kernel's callers expect.
using Array_real_TKVR_CorrectCadenceS = emxArray_real_T;
void KVR_CorrectCadence(const Array_real_TKVR_CorrectCadenceS* tCad, Array_real_TKVR_CorrectCadenceS* cad,
    Array_real_TKVR_CorrectCadenceS* tmagPeriod1, Array_real_TKVR_CorrectCadenceS* magPeriod1,
    Array_real_TKVR_CorrectCadenceS* tmagPeriod2, Array_real_TKVR_CorrectCadenceS* magPeriod2,
    Array_real_TKVR_CorrectCadenceS* tCadCorrect, Array_real_TKVR_CorrectCadenceS* cadCorrect,
    Array_real_TKVR_CorrectCadenceS* magInterpol);
inline void KVR_CorrectCadence_initialize() {}
inline void KVR_CorrectCadence_terminate() {}
