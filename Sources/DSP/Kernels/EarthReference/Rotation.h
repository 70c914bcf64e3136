#pragma once

namespace Dsp {

// Single-precision vector and quaternion arithmetic of the orientation kernels. A quaternion
// (w, x, y, z) has scalar part w and vector part (x, y, z).
struct Vector3f
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Quaternionf
{
    float w = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// The Hamilton product a * b.
Quaternionf multiply(const Quaternionf& a, const Quaternionf& b);

// q * (0, v) * conjugate(q), the vector part: v turned by q when q has unit length (a longer
// quaternion also scales by its squared length, as the sandwich product does).
Vector3f rotate(const Quaternionf& q, const Vector3f& v);

// The distance between two points, summed in double precision and returned in single.
float distance(const Vector3f& a, const Vector3f& b);

} // namespace Dsp
