/*
 * Scales a gyroscope cadence to agree with two magnet sensors, and separately builds a cadence
 * interpolated from the passes of both. Zero periods are removed first, since every later step
 * works on cadences computed from the periods. The interpolated series is made from the
 * uncorrected cadence; the correction then runs twice, the second time on the output of the first.
 * The function at the end carries the arrays in and out, including the inputs that change.
 */
#include "CorrectCadence.h"

#include "DSP/Kernels/NumericArray/ArrayVector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Dsp {

namespace {

constexpr double kMinCadence = 80.0;
constexpr double kMaxCadence = 300.0;
constexpr double kMaxDeviation = 0.2;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cuts both lists to the shorter length and removes entries in pairs, so a time and its period
// keep the same index. cadenceOf would otherwise divide by zero.
void dropZeroPeriods(MagnetPasses& m)
{
    const int n = std::min(m.times.size(), m.periods.size());
    MagnetPasses kept;
    for (int i = 0; i < n; ++i) {
        if (m.periods.at(i) != 0.0) {
            kept.times.append(m.times.at(i));
            kept.periods.append(m.periods.at(i));
        }
    }
    m = kept;
}

// Periods are in milliseconds per turn: 750 ms gives 1000 / 750 * 60 = 80 rpm.
QVector<double> cadenceOf(const MagnetPasses& m)
{
    QVector<double> out;
    for (double period : m.periods)
        out.append(1000.0 / period * 60.0);
    return out;
}

struct Row
{
    double time;
    double cadence;
};

// Linear interpolation in the rows (ascending by time) at t; NaN outside their span.
double interpolate(const QVector<Row>& rows, double t)
{
    if (std::isnan(t) || rows.isEmpty() || t < rows.first().time || t > rows.last().time)
        return kNaN;
    // The range check above guarantees a row at or after t. If its time is not t itself, t lies
    // after the first row, so the row before it exists too.
    const auto it = std::lower_bound(rows.cbegin(), rows.cend(), t,
        [](const Row& r, double value) { return r.time < value; });
    if (it->time == t)
        return it->cadence;
    const Row& right = *it;
    const Row& left = *(it - 1);
    if (left.cadence == right.cadence)
        return left.cadence;
    return left.cadence + (right.cadence - left.cadence) * (t - left.time) / (right.time - left.time);
}

// One pass over the intervals between consecutive passes of a magnet: reads source, writes into
// target.
void correctIntervals(const QVector<double>& source, QVector<double>& target,
    const QVector<double>& passTimes, const QVector<double>& passCadences, double step)
{
    const qint64 n = source.size();
    // Neighbouring intervals share the position of the pass between them. As sums and scaling read
    // source and not target, that position is never scaled twice; the later accepted interval
    // overwrites it.
    for (int j = 0; j + 1 < passTimes.size(); ++j) {
        const double from = std::floor(passTimes.at(j) / step);
        const double to = std::floor(passTimes.at(j + 1) / step);
        if (std::isnan(from) || std::isnan(to))
            continue;
        // Positions count from 1; ends outside the series are cut to it.
        const qint64 first = qint64(std::clamp(from, 1.0, double(n + 1)));
        // With n = 100, an interval from 120 to 130 becomes first 101 and last 100, one wholly
        // before the series ends at last 0; both fail the test below, as do passes that run
        // backwards.
        const qint64 last = qint64(std::clamp(to, 0.0, double(n)));
        if (first > last)
            continue;
        double sum = 0.0;
        for (qint64 p = first; p <= last; ++p)
            sum += source.at(int(p - 1));
        const double meanCad = sum / double(last - first + 1);
        const double meanMag = (passCadences.at(j) + passCadences.at(j + 1)) * 0.5;
        // A gyroscope mean of 90 against a magnet mean of 100 gives 0.9, which is within the
        // limit; dividing by 0.9 brings the interval's mean to 100.
        const double ratio = meanCad / meanMag;
        // The condition is negated as a whole so that a NaN mean or ratio leaves the interval
        // unchanged.
        if (!(meanCad > kMinCadence && std::abs(1.0 - ratio) < kMaxDeviation && ratio > 0.0))
            continue;
        for (qint64 p = first; p <= last; ++p)
            target[int(p - 1)] = source.at(int(p - 1)) / ratio;
    }
}

} // namespace

CorrectedCadence correctCadence(const QVector<double>& tCad, QVector<double>& cad,
    MagnetPasses& magnet1, MagnetPasses& magnet2)
{
    CorrectedCadence out;
    dropZeroPeriods(magnet1);
    dropZeroPeriods(magnet2);
    const QVector<double> mag1Cad = cadenceOf(magnet1);
    const QVector<double> mag2Cad = cadenceOf(magnet2);

    const int n = std::min(tCad.size(), cad.size());
    const QVector<double> times = tCad.mid(0, n);
    cad = cad.mid(0, n);
    out.magInterpol = cad;
    if (!magnet1.times.isEmpty() && !magnet2.times.isEmpty()) {
        QVector<Row> rows;
        bool nanTime = false;
        for (int j = 0; j < magnet1.times.size(); ++j)
            rows.append({magnet1.times.at(j), mag1Cad.at(j)});
        for (int j = 0; j < magnet2.times.size(); ++j)
            rows.append({magnet2.times.at(j), mag2Cad.at(j)});
        for (const Row& r : qAsConst(rows))
            nanTime = nanTime || std::isnan(r.time);
        // Passes at the same time are ordered by cadence, so interpolate returns the lowest of
        // them when asked for exactly that time.
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return a.time < b.time || (a.time == b.time && a.cadence < b.cadence);
        });
        for (int i = 0; i < n; ++i) {
            // One NaN pass time turns the interpolation off for the whole series. NaN also fails
            // the comparison below, so the gyroscope's value stays.
            const double m = nanTime ? kNaN : interpolate(rows, times.at(i));
            if (m > kMinCadence)
                out.magInterpol[i] = m;
        }
        // Runs over the whole series, so gyroscope values that were kept are zeroed above the
        // limit too.
        for (double& value : out.magInterpol) {
            if (value > kMaxCadence)
                value = 0.0;
        }
    }

    // Starts as a full copy because correctIntervals writes only the positions it scales.
    out.cadence = cad;
    out.times = times;
    const double step = n >= 2 ? times.at(1) - times.at(0) : kNaN;
    if (!(step > 0.0) || !std::isfinite(step))
        return out;
    correctIntervals(cad, out.cadence, magnet1.times, mag1Cad, step);
    // The second pass must read the first one's result, and this is also the value the caller gets
    // back in cad.
    cad = out.cadence;
    correctIntervals(cad, out.cadence, magnet2.times, mag2Cad, step);
    return out;
}

} // namespace Dsp

namespace {

void assignMagnet(Array_real_TKVR_CorrectCadenceS* times, Array_real_TKVR_CorrectCadenceS* periods,
    const Dsp::MagnetPasses& m)
{
    Dsp::assignVector(times, m.times);
    Dsp::assignVector(periods, m.periods);
}

} // namespace

void KVR_CorrectCadence(const Array_real_TKVR_CorrectCadenceS* tCad, Array_real_TKVR_CorrectCadenceS* cad,
    Array_real_TKVR_CorrectCadenceS* tmagPeriod1, Array_real_TKVR_CorrectCadenceS* magPeriod1,
    Array_real_TKVR_CorrectCadenceS* tmagPeriod2, Array_real_TKVR_CorrectCadenceS* magPeriod2,
    Array_real_TKVR_CorrectCadenceS* tCadCorrect, Array_real_TKVR_CorrectCadenceS* cadCorrect,
    Array_real_TKVR_CorrectCadenceS* magInterpol)
{
    QVector<double> cadence = Dsp::vectorOf(cad);
    Dsp::MagnetPasses m1 {Dsp::vectorOf(tmagPeriod1), Dsp::vectorOf(magPeriod1)};
    Dsp::MagnetPasses m2 {Dsp::vectorOf(tmagPeriod2), Dsp::vectorOf(magPeriod2)};
    const Dsp::CorrectedCadence result = Dsp::correctCadence(Dsp::vectorOf(tCad), cadence, m1, m2);
    // The kernel changed these lists in place, so they are written back along with the results.
    assignMagnet(tmagPeriod1, magPeriod1, m1);
    assignMagnet(tmagPeriod2, magPeriod2, m2);
    Dsp::assignVector(cad, cadence);
    Dsp::assignVector(tCadCorrect, result.times);
    Dsp::assignVector(cadCorrect, result.cadence);
    Dsp::assignVector(magInterpol, result.magInterpol);
}
