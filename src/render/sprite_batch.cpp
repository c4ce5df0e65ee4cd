#include "render/sprite_batch.h"

#include "render/gl.h"

void SpriteBatch::reserve(size_t sprites)
{
    vertices_.assign(sprites * 4, Vertex{});
    indices_.resize(sprites * 6);
    for (size_t i = 0; i < sprites; ++i) {
        // drawBillboard's fan of corners 0 1 2 3 is the triangles 0 1 2 and 0 2 3; the same
        // diagonal keeps every pixel in the same triangle as the per-sprite path.
        const auto first = static_cast<uint32_t>(i * 4);
        uint32_t* const out = &indices_[i * 6];
        out[0] = first;
        out[1] = first + 1;
        out[2] = first + 2;
        out[3] = first;
        out[4] = first + 2;
        out[5] = first + 3;
    }
    capacity_ = sprites;
    count_ = 0;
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
    // The corner offsets are formed exactly as drawBillboard forms them, then moved to the
    // sprite's position here instead of by a glTranslatef.
    const Vec3 right = right_ * size;
    const Vec3 up = up_ * size;
    const Vec3 offsets[4] = {Vec3(0.0f, 0.0f, 0.0f) - right - up, right - up, right + up, up - right};
    static constexpr float kTexCoords[4][2] = {{0.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}};
    Vertex* const out = &vertices_[count_ * 4];
    for (int c = 0; c < 4; ++c) {
        out[c] = Vertex{x + offsets[c].x, y + offsets[c].y, z + offsets[c].z, kTexCoords[c][0], kTexCoords[c][1],
                        grey, grey, grey};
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
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count_ * 6), GL_UNSIGNED_INT, indices_.data());
    glPopClientAttrib();
    count_ = 0;
}
