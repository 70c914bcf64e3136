/*
 * Computes sensor readings for a repeating series of constant-rate turns. at() finds the segment
 * that holds the time, takes the orientation at its start from m_segmentStarts and adds the turn
 * made since then. World gravity and magnetic field are rotated into the sensor frame with that
 * same orientation. The cached start orientations grow up to the highest segment index asked for
 * and are not trimmed.
 */
#include "MotionGenerator.h"

#include <cmath>

namespace Standin {

namespace {
    constexpr double kDegToRad = M_PI / 180.0;
}

Quat multiply(const Quat& a, const Quat& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The axis must have length 1, or the result is not a pure rotation.
Quat axisAngle(const Vec3& axis, double angleRad)
{
    const double s = std::sin(angleRad / 2);
    return {std::cos(angleRad / 2), axis.x * s, axis.y * s, axis.z * s};
}

Vec3 worldToSensor(const Quat& q, const Vec3& v)
{
    // conj(q) * v * q
    const Quat c {q.w, -q.x, -q.y, -q.z};
    const Quat r = multiply(multiply(c, Quat {0, v.x, v.y, v.z}), q);
    return {r.x, r.y, r.z};
}

MotionGenerator::MotionGenerator()
    : MotionGenerator(defaultSegments())
{
}

MotionGenerator::MotionGenerator(const QVector<Segment>& segments)
    : m_segments(segments)
{
    for (const Segment& s : m_segments)
        m_cycleS += s.durationS;
    m_segmentStarts.append(Quat {});
}

QVector<MotionGenerator::Segment> MotionGenerator::defaultSegments()
{
    const double r = std::sqrt(0.5);
    return {
        {1.0, {1, 0, 0}, 0.0}, // at rest
        {2.0, {1, 0, 0}, 90.0}, // about x
        {3.0, {0, 1, 0}, -60.0}, // about y
        {4.0, {0, 0, 1}, 45.0}, // about z
        {2.0, {r, r, 0}, 30.0}, // about the diagonal of x and y
    };
}

Quat MotionGenerator::orientationAtSegmentStart(int index)
{
    while (m_segmentStarts.size() <= index) {
        // Entry k + 1 is entry k turned by the whole of segment k, multiplied on the right because
        // the axis is fixed in the sensor frame. The identity entry from the constructor gives
        // last() a start.
        const int k = m_segmentStarts.size() - 1;
        const Segment& s = m_segments.at(k % m_segments.size());
        m_segmentStarts.append(multiply(
            m_segmentStarts.last(), axisAngle(s.axis, s.rateDps * kDegToRad * s.durationS)));
    }
    return m_segmentStarts.at(index);
}

MotionState MotionGenerator::at(double t)
{
    MotionState m;
    if (t < 0)
        t = 0;
    const int n = m_segments.size();
    int index = 0;
    double segmentStart = 0;
    if (m_cycleS > 0) {
        // With the default 12 s cycle, t = 14 gives one whole cycle, index 5 and start 12. The
        // loop then moves to index 6 and start 13, so the x turn has run for 1 s, or 90 degrees.
        const int cycles = int(std::floor(t / m_cycleS));
        index = cycles * n;
        segmentStart = cycles * m_cycleS;
        while (segmentStart + m_segments.at(index % n).durationS <= t) {
            segmentStart += m_segments.at(index % n).durationS;
            ++index;
        }
    }
    const Segment& s = m_segments.at(index % n);
    const Quat q = multiply(orientationAtSegmentStart(index),
        axisAngle(s.axis, s.rateDps * kDegToRad * (t - segmentStart)));
    m.orientation = q;
    m.rateDps = {s.axis.x * s.rateDps, s.axis.y * s.rateDps, s.axis.z * s.rateDps};
    m.accelG = worldToSensor(q, kGravityUp);
    m.magUt = worldToSensor(q, kMagneticFieldUt);
    m.pressureMbar = 1013.25 + 0.3 * std::sin(2 * M_PI * t / 30.0);
    m.temperatureC = 24.5 + 0.2 * std::sin(2 * M_PI * t / 60.0);
    // Zero at 1013.25 mbar, and negative while the pressure wave is above that.
    m.altitudeM = 44330.0 * (1.0 - std::pow(m.pressureMbar / 1013.25, 0.1903));
    m.heartRateBpm = 72.0 + 8.0 * std::sin(2 * M_PI * t / 20.0);
    return m;
}

} // namespace Standin
