// SpriteBatch: many camera-facing textured squares drawn with one GL draw call.
//
// The picture is that of drawBillboard (render/draw_helpers.h) called once per sprite in the
// order the sprites were added: a square of side 2 x size facing the viewer, spanned by the
// view's right and up directions taken from the model-view matrix, corners with texture
// coordinates (0, -1), (1, -1), (1, 0), (0, 0) from the lower left round to the upper left,
// split into the same two triangles as drawBillboard's fan (corners 0 1 2 and 0 2 3), each
// sprite in the grey level it was added with (as glColor3f(g, g, g) would give it). What it
// saves is the per-sprite cost: one model-view read per begin instead of a state query and a
// matrix push per sprite, and one glDrawElements per flush instead of a glBegin/glEnd each.
//
// The scattered-man layer reserves a batch at load time and fills it twice a frame (particles,
// sparks). reserve is the only call that allocates.
//
// GL state left behind by flush: the client vertex-array state as before (pushed and popped);
// the current colour and texture coordinate are indeterminate afterwards, as after any draw
// from enabled colour and texture-coordinate arrays, so callers set the colour they need next.
// Texture, blending, depth and program state are the caller's and are not touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/vec.h"

class SpriteBatch {
public:
    struct Vertex {
        float x, y, z;
        float u, v;
        float r, g, b;
    };

    SpriteBatch() = default;

    // Room for `sprites` squares, and the index list that splits each into two triangles. Drops
    // what was added. Load time only: the one call that allocates.
    void reserve(size_t sprites);

    // Reads the current model-view matrix once: every sprite added until the next begin faces
    // that view. Empties the batch. Needs a current GL context.
    void begin();
    // Appends a square centred on (x, y, z) with side 2 x size in grey level `grey` (not
    // clamped here: the GL clamps it like any vertex colour). False, nothing added, when the
    // batch is full.
    bool add(float x, float y, float z, float size, float grey);
    // Draws the sprites added since begin or the last flush, in the order added, and empties
    // the batch; the view read by begin stays for the sprites added next.
    void flush();

    size_t size() const { return count_; }
    size_t capacity() const { return capacity_; }
    // The view's unit right and up directions in model coordinates, as begin read them.
    const Vec3& right() const { return right_; }
    const Vec3& up() const { return up_; }

private:
    std::vector<Vertex> vertices_;      // 4 per sprite
    std::vector<uint32_t> indices_;     // 6 per sprite, fixed by reserve
    size_t capacity_ = 0;
    size_t count_ = 0;
    Vec3 right_;
    Vec3 up_;
};
