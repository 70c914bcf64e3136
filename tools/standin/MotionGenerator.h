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

// The sensor's own iron and electronics as its magnetometer sees them: each axis scaled, then a
// constant offset added (uT), so that readings over all orientations lie on an ellipsoid about
// the offset instead of a sphere about zero. The default leaves the field as it is.
struct MagnetometerDistortion
{
    Vec3 offsetUt {0, 0, 0};
    Vec3 scale {1, 1, 1};

    Vec3 apply(const Vec3& fieldUt) const
    {
        return {fieldUt.x * scale.x + offsetUt.x, fieldUt.y * scale.y + offsetUt.y,
            fieldUt.z * scale.z + offsetUt.z};
    }
};

Quat multiply(const Quat& a, const Quat& b);
Quat axisAngle(const Vec3& axis, double angleRad);
// The vector v given in the world frame, expressed in the sensor frame of orientation q.
Vec3 worldToSensor(const Quat& q, const Vec3& v);

} // namespace Standin
