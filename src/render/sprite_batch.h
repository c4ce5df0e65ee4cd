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
// A sprite whose picture is black outside a disc (and perhaps inside a smaller one) need not be
// drawn as the whole square. Under a blend that leaves the target as it was where the source
// colour is black (GL_SRC_COLOR with GL_ONE_MINUS_SRC_COLOR, or GL_ONE with GL_ONE), the square's
// fragments outside the lit ring change no colour, so setFootprint may shrink each sprite to the
// octagon around the outer circle, less the octagon inside the inner one: the same colours for
// half to two thirds of the fragments. spriteFootprint measures the circles of a texture. The
// alpha channel of the target is the one difference: the fragments left out would have blended
// their alpha in.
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

// The part of a sprite's square that is drawn, in units of its half side (the `size` of add):
// the regular octagon whose inscribed circle has radius `outer`, or the whole square when outer
// is 1 or more (or NaN); less, when `inner` is above kMinHole and below outer, the regular
// octagon inscribed in the circle of radius inner (a hole in the middle). The defaults are the
// whole square.
struct SpriteFootprint {
    static constexpr float kMinHole = 0.25f;    // a smaller hole saves less than its corners cost
    float outer = 1.0f;
    float inner = 0.0f;
};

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

    // How much of the square the sprites added next cover (see SpriteFootprint). Only with the
    // batch empty (after begin or flush): false, nothing changes, otherwise. The picture stays
    // drawBillboard's only where the texture is black outside the footprint (spriteFootprint)
    // and the blend is one that leaves black alone.
    bool setFootprint(const SpriteFootprint& footprint);
    const SpriteFootprint& footprint() const { return footprint_; }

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
    static constexpr int kMaxCorners = 16;

    std::vector<Vertex> vertices_;          // kMaxCorners per sprite, the first corners_ in use
    std::vector<uint32_t> squareIndices_;   // 6 per sprite on 4 corners, fixed by reserve
    std::vector<uint32_t> octagonIndices_;  // 18 per sprite on 8 corners, fixed by reserve
    std::vector<uint32_t> ringIndices_;     // 48 per sprite on 16 corners, fixed by reserve
    size_t capacity_ = 0;
    size_t count_ = 0;
    SpriteFootprint footprint_;
    int corners_ = 4;
    size_t indicesPerSprite_ = 6;
    const uint32_t* indices_ = nullptr;
    // Each corner as a multiple of the right and up offsets, and its texture coordinate.
    float cornerRight_[kMaxCorners] = {};
    float cornerUp_[kMaxCorners] = {};
    float cornerU_[kMaxCorners] = {};
    float cornerV_[kMaxCorners] = {};
    Vec3 right_;
    Vec3 up_;
};

// The footprint that keeps the picture of `texture` (a 2D texture name, level 0, sampled with
// GL_NEAREST or GL_LINEAR and no mipmaps). outer: the largest distance from the centre of any
// texel whose red, green or blue is not 0, in units of the half side, plus the reach of the
// linear filter (one texel each way); 1 (the whole square) when no octagon would leave out
// anything the square draws in colour. inner: the smallest such distance less the reach, 0 when
// that is no hole worth having. The whole square when the texture cannot be read. Load time:
// reads the texture back. GL state: the 2D texture binding of the active unit and the pack
// alignment are restored.
SpriteFootprint spriteFootprint(unsigned texture);
