// The picture overlay drawn into the real window under the window's projection: how it mixes
// with what is below, where the music level puts it, and the state it leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "platform/gl_window.h"
#include "render/texture.h"
#include "support/gl_fixture.h"
#include "support/layer_frame.h"
#include "support/scratch_directory.h"
#include "support/log_recorder.h"

namespace {

namespace fs = std::filesystem;

// The music value is the input here: a controller whose value the test sets.
// 256 x 256 JPEGs made once per process: all white, all mid grey, and one whose left half is
// black and right half white.
struct Pictures {
    // Declared before dir, because members are initialised in declaration order and dir takes its
    // path from scratch. The constructor body then finds both ready.
    const ScratchDirectory scratch{"kiro-background"};
    const fs::path dir = scratch.path();
    Pictures()
    {
        // The Python code uses only single quotes, since the whole script is passed to the shell
        // inside one double-quoted argument.
        const std::string script =
            "from PIL import Image\n"
            "d = '" + dir.string() + "/'\n"
            "Image.new('RGB', (256, 256), (255, 255, 255)).save(d + 'white.jpg', quality=95)\n"
            "Image.new('RGB', (256, 256), (128, 128, 128)).save(d + 'grey.jpg', quality=95)\n"
            "im = Image.new('RGB', (256, 256), (255, 255, 255))\n"
            "im.paste((0, 0, 0), (0, 0, 128, 256))\n"
            "im.save(d + 'halves.jpg', quality=95)\n";
        const std::string command = "/usr/bin/python3 -c \"" + script + "\"";
        // EXPECT rather than ASSERT, which returns from the function and so cannot be used in a
        // constructor. A failure is reported in whichever test first asks for the pictures.
        EXPECT_EQ(std::system(command.c_str()), 0) << "python3 with PIL could not write into " << dir;
    }
    std::string operator()(const char* name) const { return (dir / name).string(); }
};

const Pictures& pictures()
{
    // Built on the first call, so Python runs once and only when a test needs a picture. Later
    // tests get the same files.
    static const Pictures made;
    return made;
}

class LayerBackgroundTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        music = new MusicController();
        controllers.add(music);
        band = useWindowView();
    }

    // One frame as the engine draws it: inside a pushed identity model-view matrix.
    void frame(Layer_Background& layer, float value) { renderLayerFrame(layer, *music, value, 0.016f); }

    // Window row of a point of the picture's plane (y in eye space at depth -1.2).
    double rowOf(double eyeY) const
    {
        // Uses the matrices and viewport current at the call, so the eye-space reading of eyeY
        // holds only while the model-view matrix is the identity, outside frame(). gluProject
        // counts rows from the bottom, as glReadPixels does, so the result compares directly with
        // whiteRows().
        GLdouble model[16], projection[16];
        GLint view[4];
        glGetDoublev(GL_MODELVIEW_MATRIX, model);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glGetIntegerv(GL_VIEWPORT, view);
        GLdouble wx = 0, wy = 0, wz = 0;
        gluProject(0.0, eyeY, -1.2, model, projection, view, &wx, &wy, &wz);
        return wy;
    }

    // The white picture's lower and upper edge rows in the middle column; -1 where the edge
    // is beyond the viewport.
    std::pair<int, int> whiteRows() const
    {
        // Scans upwards: the first bright row is the lower edge and the last one the upper. Red
        // alone is tested, so the ground must be dark, and white left from an earlier frame would
        // widen the span.
        int low = -1, high = -1;
        for (int y = band.y; y < band.y + band.height; ++y) {
            if (readPixel(kWidth / 2, y)[0] > 200) {
                if (low < 0)
                    low = y;
                high = y;
            }
        }
        // White touching the band's first or last row may go on outside it, so that edge counts as
        // unknown. With no white at all both are -1 too.
        return {low == band.y ? -1 : low, high == band.y + band.height - 1 ? -1 : high};
    }

    // Checks that the picture sits where the level puts it: centre 0.5 x level - 0.3 above the
    // axis, 0.8 high.
    void expectPictureAtLevel(float level)
    {
        // Level 0 gives centre -0.3 and edges at -0.7 and 0.1; level 0.95 gives 0.175, with edges
        // at -0.225 and 0.575.
        const double centre = level * 0.5 - 0.3;
        const auto [low, high] = whiteRows();
        const double wantLow = rowOf(centre - 0.4);
        const double wantHigh = rowOf(centre + 0.4);
        bool checked = false;
        // The one-row margin keeps out an edge on the border, which whiteRows() reports as -1.
        if (wantLow > band.y + 1) {
            EXPECT_NEAR(low, wantLow, 2.0) << "level " << level;
            checked = true;
        }
        if (wantHigh < band.y + band.height - 1) {
            EXPECT_NEAR(high, wantHigh, 2.0) << "level " << level;
            checked = true;
        }
        // Without this, a level that pushed both edges out of view would pass with nothing
        // compared.
        EXPECT_TRUE(checked) << "level " << level << " puts both edges outside the viewport";
    }

    ControllerList controllers;
    MusicController* music = nullptr;
    GL_TextureContainer textures;
    ViewportBand band;
};

TEST_F(LayerBackgroundTest, BlackKeepsWhatIsBelowAndWhiteCoversIt)
{
    Layer_Background layer(pictures()("halves.jpg"), false);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    ASSERT_NE(layer.texture(), nullptr);
    glClearColor(0.2f, 0.6f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Back to black, because other tests call glClear without setting a colour of their own.
    glClearColor(0, 0, 0, 0);
    // Read back instead of computed, so the framebuffer's rounding of the clear colour cannot
    // upset the exact comparisons below.
    const std::vector<uint8_t> below = readPixel(300, kHeight / 2);

    frame(layer, 0.0f);

    EXPECT_EQ(readPixel(300, kHeight / 2), below);  // the picture's black left half
    const std::vector<uint8_t> covered = readPixel(724, kHeight / 2);
    EXPECT_EQ(covered[0], 255);
    EXPECT_EQ(covered[1], 255);
    EXPECT_EQ(covered[2], 255);
    EXPECT_EQ(readPixel(50, kHeight / 2), below);  // beside the picture
}

TEST_F(LayerBackgroundTest, GreyMixesBySourceColour)
{
    Layer_Background layer(pictures()("grey.jpg"), false);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    glClearColor(0.2f, 0.6f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    const std::vector<uint8_t> below = readPixel(kWidth / 2, kHeight / 2);

    frame(layer, 0.0f);

    const std::vector<uint8_t> mixed = readPixel(kWidth / 2, kHeight / 2);
    // The source colour is its own weight: s * s + d * (1 - s). For blue, d = 1 and s = 0.502 give
    // 0.75, about 191; plain adding would saturate at 255 and plain covering would give 128. The
    // tolerance absorbs JPEG and rounding error.
    const double s = 128.0 / 255.0;
    for (int c = 0; c < 3; ++c) {
        const double d = below[c] / 255.0;
        EXPECT_NEAR(mixed[c], 255.0 * (s * s + d * (1.0 - s)), 3.0) << "channel " << c;
    }
}

TEST_F(LayerBackgroundTest, LevelLagsOneFrameUnlessItRisesSharply)
{
    Layer_Background layer(pictures()("white.jpg"), true);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    struct Step {
        float music, level;
    };
    // Each step depends on the one before, so their order matters. The rise from 0.1 to 0.95 is
    // drawn at once, while the slightly smaller one from 0.1 to 0.9 still draws 0.1. Falls lag as
    // well: 0.96 to 0.1 draws 0.96.
    for (const Step& step : {Step{0.1f, 0.0f}, Step{0.95f, 0.95f}, Step{0.96f, 0.95f}, Step{0.1f, 0.96f},
                             Step{0.9f, 0.1f}, Step{0.5f, 0.9f}}) {
        glClear(GL_COLOR_BUFFER_BIT);
        frame(layer, step.music);
        EXPECT_FLOAT_EQ(layer.drawnLevel(), step.level) << "music " << step.music;
        // The current value is remembered even when an older one was drawn; it is what a lagging
        // next frame shows.
        EXPECT_FLOAT_EQ(layer.lastLevel(), step.music);
        expectPictureAtLevel(step.level);
    }
}

TEST_F(LayerBackgroundTest, LoadResetsTheLevel)
{
    Layer_Background layer(pictures()("white.jpg"), true);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // Leaves 0.7 as the remembered level. If the second load kept it, the frame at 0.5 would draw
    // 0.7 instead of 0.
    frame(layer, 0.7f);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    EXPECT_EQ(layer.lastLevel(), 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    frame(layer, 0.5f);
    EXPECT_EQ(layer.drawnLevel(), 0.0f);
    expectPictureAtLevel(0.0f);
}

TEST_F(LayerBackgroundTest, WithoutFollowingMusicThePictureStaysCentred)
{
    Layer_Background layer(pictures()("white.jpg"), false);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    for (float value : {0.0f, 0.95f, 0.3f}) {
        glClear(GL_COLOR_BUFFER_BIT);
        frame(layer, value);
        // The level is still tracked with following switched off; only the placement ignores it.
        EXPECT_FLOAT_EQ(layer.lastLevel(), value);
        const auto [low, high] = whiteRows();
        EXPECT_NEAR(low, rowOf(-0.4), 2.0) << value;
        EXPECT_NEAR(high, rowOf(0.4), 2.0) << value;
    }
}

TEST_F(LayerBackgroundTest, RenderLeavesItsState)
{
    Layer_Background layer(pictures()("white.jpg"), true);
    ASSERT_TRUE(layer.load(&textures, &controllers));
    // Switched on first, so the check below shows that render() turns it off and does not restore
    // it.
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // A matrix other than the identity, so that a render() ending in glLoadIdentity instead of a
    // matching pop would be noticed.
    glTranslatef(1.0f, 2.0f, 3.0f);
    GLfloat before[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    GLint depthBefore = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);

    layer.render(0.016f);

    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    // A depth mask left off would also stop later glClear calls from clearing the depth buffer.
    EXPECT_EQ(mask, GL_TRUE);
    GLfloat after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after[i], before[i]) << i;
    GLint depthAfter = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    // Equal matrices alone would not reveal an unmatched push of the same matrix.
    EXPECT_EQ(depthAfter, depthBefore);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glPopMatrix();
}

TEST_F(LayerBackgroundTest, MissingPictureDrawsNothingAndStillLoads)
{
    Layer_Background layer(pictures()("no-such-picture.jpg"), true);
    const LogRecorder quiet;  // what this load says is expected: kept out of the output
    EXPECT_TRUE(layer.load(&textures, &controllers));
    EXPECT_EQ(layer.texture(), nullptr);
    glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    const std::vector<uint8_t> below = readPixel(kWidth / 2, kHeight / 2);
    frame(layer, 0.5f);
    EXPECT_EQ(readPixel(kWidth / 2, kHeight / 2), below);
    // The state must be left off on the path without a texture too.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(LayerBackgroundTest, NoMusicControllerFailsTheLoadButLoadsThePicture)
{
    ControllerList empty;
    // The list is not empty: it holds a music controller under another name, which must not be
    // accepted in place of the expected one.
    empty.add(new MusicController("other"));
    Layer_Background layer(pictures()("white.jpg"), true);
    EXPECT_FALSE(layer.load(&textures, &empty));
    // The failed load must not skip the picture.
    EXPECT_NE(layer.texture(), nullptr);
}

TEST_F(LayerBackgroundTest, TwoLayersOfOneFileShareTheTexture)
{
    Layer_Background a(pictures()("white.jpg"), true);
    Layer_Background b(pictures()("white.jpg"), false);
    ASSERT_TRUE(a.load(&textures, &controllers));
    ASSERT_TRUE(b.load(&textures, &controllers));
    EXPECT_EQ(a.texture(), b.texture());
    // Two null textures would also compare equal, so this rules that out.
    EXPECT_NE(a.texture(), nullptr);
}

}  // namespace
