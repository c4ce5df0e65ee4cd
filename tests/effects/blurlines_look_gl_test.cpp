// The blurred tubes' picture: the demo's tube shaders (lit per vertex) against the same look
// written plainly (lit per pixel: tests/effects/blurlines_reference), and what the depth of field
// must do: the near tubes sharp and the far ones blurred, a far line blurring smoothly on both
// sides without the ghost lines a tap stride of its own would leave, a near one staying sharp,
// and no sharp line leaving a halo on the blurred picture beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_blurlines.h"
#include "platform/gl_window.h"
#include "render/draw_helpers.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "support/gl_fixture.h"
#include "support/layer_frame.h"

namespace {

constexpr uint32_t kDemoSeed = 53595766u;

// How far apart two RGBA pictures are, over the channels `channels` names (0 red ... 3 alpha).
struct Difference {
    double withinTolerance = 0.0;  // share of channels that differ by at most the tolerance
    int largest = 0;
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance, std::vector<size_t> channels)
{
    Difference d;
    size_t within = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (std::find(channels.begin(), channels.end(), i % 4) == channels.end())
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
        referenceShaders.setDataDirectory(KIRO_TEST_DIR "/effects/blurlines_reference");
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
    bool grown;  // the tubes out far enough to reach both the near and the far side
};

// The same frames through both tube shader sets, the lines targets compared after the last
// one. The per-vertex lighting differs from the per-pixel form only within a quad (the normals
// are flat per quad); a change of the look (another shading, or the focus moved) moves far
// more. On the screen the near tubes are sharp and the far ones blurred: the picture has hard
// edges (neighbouring pixels far apart), which a blur of everything leaves out, and soft red
// glows as well.
// Unloads a layer when the case ends, however it ends, as the engine unloads its layers when
// it stops: the layer's render targets and material go with it.
struct UnloadedAtEnd {
    Layer_Base& layer;
    ~UnloadedAtEnd() { layer.unload(); }
};

TEST_F(BlurLinesLook, DemoShadersDrawWhatThePlainFormDraws)
{
    const LookCase cases[] = {
        {"growing, the tips in view", {{1.0f, 0.02f}, {0.0f, 0.35f}}, false},
        {"grown out, still", {{0.0f, 3.0f}}, true},
        {"grown out, turned", {{0.0f, 3.0f}, {0.6f, 0.5f}, {0.6f, 0.5f}}, true},
    };
    for (const LookCase& c : cases) {
        Layer_BlurLines demo(kDemoSeed, &demoShaders);
        Layer_BlurLines reference(kDemoSeed, &referenceShaders);
        const UnloadedAtEnd unloadDemo{demo}, unloadReference{reference};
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

        // Not a blank picture: the tubes are in it, red on the light ground.
        size_t red = 0;
        for (size_t i = 0; i < demoScreen.size(); i += 4)
            red += demoScreen[i] > demoScreen[i + 1] + 80;
        EXPECT_GT(red, demoScreen.size() / 4 / 500) << c.name;

        const Difference lines = compare(demoLines, referenceLines, 2, {0, 1});
        EXPECT_GT(lines.withinTolerance, 0.99) << c.name << ": the lines target";
        EXPECT_LE(lines.largest, 8) << c.name << ": the lines target";
        // The defocus in blue is interpolated across a quad as its fourth root, which per pixel
        // differs most where a quad spans the focus distance.
        const Difference focus = compare(demoLines, referenceLines, 8, {2});
        EXPECT_GT(focus.withinTolerance, 0.98) << c.name << ": the lines target's defocus";
        EXPECT_LE(focus.largest, 80) << c.name << ": the lines target's defocus";
        if (!c.grown)
            continue;

        // Both near and far tubes in the lines target (blue: how far out of focus).
        size_t nearTexels = 0, farTexels = 0;
        for (size_t i = 0; i < demoLines.size(); i += 4) {
            if (demoLines[i] < demoLines[i + 1] + 80)
                continue;  // the ground
            nearTexels += demoLines[i + 2] < 40;
            farTexels += demoLines[i + 2] > 200;
        }
        EXPECT_GT(nearTexels, 500u) << c.name << ": no tube in focus";
        EXPECT_GT(farTexels, 500u) << c.name << ": no tube out of focus";
        // Hard edges: the green of two horizontal neighbours far apart (a sharp tube against
        // the ground), and soft ones: red pixels that are neither ground nor a tube's core.
        size_t hard = 0, glow = 0;
        for (int y = 0; y < band.height; ++y) {
            for (int x = 0; x + 1 < kWidth; ++x) {
                const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
                hard += std::abs(static_cast<int>(demoScreen[i + 1]) - static_cast<int>(demoScreen[i + 5])) > 40;
                const int redness = static_cast<int>(demoScreen[i]) - static_cast<int>(demoScreen[i + 1]);
                glow += redness > 30 && redness < 90 && demoScreen[i + 1] > 60;
            }
        }
        EXPECT_GT(hard, static_cast<size_t>(kWidth / 4)) << c.name << ": no sharp tube on the screen (" << hard << ", " << glow << ")";
        EXPECT_GT(glow, static_cast<size_t>(kWidth * 4)) << c.name << ": no blurred tube on the screen";

        demo.unload();
        reference.unload();
    }
}

// A picture through the demo's blur material: the white ground (as far out of focus as can be)
// with black rectangles (x, y, width, height in texels of the 512 x 512 source) at the given
// defocus (the blue the tube shader writes), the result as RGBA texels.
std::vector<uint8_t> blurred(ShaderManager& shaders, const std::vector<std::vector<int>>& dark, float defocus = 1.0f)
{
    RenderTarget source(512, 512, true, true, false);
    RenderTarget middle(512, 512, true, true, false);
    RenderTarget result(512, 512, true, true, false);
    source.bind();
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, defocus, 1);
    glEnable(GL_SCISSOR_TEST);
    for (const std::vector<int>& r : dark) {
        glScissor(r[0], r[1], r[2], r[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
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

// A thin dark line, far out of focus, across the middle of the white picture: how much darker
// than the plain ground each texel is, across the line, falls from the line's middle outwards
// on both sides alike, reaches several texels out and ends within the kernel. Taps at a stride of 1.5 texels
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

// The same thin lines in focus stay sharp: dark at their middle, and the far ground beside them
// (which blurs most) takes nothing of them beyond the texel of softening at their edge, so a
// sharp tube leaves no halo.
TEST_F(BlurLinesLook, ALineInFocusStaysSharpWithoutAHalo)
{
    const std::vector<uint8_t> ground = blurred(demoShaders, {});
    const LineCase cases[] = {
        {"horizontal, one texel", true, 1},
        {"horizontal, three texels", true, 3},
        {"vertical, three texels", false, 3},
    };
    for (const LineCase& c : cases) {
        const int first = 256 - c.width / 2;
        const std::vector<uint8_t> line =
            blurred(demoShaders, {c.horizontal ? std::vector<int>{0, first, 512, c.width} : std::vector<int>{first, 0, c.width, 512}},
                    0.0f);
        auto darkening = [&](int d) {
            const int x = c.horizontal ? 256 : 256 + d;
            const int y = c.horizontal ? 256 + d : 256;
            const size_t i = (static_cast<size_t>(y) * 512 + x) * 4 + 1;
            return static_cast<int>(ground[i]) - static_cast<int>(line[i]);
        };
        EXPECT_GT(darkening(0), c.width == 1 ? 60 : 120) << c.name << ": the line is blurred away";
        for (int d = c.width / 2 + 3; d < 16; ++d)
            EXPECT_LE(darkening(d), 1) << c.name << ", " << d << " texels out: a halo";
    }
}

}  // namespace
