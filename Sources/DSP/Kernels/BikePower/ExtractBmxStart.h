#pragma once

#include "DSP/Kernels/NumericArray/NumericArray.h"

#include <QVector>

// Half crank rotations of a bike-power recording: the power (cadence and torque), the torque
// peaks of the pedal strokes, and the mean power of every half rotation between two consecutive
// peaks, keeping only the strong ones.
namespace Dsp {

struct HalfRotations
{
    // Per kept half rotation: the time of its first peak, its number (counting from 1 over all
    // half rotations, kept or not) and its mean power in watts.
    QVector<double> times;
    QVector<double> numbers;
    QVector<double> meanPower;
};

constexpr double kTorquePeakMinHeight = 50.0;
constexpr int kTorquePeakMinDistance = 10;
constexpr double kHalfRotationMinPower = 100.0;

// Power = cadence (rpm) / 60 * 2 pi * torque (Nm) per sample; the shortest of the three series
// counts. Fewer than two torque peaks give nothing.
HalfRotations extractBmxStart(
    const QVector<double>& t, const QVector<double>& cad, const QVector<double>& torque);

} // namespace Dsp

// The kernel on the numeric array record; the outputs take the orientation of torque (a row, a
// column or a one-dimensional vector).
using Array_real_TExtractBMXstartExtr = emxArray_real_T;
void ExtractBMXstart(const Array_real_TExtractBMXstartExtr* t, const Array_real_TExtractBMXstartExtr* cad,
    const Array_real_TExtractBMXstartExtr* torque, Array_real_TExtractBMXstartExtr* tPowerAvgHalRot,
    Array_real_TExtractBMXstartExtr* halfRotation, Array_real_TExtractBMXstartExtr* powerAvgHalfRot);
// Nothing to set up or tear down: the special values are the C++ library's.
inline void ExtractBMXstart_initialize() {}
inline void ExtractBMXstart_terminate() {}
