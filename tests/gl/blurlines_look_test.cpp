// The blurred tubes' picture: the demo's shaders (lit per vertex, two texels a blur fetch)
// against the same look written plainly (lit per pixel, every texel of the blur read on its
// own: tests/gl/blurlines_reference), and the blur of a thin line falling off smoothly on both
// sides, without the ghost lines a tap stride of its own would leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_blurlines.h"
#include "gl/gl_fixture.h"
#include "gl/layer_frame.h"
#include "platform/gl_window.h"
#include "render/draw_helpers.h"
#include "render/render_target.h"
#include "render/texture.h"

namespace {

constexpr uint32_t kDemoSeed = 53595766u;

// How far apart two RGBA pictures are, over their colour channels.
struct Difference {
    double withinTolerance = 0.0;  // share of channels that differ by at most the tolerance
    int largest = 0;
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance)
{
    Difference d;
    size_t within = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const int delta = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        within += delta <= tolerance;
        d.largest = std::max(d.largest, delta);
        ++count;
    }
    d.withinTolerance = count > 0 ? static_cast<double>(within) / static_cast<double>(count) : 0.0;
    return d;
}

class BlurLinesLook : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        demoShaders.setDataDirectory(KIRO_DATA_DIR);
        referenceShaders.setDataDirectory(KIRO_TEST_DIR "/gl/blurlines_reference");
        music = new MusicController();
        controllers.add(music);
        band = useWindowView();
    }

    // One frame as the engine draws it: inside a pushed identity model-view matrix.
    void frame(Layer_BlurLines& layer, float value, float dt) { renderLayerFrame(layer, *music, value, dt); }

    ShaderManager demoShaders;
    ShaderManager referenceShaders;
    ControllerList controllers;
    MusicController* music = nullptr;
    GL_TextureContainer textures;
    ViewportBand band;
};

struct Step {
    float music;
    float dt;
};

struct LookCase {
    const char* name;
    std::vector<Step> steps;
};

// The same frames through both shader sets, the lines target and the band of the window
// compared after the last one. The per-vertex lighting differs from the per-pixel form only
// within a quad (the normals are flat per quad) and the blur only by the linear filter's
// rounding of its weights (here no channel moves by more than 3 in the lines target, 1 on the
// screen); a change of the look (another kernel, grade or shading) moves far more.
TEST_F(BlurLinesLook, DemoShadersDrawWhatThePlainFormDraws)
{
    const LookCase cases[] = {
        {"growing, the tips in view", {{1.0f, 0.02f}, {0.0f, 0.35f}}},
        {"grown out, still", {{0.0f, 3.0f}}},
        {"grown out, turned", {{0.0f, 3.0f}, {0.6f, 0.5f}, {0.6f, 0.5f}}},
    };
    for (const LookCase& c : cases) {
        Layer_BlurLines demo(kDemoSeed, &demoShaders);
        Layer_BlurLines reference(kDemoSeed, &referenceShaders);
        ASSERT_TRUE(demo.load(&textures, &controllers));
        ASSERT_TRUE(reference.load(&textures, &controllers));
        ASSERT_NE(demo.program(), nullptr);
        ASSERT_NE(reference.program(), nullptr);

        for (const Step& s : c.steps)
            frame(demo, s.music, s.dt);
        const std::vector<uint8_t> demoLines = targetTexels(*demo.linesTarget());
        const std::vector<uint8_t> demoScreen = readPixels(0, band.y, kWidth, band.height);
        for (const Step& s : c.steps)
            frame(reference, s.music, s.dt);
        const std::vector<uint8_t> referenceLines = targetTexels(*reference.linesTarget());
        const std::vector<uint8_t> referenceScreen = readPixels(0, band.y, kWidth, band.height);

        // Not a blank picture: the tubes are in it, red on the light ground.
        size_t red = 0;
        for (size_t i = 0; i < demoScreen.size(); i += 4)
            red += demoScreen[i] > demoScreen[i + 1] + 80;
        EXPECT_GT(red, demoScreen.size() / 4 / 500) << c.name;

        const Difference lines = compare(demoLines, referenceLines, 2);
        EXPECT_GT(lines.withinTolerance, 0.99) << c.name << ": the lines target";
        EXPECT_LE(lines.largest, 8) << c.name << ": the lines target";
        const Difference screen = compare(demoScreen, referenceScreen, 2);
        EXPECT_GT(screen.withinTolerance, 0.99) << c.name << ": the screen";
        EXPECT_LE(screen.largest, 6) << c.name << ": the screen";
        demo.unload();
        reference.unload();
    }
}

// A picture through the demo's blur material: white with black rectangles (x, y, width, height
// in texels of the 512 x 512 source), the result as RGBA texels.
std::vector<uint8_t> blurred(ShaderManager& shaders, const std::vector<std::vector<int>>& dark)
{
    RenderTarget source(512, 512, true, true, false);
    RenderTarget middle(512, 512, true, true, false);
    RenderTarget result(512, 512, true, true, false);
    source.bind();
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glEnable(GL_SCISSOR_TEST);
    for (const std::vector<int>& r : dark) {
        glScissor(r[0], r[1], r[2], r[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    source.unbind();

    BlurMaterial material(&source, &middle, &result, &shaders);
    material.renderPasses([] { drawScreenQuad(Vec2(0, 0), Vec2(1, 1), Vec4(1, 1, 1, 1)); });
    return targetTexels(result);
}

struct LineCase {
    const char* name;
    bool horizontal;
    int width;
};

// A thin dark line across the middle of the white picture: how much darker than the plain
// ground each texel is, across the line, falls from the line's middle outwards on both sides
// alike, reaches several texels out and ends within the kernel. Taps at a stride of 1.5 texels
// made the fall-off rise again 3 texels out (a ghost line beside every tube). One step of the
// rounding is allowed where the ground and the line are rounded apart.
TEST_F(BlurLinesLook, AThinLineBlursIntoASmoothFallOff)
{
    const std::vector<uint8_t> ground = blurred(demoShaders, {});
    const LineCase cases[] = {
        {"horizontal, one texel", true, 1},
        {"horizontal, three texels", true, 3},
        {"vertical, one texel", false, 1},
        {"vertical, three texels", false, 3},
    };
    for (const LineCase& c : cases) {
        const int first = 256 - c.width / 2;
        const std::vector<uint8_t> line =
            blurred(demoShaders, {c.horizontal ? std::vector<int>{0, first, 512, c.width}
                                               : std::vector<int>{first, 0, c.width, 512}});
        // The darkening of the green channel (the tubes' colour) d texels from the line's middle,
        // on the side `sign` says.
        auto darkening = [&](int d, int sign) {
            const int x = c.horizontal ? 256 : 256 + sign * d;
            const int y = c.horizontal ? 256 + sign * d : 256;
            const size_t i = (static_cast<size_t>(y) * 512 + x) * 4 + 1;
            return static_cast<int>(ground[i]) - static_cast<int>(line[i]);
        };
        EXPECT_GT(darkening(0, 1), 20) << c.name;
        for (int sign : {1, -1}) {
            for (int d = 0; d < 16; ++d) {
                EXPECT_LE(darkening(d + 1, sign), darkening(d, sign) + 1) << c.name << ", " << d << " texels out";
                EXPECT_NEAR(darkening(d, sign), darkening(d, -sign), 1) << c.name << ", " << d << " texels out";
            }
            EXPECT_GT(darkening(6, sign), 2) << c.name << ": the glow is too narrow";
            EXPECT_EQ(darkening(12 + c.width, sign), 0) << c.name << ": the glow reaches beyond its kernel";
        }
        // Along the line nothing changes but the vignette.
        for (int along : {192, 320}) {
            const int x = c.horizontal ? along : 256;
            const int y = c.horizontal ? 256 : along;
            const size_t i = (static_cast<size_t>(y) * 512 + x) * 4 + 1;
            EXPECT_GT(static_cast<int>(ground[i]) - static_cast<int>(line[i]), 20) << c.name << " at " << along;
        }
    }
}

}  // namespace
