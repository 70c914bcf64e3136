/*
 * Maps raw readings through one affine correction: subtract a centre, then multiply by a 3 x 3
 * matrix built once from the radii and directions. The array-record wrapper copies its inputs into
 * vectors and fixed arrays, runs the same computation and stores the three results as rows.
 */
#include "DSP/Kernels/MagnetometerCompensation/MagnetometerCompensation.h"

#include "DSP/Kernels/NumericArray/ArrayVector.h"

#include <algorithm>
#include <cmath>

namespace Dsp {

CompensatedField compensateMagnetoMeter(const QVector<double>& x, const QVector<double>& y,
    const QVector<double>& z, const std::array<double, 3>& center,
    const std::array<double, 3>& radii, const std::array<double, 9>& eigenvectors)
{
    // Starting from NaN lets the first usable radius be taken whatever its size; if all three are
    // NaN, the result stays NaN.
    double smallest = std::nan("");
    for (double r : radii) {
        if (!std::isnan(r) && (std::isnan(smallest) || r < smallest))
            smallest = r;
    }
    double scale[3];
    // Radii of 50, 40 and 25 give factors 0.5, 0.625 and 1, so a point on the surface along any
    // semi-axis ends up 25 from the centre.
    for (int k = 0; k < 3; ++k)
        scale[k] = smallest / radii[k];
    // K = E * diag(scale) * E^T, with E(i, k) = eigenvectors[i + 3k].
    double k3[3][3];
    // Each direction enters the product twice, so flipping the sign of a column changes nothing.
    // Each entry sums over all three factors, so a single NaN factor makes the whole matrix, and
    // with it every output, NaN.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += eigenvectors[i + 3 * k] * scale[k] * eigenvectors[j + 3 * k];
            k3[i][j] = sum;
        }
    }
    const int n = std::min({x.size(), y.size(), z.size()});
    CompensatedField out;
    out.x.resize(n);
    out.y.resize(n);
    out.z.resize(n);
    for (int i = 0; i < n; ++i) {
        // The centre has to come off before the matrix is applied, because the scaling is about
        // the origin.
        const double s[3] = {x.at(i) - center[0], y.at(i) - center[1], z.at(i) - center[2]};
        out.x[i] = k3[0][0] * s[0] + k3[0][1] * s[1] + k3[0][2] * s[2];
        out.y[i] = k3[1][0] * s[0] + k3[1][1] * s[1] + k3[1][2] * s[2];
        out.z[i] = k3[2][0] * s[0] + k3[2][1] * s[1] + k3[2][2] * s[2];
    }
    return out;
}

} // namespace Dsp

void compensateMagnetoMeter(const c_Array_real_TcompensateMagneto* x,
    const c_Array_real_TcompensateMagneto* y, const c_Array_real_TcompensateMagneto* z,
    const double center[3], const double radii[3], const double eigenvecs[9],
    c_Array_real_TcompensateMagneto* xC, c_Array_real_TcompensateMagneto* yC,
    c_Array_real_TcompensateMagneto* zC)
{
    std::array<double, 3> c, r;
    std::array<double, 9> e;
    std::copy(center, center + 3, c.begin());
    std::copy(radii, radii + 3, r.begin());
    std::copy(eigenvecs, eigenvecs + 9, e.begin());
    const Dsp::CompensatedField out = Dsp::compensateMagnetoMeter(
        Dsp::vectorOf(x), Dsp::vectorOf(y), Dsp::vectorOf(z), c, r, e);
    Dsp::assignArray(xC, out.x, 1, out.x.size());
    Dsp::assignArray(yC, out.y, 1, out.y.size());
    Dsp::assignArray(zC, out.z, 1, out.z.size());
}

void InitArray_real_TcompensateMagnetoMeter(
    c_Array_real_TcompensateMagneto** pEmxArray, int numDimensions)
{
    emxInit_real_T(pEmxArray, numDimensions);
}

void DestroyArray_real_TcompensateMagnetoMeter(c_Array_real_TcompensateMagneto* emxArray)
{
    emxDestroyArray_real_T(emxArray);
}
