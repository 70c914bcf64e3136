#pragma once

#include "DSP/Kernels/KernelSeries.h"

namespace Dsp {

// Three axes of one sensor turned into the earth frame with the sensor's fused orientation
// quaternion (columns c0 .. c3 as the track stores them).
struct EarthVectors
{
    QVector<quint32> numbers;
    QVector<double> x;
    QVector<double> y;
    QVector<double> z;
};

enum class EarthFrameInput {
    // v = (-x, -z, y)
    Acceleration,
    // v = (x, z, -y)
    Magnetometer,
};

// For every sample number s of x: the values of y and z at s or, without one, at the nearest
// earlier sample (0 when there is none), and the quaternion at s, else at the nearest earlier
// sample, else at the first later one. The vector v built from the axes is turned by the
// quaternion (c0, c1, -c3, c2) in single precision and stored at s. A sample without any
// quaternion, or whose quaternion row has fewer than four columns, gives no output.
//
// y, z and q hold the samples up to the last number of x, starting with the last sample before
// the first number of x when there is one; q may end with the first sample after x. Fed chunk by
// chunk that way, the result equals that of the whole tracks. All series are ascending.
EarthVectors earthReferenced(EarthFrameInput input, const ScalarSeries& x, const ScalarSeries& y,
    const ScalarSeries& z, const VectorSeries& q);

// The heading value of an earth-referenced magnetometer sample: the single-precision dot
// product of (1, 0, 0) with (-x, y, z), which is -x.
double magneticHeadingValue(double x, double y, double z);

// magneticHeadingValue at every sample number s of x, with y and z at s or the nearest earlier
// sample as in earthReferenced.
ScalarSeries magneticHeading(const ScalarSeries& x, const ScalarSeries& y, const ScalarSeries& z);

} // namespace Dsp
