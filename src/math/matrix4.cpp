/*
 * Multiplies matrices and writes rotations about the x and y axes; a rotation clears all sixteen
 * elements before placing the nonzero ones, so nothing of the former matrix remains.
 */
#include "math/matrix4.h"

#include "math/vec.h"

void Matrix4::multiply(Matrix4& out, const Matrix4& other) const
{
    float product[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m[4 * k + r] * other.m[4 * c + k];
            product[4 * c + r] = sum;
        }
    }
    for (int i = 0; i < 16; ++i)
        out.m[i] = product[i];
}

namespace {

// Degrees to radians with the single-precision constant, the product rounded to float.
float toRadians(float degrees) { return degrees * 0.017453292f; }

void setZero(float* m)
{
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0f;
}

}  // namespace

void Matrix4::setRotationX(float degrees)
{
    const float a = toRadians(degrees);
    const float c = cosFloat(a);
    const float s = sinFloat(a);
    setZero(m);
    m[0] = 1.0f;
    m[5] = c;
    // Column 1 is where the y axis goes: at 90 degrees it becomes +z.
    m[6] = s;
    m[9] = -s;
    m[10] = c;
    m[15] = 1.0f;
}

void Matrix4::setRotationY(float degrees)
{
    const float a = toRadians(degrees);
    const float c = cosFloat(a);
    const float s = sinFloat(a);
    setZero(m);
    m[0] = c;
    // Index 2 is row 2 of column 0: at 90 degrees the x axis becomes -z.
    m[2] = -s;
    m[5] = 1.0f;
    m[8] = s;
    m[10] = c;
    m[15] = 1.0f;
}
