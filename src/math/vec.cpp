/*
 * Implements vector normalising, the cross product and the scalar helpers; normalising takes its
 * length from sqrtFloat, and the free function reuses the member on its own copy.
 */
#include "math/vec.h"

#include <cmath>

float Vec3::normalize()
{
    const float length = sqrtFloat(x * x + y * y + z * z);
    // For (3, 4, 0) the length is 5 and f is 0.2, giving about (0.6, 0.8, 0).
    const float f = 1.0f / length;
    x *= f;
    y *= f;
    z *= f;
    return length;
}

Vec3 normalized(Vec3 v)
{
    v.normalize();
    return v;
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float cosFloat(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float sinFloat(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
float sqrtFloat(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

float powFloat(float base, float exponent)
{
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

float factorial(uint32_t n)
{
    float product = 1.0f;
    for (uint32_t i = 2; i <= n; ++i) {
        // 34! is about 2.95e38 and still fits; times 35 it passes the largest float, about 3.4e38.
        product *= static_cast<float>(i);
        // Once infinite the product stays so; stopping also keeps factorial(UINT32_MAX) from
        // looping four billion times.
        if (std::isinf(product))
            break;
    }
    return product;
}
