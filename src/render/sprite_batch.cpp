#include "render/sprite_batch.h"

#include <algorithm>
#include <cmath>

#include "platform/gl.h"

namespace {

// The square's corners from the lower left round to the upper left, as drawBillboard's fan.
constexpr float kSquare[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};

}  // namespace

void SpriteBatch::reserve(size_t sprites)
{
    vertices_.assign(sprites * kMaxCorners, Vertex{});
    squareIndices_.resize(sprites * 6);
    octagonIndices_.resize(sprites * 18);
    for (size_t i = 0; i < sprites; ++i) {
        // drawBillboard's fan of corners 0 1 2 3 is the triangles 0 1 2 and 0 2 3; the same
        // diagonal keeps every pixel in the same triangle as the per-sprite path.
        // Sprites lie one after the other in the vertex array, 4 or 8 corners each.
        const auto first = static_cast<uint32_t>(i * 4);
        uint32_t* const square = &squareIndices_[i * 6];
        square[0] = first;
        square[1] = first + 1;
        square[2] = first + 2;
        square[3] = first;
        square[4] = first + 2;
        square[5] = first + 3;
        // The octagon as a fan around its first corner.
        const auto firstCorner = static_cast<uint32_t>(i * 8);
        uint32_t* const octagon = &octagonIndices_[i * 18];
        for (uint32_t t = 0; t < 6; ++t) {
            octagon[3 * t] = firstCorner;
            octagon[3 * t + 1] = firstCorner + t + 1;
            octagon[3 * t + 2] = firstCorner + t + 2;
        }
    }
    capacity_ = sprites;
    count_ = 0;
    setFootprint(1.0f);
}

bool SpriteBatch::setFootprint(float apothem)
{
    if (count_ != 0)
        return false;
    if (!(apothem < 1.0f)) {
        apothem_ = 1.0f;
        corners_ = 4;
        for (int c = 0; c < 4; ++c) {
            cornerRight_[c] = kSquare[c][0];
            cornerUp_[c] = kSquare[c][1];
        }
    } else {
        apothem_ = apothem > 0.0f ? apothem : 0.0f;
        // The regular octagon around the circle: the square of half side a with its corners cut
        // at a * tan(22.5 degrees) from each axis, counter-clockwise like the square's corners,
        // so that it faces the viewer the same way.
        const float a = apothem_;
        const float b = a * 0.41421356f;
        const float octagon[8][2] = {{a, -b}, {a, b}, {b, a}, {-b, a}, {-a, b}, {-a, -b}, {-b, -a}, {b, -a}};
        corners_ = 8;
        for (int c = 0; c < 8; ++c) {
            cornerRight_[c] = octagon[c][0];
            cornerUp_[c] = octagon[c][1];
        }
    }
    // The square's texture coordinates run from (0, -1) at the lower left to (1, 0) at the upper
    // right; every corner takes the coordinate of its place in the square.
    for (int c = 0; c < corners_; ++c) {
        cornerU_[c] = (cornerRight_[c] + 1.0f) * 0.5f;
        cornerV_[c] = (cornerUp_[c] + 1.0f) * 0.5f - 1.0f;
    }
    return true;
}

void SpriteBatch::begin()
{
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    right_ = Vec3(m[0], m[4], m[8]);
    up_ = Vec3(m[1], m[5], m[9]);
    count_ = 0;
}

bool SpriteBatch::add(float x, float y, float z, float size, float grey)
{
    if (count_ >= capacity_)
        return false;
    const Vec3 right = right_ * size;
    const Vec3 up = up_ * size;
    Vertex* const out = &vertices_[count_ * static_cast<size_t>(corners_)];
    if (corners_ == 4) {
        // The corner offsets are formed exactly as drawBillboard forms them, then moved to the
        // sprite's position here instead of by a glTranslatef.
        const Vec3 offsets[4] = {Vec3(0.0f, 0.0f, 0.0f) - right - up, right - up, right + up, up - right};
        for (int c = 0; c < 4; ++c) {
            out[c] = Vertex{x + offsets[c].x, y + offsets[c].y, z + offsets[c].z, cornerU_[c], cornerV_[c],
                            grey, grey, grey};
        }
    } else {
        for (int c = 0; c < corners_; ++c) {
            const Vec3 offset = right * cornerRight_[c] + up * cornerUp_[c];
            out[c] = Vertex{x + offset.x, y + offset.y, z + offset.z, cornerU_[c], cornerV_[c], grey, grey, grey};
        }
    }
    ++count_;
    return true;
}

void SpriteBatch::flush()
{
    if (count_ == 0)
        return;
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    // Client-side arrays: no buffer object may be bound while the pointers are set. The
    // bindings and the client texture unit belong to the pushed group and come back with it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glClientActiveTexture(GL_TEXTURE0);
    const auto stride = static_cast<GLsizei>(sizeof(Vertex));
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, &vertices_[0].x);
    glTexCoordPointer(2, GL_FLOAT, stride, &vertices_[0].u);
    glColorPointer(3, GL_FLOAT, stride, &vertices_[0].r);
    const bool square = corners_ == 4;
    const size_t perSprite = square ? 6 : 18;
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count_ * perSprite), GL_UNSIGNED_INT,
                   square ? squareIndices_.data() : octagonIndices_.data());
    glPopClientAttrib();
    count_ = 0;
}

float spriteFootprint(unsigned texture)
{
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0;
    GLint height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    float apothem = 1.0f;
    if (texture != 0 && width > 0 && height > 0) {
        std::vector<uint8_t> texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        // Texel centres in the square's units: (i + 0.5) / width * 2 - 1 across.
        double farthest = 0.0;
        for (GLint j = 0; j < height; ++j) {
            const double v = (j + 0.5) / height * 2.0 - 1.0;
            const uint8_t* row = &texels[static_cast<size_t>(j) * static_cast<size_t>(width) * 3];
            for (GLint i = 0; i < width; ++i) {
                const uint8_t* texel = row + 3 * i;
                if ((texel[0] | texel[1] | texel[2]) == 0)
                    continue;
                const double u = (i + 0.5) / width * 2.0 - 1.0;
                farthest = std::max(farthest, u * u + v * v);
            }
        }
        // A sample reads texels whose centres lie less than one texel away on each axis; past the
        // reach of that, every texel a fragment reads is black.
        const double reach = 2.0 * std::hypot(1.0 / width, 1.0 / height);
        const double radius = std::sqrt(farthest) + reach;
        // Rounded up a little, so that the float corners stay outside the circle.
        apothem = radius < 1.0 ? static_cast<float>(std::min(1.0, radius * (1.0 + 1e-5))) : 1.0f;
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return apothem;
}
