#pragma once

#include <QQuaternion>
#include <QVector3D>

// Vector and quaternion helpers of the processors and the screens. Angles go in and out in
// degrees, except the two angleBetweenVectors, which answer in radians.
namespace VectorMath {

// NaN when a vector has no length.
double angleBetweenVectors(const QVector3D& vec0, const QVector3D& vec1);
// The same angle, negative when vec0 points along +y.
double angleBetweenVectorsBeta(const QVector3D& vec0, const QVector3D& vec1);
QQuaternion normalQuat(double angle, const QVector3D& axis);
// (pitch about x, yaw about y, roll about z) in degrees, in the convention of
// QQuaternion::fromEulerAngles; finite for every quaternion that has a length.
QVector3D eulerFromQuaternion(const QQuaternion& quat);
double rad2Deg(double radians);
// quat × rotation by angle about z; not normalised.
QQuaternion quaternionNoRoll(const QQuaternion& quat, double angle);
// Axis 0, 1 or 2 of quat scaled to length; the zero vector for any other axis.
QVector3D quaternionAxis(const QQuaternion& quat, quint8 axis, double length = 1.0);
QVector3D normVectorLength(const QVector3D& vec, double length);

} // namespace VectorMath
