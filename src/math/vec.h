// Vec2, Vec3, Vec4 and the scalar helpers: the float value types every subsystem shares.
//
// Plain value types copied component-wise; they own no memory and keep no global state. The
// scalar helpers compute in double precision and round the result to float once, so that a
// value derived from them is the same on every compiler and optimisation level (x87 or SSE,
// with or without contraction). Callers: the scene archives, the drawing helpers, the tube
// builder, the scene renderer and the controllers. No GL state.
#pragma once

#include <cstdint>

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    Vec3& operator+=(const Vec3& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }

    // Scales the vector to unit length in place and returns its former length. The reciprocal
    // of the length is rounded to float before the three multiplies. A zero vector becomes
    // non-finite (1 / 0); no caller normalises one.
    float normalize();
};

struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Vec4() = default;
    constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

inline Vec3 operator*(const Vec3& v, float s) { return Vec3(v.x * s, v.y * s, v.z * s); }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }

// A normalised copy of v, computed as Vec3::normalize does; v is unchanged.
Vec3 normalized(Vec3 v);

// (a.y*b.z - a.z*b.y, a.z*b.x - a.x*b.z, a.x*b.y - a.y*b.x).
Vec3 cross(const Vec3& a, const Vec3& b);

// cos, sin and sqrt taken in double precision and rounded to float (angles in radians).
float cosFloat(float x);
float sinFloat(float x);
float sqrtFloat(float x);

// base raised to exponent with the C library's pow conventions (powFloat(0, 0) = 1), in double,
// rounded to float.
float powFloat(float base, float exponent);

// 1 * 2 * ... * n multiplied in float; factorial(0) = 1. From 35 on the product overflows to
// +infinity.
float factorial(uint32_t n);
