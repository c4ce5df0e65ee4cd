// Driving one layer as the engine does, for the layer tests: a controller whose value the test
// sets (the music is the test's input), the window's viewport band and projection, one frame of
// a layer inside a pushed identity model-view matrix, and the texels of a render target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "engine/layer.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "render/render_target.h"
#include "support/gl_fixture.h"

// The music value is the input: a controller whose value the test sets. Named "musicman", as
// the layers look it up, unless a test wants a list without it.
class MusicController final : public Controller_Base {
public:
    explicit MusicController(const std::string& name = "musicman") : Controller_Base(name) { value_.count = 1; }
    void update(float) override {}
    void trigger() override {}
    void set(float v) { value_.components[0] = v; }
};

// The window's viewport band and 45-degree perspective on the test window, as the demo sets
// them up; returns the band. Leaves the matrix mode at model-view.
inline ViewportBand useWindowView()
{
    const ViewportBand band = viewportBand(GLTest::kHeight, 0.9f);
    glViewport(0, band.y, GLTest::kWidth, band.height);
    glMatrixMode(GL_PROJECTION);
    gluPerspective(45.0, static_cast<double>(GLTest::kWidth) / GLTest::kHeight, static_cast<double>(0.1f), 100.0);
    glMatrixMode(GL_MODELVIEW);
    return band;
}

// One frame of the layer: the model-view matrix is the identity inside a push and pop, as the
// engine draws every layer, and is left in model-view mode.
inline void renderLayerFrame(Layer_Base& layer, float dt)
{
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    layer.render(dt);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// The same with the music at value.
inline void renderLayerFrame(Layer_Base& layer, MusicController& music, float value, float dt)
{
    music.set(value);
    renderLayerFrame(layer, dt);
}

// The RGBA texels of a render target's texture, first row first. Leaves the pack alignment at
// the GL's default and no texture bound.
inline std::vector<uint8_t> targetTexels(const RenderTarget& target)
{
    std::vector<uint8_t> out(static_cast<size_t>(target.width()) * target.height() * 4);
    target.bindTexture();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    target.unbindTexture();
    return out;
}
