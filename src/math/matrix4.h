// Matrix4: the 4 x 4 float matrix in the GL's storage order.
//
// Element (row r, column c) lives at index 4 * c + r, the array order glLoadMatrixf and
// glMultMatrixf take, so data() can go to the GL as it stands; indices 12, 13 and 14 hold the
// translation. Vectors are column vectors: a point p is transformed as M * p. A plain value type
// (identity by default); callers: the scene archives, the scene renderer and the scene layers.
// No GL state.
#pragma once

#include <cstddef>

struct Matrix4 {
    float m[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                   0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    float& operator[](std::size_t i) { return m[i]; }
    float operator[](std::size_t i) const { return m[i]; }
    float* data() { return m; }
    const float* data() const { return m; }

    // out = this * other (this on the left): out[4c + r] = sum over k of this[4k + r] *
    // other[4c + k]. The product is formed in a temporary first, so out may be this or other.
    void multiply(Matrix4& out, const Matrix4& other) const;

    // Overwrite all 16 elements with the rotation glRotatef(degrees, 1, 0, 0) applies:
    // y' = c*y - s*z, z' = s*y + c*z.
    void setRotationX(float degrees);
    // Overwrite all 16 elements with the rotation glRotatef(degrees, 0, 1, 0) applies:
    // x' = c*x + s*z, z' = -s*x + c*z.
    void setRotationY(float degrees);
};
