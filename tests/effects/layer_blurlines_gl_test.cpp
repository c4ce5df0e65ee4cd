// The blurred tubes drawn for real with the demo's shaders: the seeded geometry, how the music
// drives growth and spin, the blur material's passes and state, and the picture that reaches
// the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_blurlines.h"
#include "math/mt19937.h"
#include "platform/gl_window.h"
#include "render/draw_helpers.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "support/gl_fixture.h"
#include "support/layer_frame.h"
#include "support/scratch_directory.h"
#include "support/log_recorder.h"

namespace {

namespace fs = std::filesystem;

// Layers here are built from this one seed, apart from the one that uses the next value to show
// that the seed matters.
constexpr uint32_t kDemoSeed = 53595766u;

// Mean absolute difference of the green channel between neighbouring texels, across and up:
// large for the hard edges of red tubes on white, small once they are blurred.
double sharpness(const std::vector<uint8_t>& rgba, int width, int height)
{
    // For each texel this adds the step to its right neighbour and the step to the one above. The
    // loops stop one short of the last row and column so that both neighbours exist.
    double sum = 0.0;
    size_t count = 0;
    for (int y = 0; y + 1 < height; ++y)
        for (int x = 0; x + 1 < width; ++x) {
            // The final 1 selects green. In a picture 512 wide, texel (2, 1) gives (512 + 2) * 4 +
            // 1 = 2057, and the texel above it lies 2048 bytes further on.
            const size_t i = (static_cast<size_t>(y) * width + x) * 4 + 1;
            sum += std::abs(rgba[i] - rgba[i + 4]) + std::abs(rgba[i] - rgba[i + static_cast<size_t>(width) * 4]);
            count += 2;
        }
    // A 512 by 512 picture gives 2 x 511 x 511 = 522242 differences. A picture one texel wide or
    // high would give 0 / 0, so both sides must be at least 2.
    return sum / static_cast<double>(count);
}

// Holds what a layer needs to load: shaders, a controller list with the music in it, and textures.
// Tests build their layers as locals, so those go out of scope before these members do.
class LayerBlurLinesTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        shaders.setDataDirectory(KIRO_DATA_DIR);
        // The list gets the same pointer the fixture keeps, so a level set through music is the
        // one a layer finds through controllers.
        music = new MusicController();
        controllers.add(music);
        band = useWindowView();
    }

    // One frame as the engine draws it: inside a pushed identity model-view matrix.
    void frame(Layer_BlurLines& layer, float value, float dt) { renderLayerFrame(layer, *music, value, dt); }

    ShaderManager shaders;
    ControllerList controllers;
    MusicController* music = nullptr;
    GL_TextureContainer textures;
    ViewportBand band;
};

TEST_F(LayerBlurLinesTest, SameSeedGivesTheSameTubes)
{
    // Two layers with one seed must agree bit for bit, hence the exact comparisons. The third, one
    // seed further on, shows that the picture does depend on the seed.
    Layer_BlurLines a(kDemoSeed, &shaders);
    Layer_BlurLines b(kDemoSeed, &shaders);
    Layer_BlurLines other(kDemoSeed + 1, &shaders);
    ASSERT_TRUE(a.load(&textures, &controllers));
    ASSERT_TRUE(b.load(&textures, &controllers));
    ASSERT_TRUE(other.load(&textures, &controllers));

    for (int i = 0; i < Layer_BlurLines::kControlPoints; ++i) {
        EXPECT_EQ(a.controlPoints()[i].x, b.controlPoints()[i].x);
        EXPECT_EQ(a.controlPoints()[i].y, b.controlPoints()[i].y);
        EXPECT_EQ(a.controlPoints()[i].z, b.controlPoints()[i].z);
    }

    // The last tube's points are the generator's outputs 810 to 899 after seeding, each in
    // hundredths from -5.00 to 4.99.
    MT19937 generator;
    // A tube takes 90 outputs, three for each of its 30 points, so the nine tubes before the last
    // use up 9 x 90 = 810. Skipping them lines this generator up with the points the layer still
    // exposes.
    generator.seed(kDemoSeed);
    for (int i = 0; i < 810; ++i)
        generator.next();
    for (int i = 0; i < Layer_BlurLines::kControlPoints; ++i) {
        // A braced list is evaluated left to right, so the three outputs go to x, y and z in that
        // order. An output ending in 567 gives (567 - 500) / 100 = 0.67. The sum is done in double
        // and narrowed once, which the exact comparison below relies on.
        const float want[3] = {static_cast<float>((static_cast<double>(generator.next() % 1000u) - 500.0) / 100.0),
                               static_cast<float>((static_cast<double>(generator.next() % 1000u) - 500.0) / 100.0),
                               static_cast<float>((static_cast<double>(generator.next() % 1000u) - 500.0) / 100.0)};
        EXPECT_EQ(a.controlPoints()[i].x, want[0]) << i;
        EXPECT_EQ(a.controlPoints()[i].y, want[1]) << i;
        EXPECT_EQ(a.controlPoints()[i].z, want[2]) << i;
    }

    // Three seconds of silence let the tubes grow first; straight after a reset the lines target
    // shows no red, and different seeds could not be told apart.
    for (Layer_BlurLines* layer : {&a, &b, &other})
        for (int i = 0; i < 3; ++i)
            frame(*layer, 0.0f, 1.0f);
    const std::vector<uint8_t> pictureA = targetTexels(*a.linesTarget());
    EXPECT_EQ(pictureA, targetTexels(*b.linesTarget()));
    EXPECT_NE(pictureA, targetTexels(*other.linesTarget()));
    for (Layer_BlurLines* layer : {&a, &b, &other})
        layer->unload();
}

TEST_F(LayerBlurLinesTest, FullMusicResetsGrowthAndFlipsTheSpinEveryFrame)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // Growth runs at 3 per second, so half a second gives 1.5.
    frame(layer, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(layer.grow(), 1.5f);
    EXPECT_EQ(layer.spinSpeed(), 3.0f);
    // The spin starts at 3, so the first full-level frame makes it -3 and the next ones alternate.
    // Growth must read exactly 0 after the frame: a step added after the reset would show as 0.02
    // x 3 = 0.06.
    for (float want : {-3.0f, 3.0f, -3.0f}) {
        frame(layer, 1.0f, 0.02f);
        EXPECT_EQ(layer.grow(), 0.0f);
        EXPECT_EQ(layer.spinSpeed(), want);
    }
    layer.unload();
}

TEST_F(LayerBlurLinesTest, ResetThreshold)
{
    struct Case {
        float music;
        bool resets;
    };
    // The reset needs a level close to 1 from either side: 0.00005 away still counts, 0.0002 away
    // does not.
    for (const Case& c : {Case{0.99995f, true}, Case{1.00005f, true}, Case{0.9998f, false}, Case{0.5f, false}}) {
        // A fresh layer for each case, because a reset flips the spin and the sign would carry
        // over into the next case.
        Layer_BlurLines layer(kDemoSeed, &shaders);
        ASSERT_TRUE(layer.load(&textures, &controllers));
        frame(layer, c.music, 0.1f);
        // The expected growth is multiplied out in float, which allows an exact comparison where a
        // decimal 0.3 might miss by a rounding.
        EXPECT_EQ(layer.grow(), c.resets ? 0.0f : 0.1f * 3.0f) << c.music;
        EXPECT_EQ(layer.spinSpeed(), c.resets ? -3.0f : 3.0f) << c.music;
        layer.unload();
    }
}

TEST_F(LayerBlurLinesTest, SilenceGrowsWithoutTurning)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    for (int i = 0; i < 4; ++i)
        frame(layer, 0.0f, 0.25f);
    EXPECT_FLOAT_EQ(layer.grow(), 3.0f);
    // The turn is a product with the music level as a factor, so at level 0 it stays exactly 0
    // whatever the growth. The growth itself is 4 x 0.25 x 3 = 3.
    EXPECT_EQ(layer.spin(), 0.0f);
    // Half level for a tenth of a second: 3 x 0.5 x 3 x 0.1 x 9 degrees.
    frame(layer, 0.5f, 0.1f);
    EXPECT_FLOAT_EQ(layer.spin(), 4.05f);
    layer.unload();
}

TEST_F(LayerBlurLinesTest, TubeTimesFollowGrowth)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    ASSERT_NE(layer.program(), nullptr);
    // A third of a second at 3 per second brings growth to 1. A tube's time is half the growth
    // less 0.05 for each tube before it, so the tubes start one after another.
    frame(layer, 0.0f, 1.0f / 3.0f);
    ASSERT_EQ(layer.grow(), 1.0f);
    for (int i = 0; i < Layer_BlurLines::kTubeCount; ++i)
        EXPECT_NEAR(layer.tubeTimes()[i], 0.5f - 0.05f * static_cast<float>(i), 1e-6f) << i;
    EXPECT_NEAR(layer.tubeTimes()[9], 0.05f, 1e-6f);
    // The program's "time" holds what the last tube was drawn with.
    const GLint location = glGetUniformLocationARB(layer.program()->program(), "time");
    // The location is -1 when the linked program has no active uniform of that name, and the read
    // below would then mean nothing.
    ASSERT_GE(location, 0);
    float time = -1.0f;
    glGetUniformfvARB(layer.program()->program(), location, &time);
    EXPECT_NEAR(time, 0.05f, 1e-6f);
    // The second layer takes its shaders from the same manager, so the uniform had to be read
    // before that layer draws.
    layer.unload();

    Layer_BlurLines half(kDemoSeed, &shaders);
    ASSERT_TRUE(half.load(&textures, &controllers));
    frame(half, 0.0f, 1.0f / 6.0f);
    ASSERT_EQ(half.grow(), 0.5f);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(half.tubeTimes()[i], 0.25f - 0.05f * static_cast<float>(i), 1e-6f) << i;
    // With growth 0.5 tube 5 comes to 0.25 - 0.25 = 0 and tube 6 would come to -0.05. Times stop
    // at 0 and never go negative.
    for (int i = 5; i < Layer_BlurLines::kTubeCount; ++i)
        EXPECT_EQ(half.tubeTimes()[i], 0.0f) << i;
    half.unload();
}

TEST_F(LayerBlurLinesTest, RenderLeavesItsState)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // Switched on beforehand, so that finding them off afterwards proves the layer turned them off
    // and not that they were never on.
    for (GLenum cap : {GL_TEXTURE_2D, GL_BLEND, GL_DEPTH_TEST, GL_LIGHTING})
        glEnable(cap);
    // Any colour but white will do: the white expected at the end can then only come from the
    // frame.
    glColor3f(0.1f, 0.2f, 0.3f);
    frame(layer, 0.3f, 0.5f);

    for (GLenum cap : {GL_TEXTURE_2D, GL_BLEND, GL_DEPTH_TEST, GL_LIGHTING, GL_LIGHT0})
        EXPECT_FALSE(glIsEnabled(cap)) << cap;
    EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
    GLint view[4] = {};
    glGetIntegerv(GL_VIEWPORT, view);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[1], band.y);
    EXPECT_EQ(view[2], kWidth);
    EXPECT_EQ(view[3], band.height);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    EXPECT_EQ(bound, 0);
    // The name is reused for a second query; the framebuffer binding was already checked above.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    float colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    for (float c : colour)
        EXPECT_EQ(c, 1.0f);
    layer.unload();
}

TEST_F(LayerBlurLinesTest, FrameFillsTheViewportWithTheBlurredTubes)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // Three seconds of silence: grown far out, not turned.
    for (int i = 0; i < 3; ++i)
        frame(layer, 0.0f, 1.0f);

    const std::vector<uint8_t> lines = targetTexels(*layer.linesTarget());
    const std::vector<uint8_t> blurred = targetTexels(*layer.blurTargetB());
    size_t red = 0;
    // Each comparison adds 0 or 1, so this counts texels that are strongly red with little green
    // or blue, which leaves out the white ground.
    for (size_t i = 0; i < lines.size(); i += 4)
        red += lines[i] > 150 && lines[i + 1] < 60 && lines[i + 2] < 60;
    EXPECT_GT(red, 2000u) << "the tubes should be visible in the lines target";
    const double sharpLines = sharpness(lines, 512, 512);
    const double sharpBlurred = sharpness(blurred, 512, 512);
    EXPECT_LT(sharpBlurred, sharpLines * 0.6) << sharpLines << " vs " << sharpBlurred;
    // Blurred, but the tubes are still there as a tinted glow.
    uint8_t leastGreen = 255;
    // Starts at 1 to walk the green channel. The white ground has green at 255 and red tubes have
    // little, so a low minimum shows that some tube colour survived the blur.
    for (size_t i = 1; i < blurred.size(); i += 4)
        leastGreen = std::min(leastGreen, blurred[i]);
    EXPECT_LT(leastGreen, 200);

    // The final picture covers the whole band and nothing outside it.
    const std::vector<uint8_t> screen = readPixels(0, band.y, kWidth, band.height);
    // Black is what the band would show where nothing was drawn; the sharp near tubes are deep
    // red, dark in their shadowed side, but never black.
    size_t black = 0;
    for (size_t i = 0; i < screen.size(); i += 4)
        black += std::max({screen[i], screen[i + 1], screen[i + 2]}) < 12;
    EXPECT_EQ(black, 0u);
    // The row just below the band must still hold the cleared value, alpha included. This needs a
    // band that starts above row 0.
    EXPECT_EQ(readPixel(kWidth / 2, band.y - 1), (std::vector<uint8_t>{0, 0, 0, 0}));
    // It is blur target B stretched over the band: the centre texel shows at the centre.
    const std::vector<uint8_t> centre = readPixel(kWidth / 2, band.y + band.height / 2);
    // Byte offset of texel (256, 256) in a target 512 wide with four bytes per texel. The
    // tolerance below allows for a window pixel that does not fall exactly on a texel centre.
    const size_t texel = (256 * 512 + 256) * 4;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(centre[c], blurred[texel + c], 24) << c;
    layer.unload();
}

TEST_F(LayerBlurLinesTest, TheTubesGrowOut)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // Reads the lines target anew at each call, so it counts what the latest frame drew, before
    // any blur.
    auto redTexels = [&] {
        const std::vector<uint8_t> lines = targetTexels(*layer.linesTarget());
        size_t red = 0;
        for (size_t i = 0; i < lines.size(); i += 4)
            red += lines[i] > 150 && lines[i + 1] < 100;
        return red;
    };
    frame(layer, 1.0f, 0.02f);  // a reset: every tube at time 0
    const size_t atReset = redTexels();
    // The frames build on one another: this one grows from the reset above, and the next adds 2.5
    // seconds to it. Their order matters.
    frame(layer, 0.0f, 0.5f);
    const size_t early = redTexels();
    frame(layer, 0.0f, 2.5f);
    const size_t grown = redTexels();
    EXPECT_EQ(atReset, 0u);
    EXPECT_GT(early, 0u);
    EXPECT_GT(grown, early * 2);
    layer.unload();
}

TEST_F(LayerBlurLinesTest, BlurPassesChainTheTargetsAndRestoreTheState)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    BlurMaterial* material = layer.material();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->passCount(), 2);
    // The casts check the concrete type of each pass as well as its position: a pass of another
    // kind would come back null.
    auto* first = dynamic_cast<BlurMaterial::Blur1Pass*>(material->getPass(0));
    auto* second = dynamic_cast<BlurMaterial::Blur2Pass*>(material->getPass(1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first pass must write what the second reads: lines to A, then A to B. No pass reads the
    // target it draws into.
    EXPECT_EQ(first->source(), layer.linesTarget());
    EXPECT_EQ(first->target(), layer.blurTargetA());
    EXPECT_EQ(second->source(), layer.blurTargetA());
    EXPECT_EQ(second->target(), layer.blurTargetB());
    EXPECT_EQ(first->owner(), material);
    // The manager returns the same program for the same pair of names, so comparing pointers is
    // enough.
    EXPECT_EQ(first->program(), shaders.get("standard.vp", "dof/blur1.fp"));
    EXPECT_EQ(second->program(), shaders.get("standard.vp", "dof/blur2.fp"));
    EXPECT_NE(first->program(), second->program());

    // Both are cast to the base class because a braced list needs a single element type.
    for (BlurMaterial::BlurPass* pass : {static_cast<BlurMaterial::BlurPass*>(first),
                                         static_cast<BlurMaterial::BlurPass*>(second)}) {
        // Nothing is drawn between begin and end, so the checks see only the state the pass sets
        // up and then takes down.
        pass->begin();
        GLint value = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &value);
        EXPECT_EQ(static_cast<GLuint>(value), pass->target()->framebuffer());
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(static_cast<GLuint>(value), pass->source()->texture());
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), pass->program()->program());
        GLint view[4] = {};
        glGetIntegerv(GL_VIEWPORT, view);
        EXPECT_EQ(view[2], 512);
        pass->end();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(value, 0);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
        // The viewport is context state, not part of the framebuffer binding, so it has to be put
        // back to the band separately.
        glGetIntegerv(GL_VIEWPORT, view);
        EXPECT_EQ(view[1], band.y);
        EXPECT_EQ(view[3], band.height);
    }
    layer.unload();
}

// A small dark spot on the white picture through both passes spreads into a round, soft spot
// on the graded ground: as far to the side as up and down, and into the diagonals (a glow,
// not a streak). Measured as how much darker than the plain ground each texel comes out.
TEST_F(LayerBlurLinesTest, TwoPassesBlurASpotIntoARoundGlow)
{
    RenderTarget source(512, 512, true, true, false);
    RenderTarget middle(512, 512, true, true, false);
    RenderTarget result(512, 512, true, true, false);
    // Declared after its three targets and therefore destroyed before them, so it never outlives
    // the targets it points to.
    BlurMaterial material(&source, &middle, &result, &shaders);
    auto blurred = [&](bool spot) {
        source.bind();
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        if (spot) {
            // A dark spot in the far (blue 1 says how far out of focus: fully), which blurs most.
            glClearColor(0, 0, 1, 1);
            // A clear respects the scissor box, so only texels 255 to 257 in each direction are
            // filled, a spot centred on (256, 256).
            glEnable(GL_SCISSOR_TEST);
            glScissor(255, 255, 3, 3);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0, 0, 0, 0);
            glDisable(GL_SCISSOR_TEST);
        }
        source.unbind();
        material.renderPasses([] { drawScreenQuad(Vec2(0, 0), Vec2(1, 1), Vec4(1, 1, 1, 1)); });
        return targetTexels(result);
    };
    const std::vector<uint8_t> ground = blurred(false);
    const std::vector<uint8_t> spot = blurred(true);
    // Subtracting the spot picture from the plain one cancels the ground's own gradation. The
    // casts to int keep a texel that came out brighter as a negative number.
    auto at = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * 512 + x) * 4 + 1;
        return static_cast<int>(ground[i]) - static_cast<int>(spot[i]);
    };
    // The bounds hold from both sides: the middle is still visibly darker, but has lost more than
    // half its depth because the blur spread it out.
    EXPECT_GT(at(256, 256), 16);
    EXPECT_LT(at(256, 256), ground[(256 * 512 + 256) * 4 + 1] / 2);
    // Opposite and crosswise neighbours may differ by 1, which leaves room for rounding to 8 bits.
    for (int d : {2, 4}) {
        EXPECT_GT(at(256 + d, 256), 0) << d;
        EXPECT_NEAR(at(256 + d, 256), at(256, 256 + d), 1) << d;
        EXPECT_NEAR(at(256 - d, 256), at(256, 256 - d), 1) << d;
        EXPECT_NEAR(at(256 + d, 256), at(256 - d, 256), 1) << d;
        EXPECT_LT(at(256 + d, 256), at(256, 256)) << d;
    }
    EXPECT_GT(at(258, 258), 0);
    // Twenty texels out the two pictures must agree exactly, which limits how far the blur may
    // reach.
    EXPECT_EQ(at(256 + 20, 256), 0);
}

TEST_F(LayerBlurLinesTest, MissingShadersDrawWithoutPrograms)
{
    const ScratchDirectory empty("kiro-blur-noshaders");
    ShaderManager none;
    none.setDataDirectory(empty.path().string());
    Layer_BlurLines layer(kDemoSeed, &none);
    // Must exist before load, since that is when the missing shader is reported. The load still
    // succeeds, and the programs are simply null.
    LogRecorder logged;
    ASSERT_TRUE(layer.load(&textures, &controllers));
    const std::string err = logged.text();
    EXPECT_NE(err.find("animByUv.fp"), std::string::npos) << err;
    EXPECT_EQ(layer.program(), nullptr);
    EXPECT_EQ(dynamic_cast<BlurMaterial::BlurPass*>(layer.material()->getPass(0))->program(), nullptr);

    // Starts with no program bound, so a program found afterwards would have been bound by the
    // frames.
    glUseProgramObjectARB(0);
    for (int i = 0; i < 3; ++i)
        frame(layer, 0.0f, 1.0f);
    EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
    // Fixed-function tubes (fully drawn) copied through unblurred passes still reach the screen.
    const std::vector<uint8_t> centre = readPixel(kWidth / 2, band.y + band.height / 2);
    EXPECT_GT(centre[0], 100);
    layer.unload();
}

TEST_F(LayerBlurLinesTest, UnloadDeletesTargetsAndMaterial)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // The names are copied now because the target pointers are null after unload.
    const GLuint framebuffers[3] = {layer.linesTarget()->framebuffer(), layer.blurTargetA()->framebuffer(),
                                    layer.blurTargetB()->framebuffer()};
    layer.unload();
    EXPECT_EQ(layer.material(), nullptr);
    EXPECT_EQ(layer.linesTarget(), nullptr);
    EXPECT_EQ(layer.blurTargetA(), nullptr);
    EXPECT_EQ(layer.blurTargetB(), nullptr);
    for (GLuint framebuffer : framebuffers)
        EXPECT_FALSE(glIsFramebufferEXT(framebuffer));
    // The programs stay with their manager; the tubes stay compiled.
    EXPECT_NE(shaders.get("animByUv.vp", "animByUv.fp"), nullptr);
    EXPECT_TRUE(glIsList(layer.tubeList(0)));
    // A second unload, with targets and material already gone, must do no harm.
    layer.unload();
}

TEST_F(LayerBlurLinesTest, SecondLoadStartsOverWithoutLeaking)
{
    Layer_BlurLines layer(kDemoSeed, &shaders);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    frame(layer, 0.0f, 1.0f);
    const GLuint oldFramebuffer = layer.linesTarget()->framebuffer();
    const GLuint oldList = layer.tubeList(0);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // GL may hand a deleted name out again, so the old name may exist only if the new target now
    // owns it. The display list check below makes the same allowance.
    EXPECT_FALSE(glIsFramebufferEXT(oldFramebuffer) && oldFramebuffer != layer.linesTarget()->framebuffer());
    EXPECT_TRUE(glIsList(layer.tubeList(0)));
    EXPECT_TRUE(oldList == layer.tubeList(0) || !glIsList(oldList));
    // One second had grown it to 3, so 0 shows that the second load starts afresh.
    EXPECT_EQ(layer.grow(), 0.0f);
    EXPECT_EQ(layer.spinSpeed(), 3.0f);
    layer.unload();
}

TEST_F(LayerBlurLinesTest, NoMusicControllerFailsTheLoad)
{
    ControllerList empty;
    Layer_BlurLines layer(kDemoSeed, &shaders);
    EXPECT_FALSE(layer.load(&textures, &empty));
    // The material is built even though the load reports failure, so a caller still has to unload.
    EXPECT_NE(layer.material(), nullptr);
    layer.unload();
}

}  // namespace
