// The loading screen drawn into the real window: where the picture lands for a given progress,
// and the GL state it leaves behind, alone and inside the engine's loading phase.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/garment_loading.h"
#include "engine/demo_engine.h"
#include "render/texture.h"
#include "support/gl_fixture.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// A 256 x 256 JPEG: the left half red above green, the right half blue. The top/bottom split
// shows whether the picture's first row lands at the top of the screen.
fs::path makePicture()
{
    static const ScratchDirectory holder("kiro-loading");
    static const fs::path path = [] {
        const fs::path dir = holder.path();
        const fs::path file = dir / "zorivuvad.jpg";
        const std::string script =
            "from PIL import Image\n"
            "im = Image.new('RGB', (256, 256), (0, 0, 255))\n"
            "im.paste((255, 0, 0), (0, 0, 128, 128))\n"
            "im.paste((0, 255, 0), (0, 128, 128, 256))\n"
            "im.save('" + file.string() + "', quality=95)\n";
        const std::string command = "/usr/bin/python3 -c \"" + script + "\"";
        EXPECT_EQ(std::system(command.c_str()), 0) << "python3 with PIL could not write " << file;
        return file;
    }();
    return path;
}

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(int x, int y)
{
    uint8_t p[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return {p[0], p[1], p[2]};
}

// Points are sampled inside blocks of one colour, where the JPEG codec and the linear filter
// stay well within the margin.
void expectColour(int x, int y, Rgb want)
{
    const Rgb got = pixelAt(x, y);
    EXPECT_NEAR(got.r, want.r, 24) << "at (" << x << ", " << y << ")";
    EXPECT_NEAR(got.g, want.g, 24) << "at (" << x << ", " << y << ")";
    EXPECT_NEAR(got.b, want.b, 24) << "at (" << x << ", " << y << ")";
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

// Clears and draws one picture the way the engine does before each layer.
void drawFrame(GarmentLoading& screen, float progress)
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    screen.draw(progress);
}

class LoadingScreenTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        picture = makePicture();
        ASSERT_TRUE(fs::exists(picture));
    }

    fs::path picture;
    GL_TextureContainer textures;
};

TEST_F(LoadingScreenTest, HalfProgressShowsTheLeftHalfOfThePictureOnTheRightHalf)
{
    GarmentLoading screen(picture.string());
    ASSERT_TRUE(screen.load(&textures, nullptr));
    ASSERT_NE(screen.picture(), nullptr);
    drawFrame(screen, 0.5f);

    // The left half of the screen is the uncovered strip.
    expectColour(100, 600, kBlack);
    expectColour(400, 100, kBlack);
    // The picture's left half on the screen's right half: red at the top, green at the bottom
    // (rows are counted from the bottom by glReadPixels).
    expectColour(600, 600, kRed);
    expectColour(900, 700, kRed);
    expectColour(600, 100, kGreen);
    expectColour(900, 50, kGreen);
    // No blue (the picture's right half) anywhere on screen.
    for (int x : {540, 700, 1000})
        for (int y : {50, 380, 700})
            EXPECT_LT(pixelAt(x, y).b, 40) << "at (" << x << ", " << y << ")";
}

TEST_F(LoadingScreenTest, FullProgressShowsBlack)
{
    GarmentLoading screen(picture.string());
    ASSERT_TRUE(screen.load(&textures, nullptr));
    drawFrame(screen, 1.0f);
    const std::vector<uint8_t> frame = readPixels(0, 0, kWidth, kHeight);
    size_t lit = 0;
    for (size_t i = 0; i < frame.size(); i += 4)
        lit += (frame[i] | frame[i + 1] | frame[i + 2]) != 0;
    EXPECT_EQ(lit, 0u);
}

TEST_F(LoadingScreenTest, OneNinthUncoversOneNinthOfTheWidth)
{
    GarmentLoading screen(picture.string());
    ASSERT_TRUE(screen.load(&textures, nullptr));
    drawFrame(screen, 1.0f / 9.0f);
    const int edge = kWidth / 9;  // 113.8 px
    expectColour(edge - 10, 600, kBlack);
    expectColour(edge + 10, 600, kRed);
    // The picture's right half starts half a screen further on.
    expectColour(edge + kWidth / 2 + 20, 600, kBlue);
    expectColour(edge + kWidth / 2 + 20, 100, kBlue);
}

TEST_F(LoadingScreenTest, DrawLeavesTheDocumentedState)
{
    GarmentLoading screen(picture.string());
    ASSERT_TRUE(screen.load(&textures, nullptr));

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 1024.0 / 768.0, 1.0, 100.0);
    GLfloat before[16];
    glGetFloatv(GL_PROJECTION_MATRIX, before);
    GLint depthBefore = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depthBefore);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.2f, 0.3f, 0.4f);

    drawFrame(screen, 0.25f);

    GLfloat after[16];
    glGetFloatv(GL_PROJECTION_MATRIX, after);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(after[i], before[i]) << "projection element " << i;
    GLint depthAfter = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depthAfter);
    EXPECT_EQ(depthAfter, depthBefore);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
    EXPECT_FLOAT_EQ(colour[1], 1.0f);
    EXPECT_FLOAT_EQ(colour[2], 1.0f);
}

TEST_F(LoadingScreenTest, AMissingPictureLoadsAndDrawsNothing)
{
    GarmentLoading screen((picture.parent_path() / "no-such-picture.jpg").string());
    EXPECT_TRUE(screen.load(&textures, nullptr));
    EXPECT_EQ(screen.picture(), nullptr);
    drawFrame(screen, 0.5f);
    expectColour(700, 400, kBlack);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_TRUE);
}

// A layer that only counts its loads; what matters here is the picture before each one.
struct QuietLayer : Layer_Base {
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void render(float) override {}
    void unload() override {}
};

// Reads the back buffer at two points when the engine presents a loading picture.
struct CapturingHost : DemoHost {
    bool pollEvent(platform::Event*) override { return false; }
    void present(platform::WindowHandle) override
    {
        left.push_back(pixelAt(200, 400));
        right.push_back(pixelAt(800, 600));
    }
    void sleep(unsigned) override {}
    std::vector<Rgb> left, right;
};

TEST_F(LoadingScreenTest, TheEngineShowsTheScreenSlidingRightLayerByLayer)
{
    GarmentLoading screen(picture.string());
    QuietLayer first, second;
    CapturingHost host;
    DemoEngine engine;
    engine.setHost(&host);
    engine.setControllers(nullptr);
    engine.addLayer(&first, "first");
    engine.addLayer(&second, "second");
    // Leftovers from an earlier draw must not show through: the engine clears each picture.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    ASSERT_TRUE(engine.load(GLTest::window(), &screen));
    ASSERT_EQ(host.left.size(), 2u);
    // 1/2: the left half is black, the right half shows the picture's red top-left quarter.
    EXPECT_NEAR(host.left[0].r + host.left[0].g + host.left[0].b, 0, 24);
    EXPECT_NEAR(host.right[0].r, 255, 24);
    EXPECT_NEAR(host.right[0].b, 0, 24);
    // 2/2: all black.
    EXPECT_NEAR(host.left[1].r + host.left[1].g + host.left[1].b, 0, 24);
    EXPECT_NEAR(host.right[1].r + host.right[1].g + host.right[1].b, 0, 24);
    engine.stop();
    EXPECT_EQ(engine.textures(), nullptr);
}

}  // namespace
