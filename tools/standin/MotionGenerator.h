#pragma once

#include <QVector>

namespace Standin {

struct Vec3
{
    double x = 0, y = 0, z = 0;
};

struct Quat
{
    double w = 1, x = 0, y = 0, z = 0;
};

// What the sensor "feels" at one moment of the synthetic motion.
struct MotionState
{
    Vec3 rateDps; // angular rate in the sensor frame, deg/s
    Vec3 accelG; // specific force in the sensor frame, g (1 g upwards at rest)
    Vec3 magUt; // magnetic field in the sensor frame, uT
    Quat orientation; // sensor frame to world frame (world z up)
    double pressureMbar = 0;
    double temperatureC = 0;
    double altitudeM = 0;
    double heartRateBpm = 0;
};

// A known motion: the sensor turns at constant rates about fixed axes of its own frame, one
// segment after another, and the segments repeat. Gravity and a constant magnetic field are seen
// through the current orientation, so accelerometer, gyroscope and magnetometer agree exactly.
// Pressure, temperature and heart rate follow slow sine waves.
class MotionGenerator
{
public:
    struct Segment
    {
        double durationS;
        Vec3 axis; // unit vector in the sensor frame
        double rateDps;
    };

    MotionGenerator();
    explicit MotionGenerator(const QVector<Segment>& segments);

    static QVector<Segment> defaultSegments();
    static constexpr Vec3 kGravityUp {0, 0, 1};
    static constexpr Vec3 kMagneticFieldUt {20, 0, -45};

    // Times are seconds since the start of the motion; calls with rising times are cheap.
    MotionState at(double t);

private:
    Quat orientationAtSegmentStart(int index);

    QVector<Segment> m_segments;
    double m_cycleS = 0;
    QVector<Quat> m_segmentStarts; // orientation at the start of segment k (k counts across cycles)
};

Quat multiply(const Quat& a, const Quat& b);
Quat axisAngle(const Vec3& axis, double angleRad);
// The vector v given in the world frame, expressed in the sensor frame of orientation q.
Vec3 worldToSensor(const Quat& q, const Vec3& v);

} // namespace Standin
