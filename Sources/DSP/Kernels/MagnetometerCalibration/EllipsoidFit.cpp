#include "DSP/Kernels/MagnetometerCalibration/EllipsoidFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Dsp {

namespace {

    constexpr int kParameters = 9;
    // A pivot below this, in the normal equations scaled to a unit diagonal, means the points
    // leave the ellipsoid undetermined (their columns are dependent up to rounding).
    constexpr double kSingularPivot = 1e-12;

    // Solves a * x = b in place by LU decomposition with partial pivoting; false when a pivot is
    // below the threshold.
    template <int N>
    bool solve(double (&a)[N][N], double (&b)[N], double threshold)
    {
        for (int k = 0; k < N; ++k) {
            int pivot = k;
            for (int r = k + 1; r < N; ++r) {
                if (std::abs(a[r][k]) > std::abs(a[pivot][k]))
                    pivot = r;
            }
            if (!(std::abs(a[pivot][k]) > threshold))
                return false;
            if (pivot != k) {
                std::swap(a[pivot], a[k]);
                std::swap(b[pivot], b[k]);
            }
            for (int r = k + 1; r < N; ++r) {
                const double f = a[r][k] / a[k][k];
                if (f == 0.0)
                    continue;
                for (int c = k; c < N; ++c)
                    a[r][c] -= f * a[k][c];
                b[r] -= f * b[k];
            }
        }
        for (int k = N - 1; k >= 0; --k) {
            double v = b[k];
            for (int c = k + 1; c < N; ++c)
                v -= a[k][c] * b[c];
            b[k] = v / a[k][k];
        }
        return true;
    }

    // Eigenvalues (ascending) and unit eigenvectors (columns of v) of a symmetric 3 x 3 matrix by
    // cyclic Jacobi rotations.
    void symmetricEigen(double (&m)[3][3], double (&values)[3], double (&v)[3][3])
    {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                v[i][j] = i == j ? 1.0 : 0.0;
        for (int sweep = 0; sweep < 60; ++sweep) {
            const double off = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
            const double diag = m[0][0] * m[0][0] + m[1][1] * m[1][1] + m[2][2] * m[2][2];
            if (off <= 1e-32 * diag || off == 0.0)
                break;
            for (int p = 0; p < 2; ++p) {
                for (int q = p + 1; q < 3; ++q) {
                    if (m[p][q] == 0.0)
                        continue;
                    const double theta = (m[q][q] - m[p][p]) / (2.0 * m[p][q]);
                    const double t = (theta >= 0 ? 1.0 : -1.0)
                        / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                    const double c = 1.0 / std::sqrt(t * t + 1.0);
                    const double s = t * c;
                    for (int k = 0; k < 3; ++k) { // columns p and q of m * J
                        const double mkp = m[k][p];
                        const double mkq = m[k][q];
                        m[k][p] = c * mkp - s * mkq;
                        m[k][q] = s * mkp + c * mkq;
                    }
                    for (int k = 0; k < 3; ++k) { // rows p and q of J^T * (m * J)
                        const double mpk = m[p][k];
                        const double mqk = m[q][k];
                        m[p][k] = c * mpk - s * mqk;
                        m[q][k] = s * mpk + c * mqk;
                    }
                    for (int k = 0; k < 3; ++k) {
                        const double vkp = v[k][p];
                        const double vkq = v[k][q];
                        v[k][p] = c * vkp - s * vkq;
                        v[k][q] = s * vkp + c * vkq;
                    }
                }
            }
        }
        int order[3] = {0, 1, 2};
        std::sort(order, order + 3, [&](int a, int b) { return m[a][a] < m[b][b]; });
        double sorted[3][3];
        for (int k = 0; k < 3; ++k) {
            values[k] = m[order[k]][order[k]];
            for (int i = 0; i < 3; ++i)
                sorted[i][k] = v[i][order[k]];
        }
        for (int k = 0; k < 3; ++k) {
            int largest = 0;
            for (int i = 1; i < 3; ++i) {
                if (std::abs(sorted[i][k]) > std::abs(sorted[largest][k]))
                    largest = i;
            }
            const double sign = sorted[largest][k] < 0 ? -1.0 : 1.0;
            for (int i = 0; i < 3; ++i)
                v[i][k] = sign * sorted[i][k];
        }
    }

    template <std::size_t N>
    bool allFinite(const std::array<double, N>& values)
    {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    }

} // namespace

EllipsoidFit ellipsoidFit(const QVector<double>& x, const QVector<double>& y, const QVector<double>& z)
{
    EllipsoidFit fit;
    const int n = std::min({x.size(), y.size(), z.size()});
    if (n < kParameters)
        return fit;

    // Normal equations of D p = 1, D's rows (x^2, y^2, z^2, 2xy, 2xz, 2yz, 2x, 2y, 2z).
    double normal[kParameters][kParameters] = {};
    double rhs[kParameters] = {};
    for (int i = 0; i < n; ++i) {
        const double xi = x.at(i), yi = y.at(i), zi = z.at(i);
        const double d[kParameters] = {xi * xi, yi * yi, zi * zi, 2 * xi * yi, 2 * xi * zi,
            2 * yi * zi, 2 * xi, 2 * yi, 2 * zi};
        for (int r = 0; r < kParameters; ++r) {
            rhs[r] += d[r];
            for (int c = r; c < kParameters; ++c)
                normal[r][c] += d[r] * d[c];
        }
    }
    // Scaled to a unit diagonal, so that the singularity test does not depend on the units.
    double scale[kParameters];
    for (int r = 0; r < kParameters; ++r) {
        if (!(normal[r][r] > 0.0) || !std::isfinite(normal[r][r]))
            return fit;
        scale[r] = 1.0 / std::sqrt(normal[r][r]);
    }
    for (int r = 0; r < kParameters; ++r) {
        for (int c = r; c < kParameters; ++c) {
            normal[r][c] *= scale[r] * scale[c];
            normal[c][r] = normal[r][c];
        }
        rhs[r] *= scale[r];
    }
    if (!solve(normal, rhs, kSingularPivot))
        return fit;
    for (int r = 0; r < kParameters; ++r)
        fit.algebraic[r] = rhs[r] * scale[r];
    const auto& p = fit.algebraic;

    const double a[4][4] = {{p[0], p[3], p[4], p[6]}, {p[3], p[1], p[5], p[7]},
        {p[4], p[5], p[2], p[8]}, {p[6], p[7], p[8], -1.0}};
    double negA3[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            negA3[r][c] = -a[r][c];
    double center[3] = {p[6], p[7], p[8]};
    if (!solve(negA3, center, 0.0))
        return fit;
    fit.center = {center[0], center[1], center[2]};

    // R = T A T^T with T the identity whose fourth row is (c, 1): the form moved to the centre.
    double t[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {center[0], center[1], center[2], 1}};
    double ta[4][4] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                ta[r][c] += t[r][k] * a[k][c];
    double rForm[4][4] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                rForm[r][c] += ta[r][k] * t[c][k];

    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = rForm[r][c] / -rForm[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m[r][c]))
                return fit;
    double values[3];
    double vectors[3][3];
    symmetricEigen(m, values, vectors);
    for (int k = 0; k < 3; ++k) {
        fit.eigenvalues[k] = values[k];
        // Principal square root of 1/lambda; its real part is 0 for a negative eigenvalue.
        fit.radii[k] = values[k] > 0.0 ? std::sqrt(1.0 / values[k])
            : values[k] < 0.0          ? 0.0
                                       : std::numeric_limits<double>::infinity();
        for (int i = 0; i < 3; ++i)
            fit.eigenvectors[k * 3 + i] = vectors[i][k];
    }
    fit.ok = allFinite(fit.center) && allFinite(fit.radii) && allFinite(fit.eigenvectors)
        && allFinite(fit.algebraic);
    return fit;
}

} // namespace Dsp
