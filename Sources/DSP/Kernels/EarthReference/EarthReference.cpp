/*
 * Turns three-axis samples into the earth frame and derives a heading value from magnetometer
 * axes. Both series functions step through the samples of x and look up the other axes through one
 * AtOrBefore walker per series; earthReferenced also looks up a quaternion and applies it with
 * rotate. Walkers only move forwards, so the sample numbers must ascend, and each call starts with
 * fresh ones.
 */
#include "EarthReference.h"

#include "DSP/Kernels/EarthReference/Rotation.h"

namespace Dsp {

namespace {

// Walks an ascending series along ascending sample numbers: the index of the last sample at or
// before a number, or -1.
class AtOrBefore
{
public:
    explicit AtOrBefore(const QVector<quint32>& numbers, int count)
        : numbers(numbers)
        , count(count)
    {
    }
    int find(quint32 number)
    {
        // Continues from the last hit, so all lookups together cost one pass over the series. With
        // numbers 10, 20 and 30, find(5) gives -1 and a following find(25) stops at index 1.
        while (at + 1 < count && numbers.at(at + 1) <= number)
            ++at;
        // The position never moves back: a number below the current sample gives -1, not an
        // earlier index.
        return at >= 0 && at < count && numbers.at(at) <= number ? at : -1;
    }

private:
    // Held by reference, so the series must outlive the walker.
    const QVector<quint32>& numbers;
    // The series' size(), the shorter of its two arrays, so a found index is also valid for the
    // values.
    int count;
    int at = -1;
};

double valueAtOrBefore(const ScalarSeries& series, AtOrBefore& walker, quint32 number)
{
    const int index = walker.find(number);
    return index < 0 ? 0.0 : series.values.at(index);
}

} // namespace

EarthVectors earthReferenced(EarthFrameInput input, const ScalarSeries& x, const ScalarSeries& y,
    const ScalarSeries& z, const VectorSeries& q)
{
    EarthVectors out;
    AtOrBefore atY(y.numbers, y.size());
    AtOrBefore atZ(z.numbers, z.size());
    AtOrBefore atQ(q.numbers, q.size());
    const int count = x.size();
    for (int i = 0; i < count; ++i) {
        const quint32 s = x.numbers.at(i);
        const double vx = x.values.at(i);
        const double vy = valueAtOrBefore(y, atY, s);
        const double vz = valueAtOrBefore(z, atZ, s);
        int qi = atQ.find(s);
        if (qi < 0)
            qi = q.isEmpty() ? -1 : 0; // no earlier quaternion: the first later one
        // Skipping leaves no placeholder, so the output can be shorter than x; its own numbers
        // tell which samples were kept.
        if (qi < 0 || q.rows.at(qi).size() < 4)
            continue;
        const QList<double>& c = q.rows.at(qi);
        // The quaternion's reordered columns match the axis order of v. With the row (1, 0, 0, 0),
        // which turns nothing, the acceleration (1, 2, 3) comes out as (-1, -3, 2).
        const Quaternionf turn {float(c.at(0)), float(c.at(1)), -float(c.at(3)), float(c.at(2))};
        const Vector3f v = input == EarthFrameInput::Acceleration
            ? Vector3f {-float(vx), -float(vz), float(vy)}
            : Vector3f {float(vx), float(vz), -float(vy)};
        const Vector3f r = rotate(turn, v);
        out.numbers.append(s);
        out.x.append(double(r.x));
        out.y.append(double(r.y));
        out.z.append(double(r.z));
    }
    return out;
}

double magneticHeadingValue(double x, double y, double z)
{
    // Kept as the full product: a y or z that is not finite makes the value NaN.
    const float dot = 1.0f * -float(x) + 0.0f * float(y) + 0.0f * float(z);
    return double(dot);
}

// Unlike earthReferenced, this gives one value for each sample of x; a y or z with no sample yet
// counts as 0.
ScalarSeries magneticHeading(const ScalarSeries& x, const ScalarSeries& y, const ScalarSeries& z)
{
    ScalarSeries out;
    AtOrBefore atY(y.numbers, y.size());
    AtOrBefore atZ(z.numbers, z.size());
    const int count = x.size();
    out.numbers.reserve(count);
    out.values.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint32 s = x.numbers.at(i);
        out.append(s,
            magneticHeadingValue(
                x.values.at(i), valueAtOrBefore(y, atY, s), valueAtOrBefore(z, atZ, s)));
    }
    return out;
}

} // namespace Dsp
