// Video capture, window size and start time: the demo's window made from the options in this
// process, the start time with the real demo script, and kiro --capture started as a child
// process, its videos read back with ffmpeg and ffprobe.
//
// Sections: the window of --windowed --size; --start with the real layers; captures.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/capture.h"
#include "app/demo_run.h"
#include "app/demo_script.h"
#include "app/options.h"
#include "controllers/controller.h"
#include "effects/garment_loading.h"
#include "gl/gl_fixture.h"
#include "platform/gl_window.h"
#include "runtime/demo_engine.h"
#include "runtime/music_player.h"
#include "runtime/timer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The window of --windowed --size
// ---------------------------------------------------------------------------------------------

class DemoWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        window.destroy();
        ASSERT_TRUE(platform::makeCurrent(GLTest::window()));
    }
    GLWindow window;
};

TEST_F(DemoWindowTest, WindowedSizeGivesTheBandAndThePerspectiveOfThatSize)
{
    struct Case {
        std::vector<std::string> args;
        std::array<GLint, 4> viewport;
    };
    // The band is 0.9 of the height as a float, which is a hair below 0.9: H x 0.8 for 720 rows
    // comes out just under 576 and truncates to 575, leaving 72 rows below the band and 73 above
    // it, as 768 rows leave 76 and 78.
    const Case cases[] = {
        {{"--windowed", "--size", "1280x720"}, {0, 72, 1280, 575}},
        {{"--windowed"}, {0, 76, 1024, 614}},
        {{"--windowed", "--size=640x480"}, {0, 48, 640, 383}},
        {{"--windowed", "--size", "333x101"}, {0, 10, 333, 80}},
        // A capture never switches the display mode either.
        {{"--capture", "v.mp4", "--size", "800x600"}, {0, 60, 800, 479}},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << error;
        ASSERT_TRUE(createDemoWindow(window, options)) << ::testing::PrintToString(c.args);
        const std::string what = ::testing::PrintToString(c.args);

        std::array<GLint, 4> viewport{};
        glGetIntegerv(GL_VIEWPORT, viewport.data());
        EXPECT_EQ(viewport, c.viewport) << what;

        // gluPerspective(45, width / height, ...): element 0 is cot(22.5 deg) / aspect.
        GLfloat projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        const double cot = 1.0 / std::tan(22.5 * M_PI / 180.0);
        const double aspect = static_cast<double>(c.viewport[2]) / options.height;
        EXPECT_NEAR(projection[5] / projection[0], aspect, 1e-5) << what;
        EXPECT_NEAR(projection[5], cot, 1e-5) << what;

        // A plain window in the middle of the screen: no mode switch, cursor shown, not on top.
        EXPECT_FALSE(window.fullscreen()) << what;
        EXPECT_TRUE(platform::cursorVisible()) << what;
        EXPECT_FALSE(platform::windowTopmost(window.windowHandle())) << what;
        EXPECT_EQ(window.title(), "KIRO");
        const platform::DisplayMode screen = platform::desktopDisplayMode();
        const WindowPosition centre = centredWindowPosition(screen.width, screen.height, options.width, options.height);
        int x = -1, y = -1;
        platform::windowPosition(window.windowHandle(), &x, &y);
        EXPECT_EQ(x, centre.x) << what;
        EXPECT_EQ(y, centre.y) << what;
        int w = 0, h = 0;
        platform::drawableSize(window.windowHandle(), &w, &h);
        EXPECT_EQ(w, options.width) << what;
        EXPECT_EQ(h, options.height) << what;
        window.destroy();
    }
}

// ---------------------------------------------------------------------------------------------
// --start with the real demo script
// ---------------------------------------------------------------------------------------------

// Counts the loading pictures; at the first picture of the main loop notes what is drawn and
// where the music is, and stops.
class StartHost : public DemoHost {
public:
    StartHost(DemoEngine& engine, const MusicPlayer& music) : engine_(engine), music_(music) {}
    bool pollEvent(platform::Event*) override { return false; }
    void present(platform::WindowHandle) override
    {
        if (engine_.state() != DemoEngine::Running) {
            ++loadingPictures;
            return;
        }
        for (size_t i = 0; i < engine_.drawCount(); ++i)
            drawn.push_back(engine_.drawList()[i]->layer);
        frameTime = engine_.frameTime();
        musicTime = music_.time();
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        std::vector<uint8_t> frame(static_cast<size_t>(GLTest::kWidth) * GLTest::kHeight * 4);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, GLTest::kWidth, GLTest::kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        for (size_t i = 0; i + 3 < frame.size(); i += 4)
            litPixels += frame[i] > 24 || frame[i + 1] > 24 || frame[i + 2] > 24;
        engine_.stop();
    }
    void sleep(unsigned) override {}

    int litPixels = 0;
    size_t loadingPictures = 0;
    std::vector<const Layer_Base*> drawn;
    uint32_t frameTime = 0;
    int32_t musicTime = -1;

private:
    DemoEngine& engine_;
    const MusicPlayer& music_;
};

class DemoStartInWindow : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        previous = fs::current_path();
        fs::current_path(KIRO_BINARY_DIR);
    }
    void TearDown() override
    {
        fs::current_path(previous);
        GLTest::TearDown();
    }
    fs::path previous;
};

TEST_F(DemoStartInWindow, StartingAt61SecondsShowsTheBlurredLinesWithTheMusicThere)
{
    DemoEngine engine;
    MusicPlayer music;
    ControllerList controllers;
    StartHost host(engine, music);
    engine.setHost(&host);
    // Offline, as --capture runs: the music's position is the demo clock's.
    FixedStepClock steps(60);
    engine.setClock(&steps);
    music.initOffline(&engine.timer());
    ASSERT_TRUE(music.open("data/olv.mp3"));
    writeDemoScript(engine, controllers, music);
    const Layer_Base* blurlines = engine.findLayer("blurlines");
    ASSERT_NE(blurlines, nullptr);
    GarmentLoading loadingScreen;
    ASSERT_TRUE(engine.load(GLTest::window(), &loadingScreen));
    // The loading screen as usual: one picture per layer.
    EXPECT_EQ(host.loadingPictures, demoLayers().size());

    startDemoAt(engine, music, 61000);
    music.play();
    engine.run(GLTest::window());

    ASSERT_EQ(host.drawn.size(), 1u);
    EXPECT_EQ(host.drawn[0], blurlines);
    // Something of the lines is on screen in that first picture.
    EXPECT_GT(host.litPixels, 0);
    EXPECT_EQ(host.frameTime, 61016u);
    EXPECT_GE(host.musicTime, 61000);
    EXPECT_LT(host.musicTime, 61000 + 17);
    music.close();
}

}  // namespace
