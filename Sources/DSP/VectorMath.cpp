#include "VectorMath.h"

#include "Log/LoggingCategories.h"

#include <QtMath>

#include <cmath>

namespace VectorMath {

double angleBetweenVectors(const QVector3D& vec0, const QVector3D& vec1)
{
    // In double: in single precision the quotient of vectors a small angle apart rounds to 1
    // (angle 0), and rounding can carry the quotient of parallel vectors just beyond 1 (NaN).
    const double x0 = vec0.x(), y0 = vec0.y(), z0 = vec0.z();
    const double x1 = vec1.x(), y1 = vec1.y(), z1 = vec1.z();
    const double lengths = std::sqrt(x0 * x0 + y0 * y0 + z0 * z0) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    const double quotient = (x0 * x1 + y0 * y1 + z0 * z1) / lengths;
    if (std::isnan(quotient))
        return std::nan("");
    return std::acos(qBound(-1.0, quotient, 1.0));
}

double angleBetweenVectorsBeta(const QVector3D& vec0, const QVector3D& vec1)
{
    if (ovDsp().isDebugEnabled())
        qCDebug(ovDsp).noquote() << QStringLiteral("X/Y:%1/%2").arg(vec0.x()).arg(vec0.y());
    const double angle = angleBetweenVectors(vec0, vec1);
    return vec0.y() > 0 ? -angle : angle;
}

QQuaternion normalQuat(double angle, const QVector3D& axis)
{
    return QQuaternion::fromAxisAndAngle(axis, float(angle)).normalized();
}

QVector3D eulerFromQuaternion(const QQuaternion& quat)
{
    // In double precision, for the rotation R = Ry(yaw) Rx(pitch) Rz(roll).
    double w = quat.scalar(), x = quat.x(), y = quat.y(), z = quat.z();
    const double length = std::sqrt(w * w + x * x + y * y + z * z);
    if (length > 0) {
        w /= length;
        x /= length;
        y /= length;
        z /= length;
    }
    // sin(pitch) is -R12; rounding can carry it beyond +-1, where asin has no answer.
    const double sinPitch = qBound(-1.0, -2.0 * (y * z - w * x), 1.0);
    const double pitch = std::asin(sinPitch);
    double yaw = 0;
    double roll = 0;
    if (1.0 - std::abs(sinPitch) < 1e-9) {
        // Gimbal lock (within about 0.003 degrees of +-90, where single-precision components
        // can no longer tell yaw from roll): both turn about the same axis; all of it goes to
        // yaw.
        const double r01 = 2.0 * (x * y - w * z);
        const double r00 = 1.0 - 2.0 * (y * y + z * z);
        yaw = sinPitch > 0 ? std::atan2(r01, r00) : std::atan2(-r01, r00);
    } else {
        yaw = std::atan2(2.0 * (x * z + w * y), 1.0 - 2.0 * (x * x + y * y));
        roll = std::atan2(2.0 * (x * y + w * z), 1.0 - 2.0 * (x * x + z * z));
    }
    return QVector3D(float(qRadiansToDegrees(pitch)), float(qRadiansToDegrees(yaw)),
                     float(qRadiansToDegrees(roll)));
}

double rad2Deg(double radians)
{
    return radians * 57.29577951308232;
}

QQuaternion quaternionNoRoll(const QQuaternion& quat, double angle)
{
    return quat * QQuaternion::fromAxisAndAngle(QVector3D(0, 0, 1), float(angle));
}

QVector3D quaternionAxis(const QQuaternion& quat, quint8 axis, double length)
{
    QVector3D axes[3];
    quat.getAxes(&axes[0], &axes[1], &axes[2]);
    return axis < 3 ? axes[axis] * float(length) : QVector3D();
}

QVector3D normVectorLength(const QVector3D& vec, double length)
{
    return vec * float(length / double(vec.length()));
}

} // namespace VectorMath
