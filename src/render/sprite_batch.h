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
// A sprite whose picture is black outside a disc need not be drawn as the whole square. Under a
// blend that leaves the target as it was where the source colour is black (GL_SRC_COLOR with
// GL_ONE_MINUS_SRC_COLOR, or GL_ONE with GL_ONE), the square's fragments outside that disc change
// no colour, so setFootprint may shrink each sprite to the octagon around the disc: the same
// colours for about two thirds of the fragments. spriteFootprint measures the disc of a texture.
// The alpha channel of the target is the one difference: the square's outer fragments would
// have blended their alpha in.
//
// The scattered-man layer reserves a batch at load time and fills it twice a frame (particles,
// sparks). reserve and spriteFootprint are the only calls that allocate.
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

    // Room for `sprites` sprites, and the index lists that split each into triangles. Drops
    // what was added and sets the footprint back to the whole square. Load time only.
    void reserve(size_t sprites);

    // How much of the square the sprites added next cover: the octagon whose inscribed circle
    // has radius `apothem` (in units of the sprite's half side, the `size` of add), or the whole
    // square for an apothem of 1 or more (or NaN). Only with the batch empty (after begin or
    // flush): false, nothing changes, otherwise. The picture stays drawBillboard's only where
    // the texture is black outside that circle (spriteFootprint) and the blend is one that
    // leaves black alone.
    bool setFootprint(float apothem);
    float footprint() const { return apothem_; }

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
    static constexpr int kMaxCorners = 8;

    std::vector<Vertex> vertices_;          // corners_ per sprite, packed: the GL reads only those drawn
    std::vector<uint32_t> squareIndices_;   // 6 per sprite on 4 corners, fixed by reserve
    std::vector<uint32_t> octagonIndices_;  // 18 per sprite on 8 corners, fixed by reserve
    size_t capacity_ = 0;
    size_t count_ = 0;
    float apothem_ = 1.0f;
    int corners_ = 4;
    // Each corner as a multiple of the right and up offsets, and its texture coordinate.
    float cornerRight_[kMaxCorners] = {};
    float cornerUp_[kMaxCorners] = {};
    float cornerU_[kMaxCorners] = {};
    float cornerV_[kMaxCorners] = {};
    Vec3 right_;
    Vec3 up_;
};

// The apothem for setFootprint that keeps the picture of `texture` (a 2D texture name, level 0,
// sampled with GL_NEAREST or GL_LINEAR and no mipmaps): the largest distance from the centre of
// any texel whose red, green or blue is not 0, in units of the half side, plus the reach of the
// linear filter (one texel each way). 1 when no octagon would leave out anything that the
// square draws in colour, or when the texture cannot be read. Load time: reads the texture back.
// GL state: the 2D texture binding of the active unit and the pack alignment are restored.
float spriteFootprint(unsigned texture);
