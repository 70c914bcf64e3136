/*
 * Provides the quaternion product and builds vector rotation on it, along with a point distance.
 */
#include "Rotation.h"

#include <cmath>

namespace Dsp {

Quaternionf multiply(const Quaternionf& a, const Quaternionf& b)
{
    Quaternionf r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    return r;
}

Vector3f rotate(const Quaternionf& q, const Vector3f& v)
{
    const Quaternionf pure {0.0f, v.x, v.y, v.z};
    const Quaternionf conjugate {q.w, -q.x, -q.y, -q.z};
    // The order of the factors matters, since the product does not commute. For q = (0, 0, 0, 1),
    // a half turn about z, the vector (1, 0, 0) becomes (-1, 0, 0).
    const Quaternionf turned = multiply(multiply(q, pure), conjugate);
    return {turned.x, turned.y, turned.z};
}

float distance(const Vector3f& a, const Vector3f& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    // Squaring in double keeps large differences from overflowing: 1e20 squared does not fit a
    // float.
    return float(std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz));
}

} // namespace Dsp
