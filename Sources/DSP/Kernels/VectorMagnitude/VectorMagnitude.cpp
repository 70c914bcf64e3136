#include "VectorMagnitude.h"

#include <algorithm>
#include <cmath>

namespace Dsp {

namespace {

// The index of number in series at or after position from, or -1; from moves along.
int exactIndex(const ScalarSeries& series, quint32 number, int& from)
{
    const int count = series.size();
    while (from < count && series.numbers.at(from) < number)
        ++from;
    return from < count && series.numbers.at(from) == number ? from : -1;
}

} // namespace

ScalarSeries vectorMagnitude(const ScalarSeries& x, const ScalarSeries& y, const ScalarSeries& z)
{
    ScalarSeries out;
    const int count = x.size();
    // The usual case: the axes were stored together and hold the same numbers. Each output is
    // then the sample of that position on every axis, and the numbers are x's.
    if (y.size() == count && z.size() == count
        && std::equal(x.numbers.cbegin(), x.numbers.cbegin() + count, y.numbers.cbegin())
        && std::equal(x.numbers.cbegin(), x.numbers.cbegin() + count, z.numbers.cbegin())) {
        out.numbers = x.numbers.mid(0, count);
        out.values.resize(count);
        const double* xs = x.values.constData();
        const double* ys = y.values.constData();
        const double* zs = z.values.constData();
        double* values = out.values.data();
        for (int i = 0; i < count; ++i)
            values[i] = std::sqrt(xs[i] * xs[i] + ys[i] * ys[i] + zs[i] * zs[i]);
        return out;
    }
    out.numbers.reserve(count);
    out.values.reserve(count);
    int atY = 0;
    int atZ = 0;
    for (int i = 0; i < count; ++i) {
        const quint32 s = x.numbers.at(i);
        const int iy = exactIndex(y, s, atY);
        const int iz = exactIndex(z, s, atZ);
        if (iy < 0 || iz < 0)
            continue;
        const double vx = x.values.at(i);
        const double vy = y.values.at(iy);
        const double vz = z.values.at(iz);
        out.append(s, std::sqrt(vx * vx + vy * vy + vz * vz));
    }
    return out;
}

} // namespace Dsp
