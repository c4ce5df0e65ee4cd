// GLWindow with a real window and context of its own, next to the harness window. Each test
// destroys its GLWindow and makes the harness context current again for the tests that follow.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "platform/gl.h"
#include "platform/gl_window.h"
#include "support/gl_fixture.h"
#include "support/window_queries.h"
#include "support/log_recorder.h"

namespace {

// Creates real windows and compares what GLWindow reports about itself with what the window system
// and OpenGL report: position, drawable size, cursor, viewport, matrices and present timing. The
// gl queries read whichever context is current, so they describe the new window only because
// create leaves its context current. Outcomes that depend on the machine, such as full screen,
// multisampling and vertical sync, are branched on by what the window says it got. The event
// counter is shared by the whole file, so a test that reads it sets it to zero first.
int eventsSeen = 0;
void countingProc(const platform::Event&)
{
    ++eventsSeen;
}

class GLWindowTest : public ::testing::Test {
protected:
    // The result of destroy is ignored because a test may have destroyed its window already or
    // never have made one. The harness context is made current last, since create took that place
    // and later tests would otherwise issue GL calls without their context.
    void TearDown() override
    {
        window.destroy();
        ASSERT_TRUE(platform::makeCurrent(GLTest::window()));
    }

    // Reads x, y, width and height from the current context, so it must be called while the window
    // under test is alive and current.
    static std::array<GLint, 4> viewport()
    {
        std::array<GLint, 4> v{};
        glGetIntegerv(GL_VIEWPORT, v.data());
        return v;
    }

    GLWindow window;
};

TEST_F(GLWindowTest, DestroyOnANeverCreatedWindowReturnsFalse)
{
    EXPECT_FALSE(window.destroy());
    EXPECT_FALSE(window.created());
    EXPECT_EQ(window.windowHandle(), nullptr);
}

TEST_F(GLWindowTest, WindowedCreateIsCentredAndKeepsWhatItWasGiven)
{
    // The third argument is the number of samples wanted and the fourth asks for full screen; the
    // getters below read both back.
    ASSERT_TRUE(window.create(1024, 768, 0, false, countingProc, "KIRO"));
    EXPECT_TRUE(window.created());
    EXPECT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.width(), 1024);
    EXPECT_EQ(window.height(), 768);
    EXPECT_EQ(window.samples(), 0);
    EXPECT_FALSE(window.fullscreen());
    EXPECT_EQ(window.title(), "KIRO");
    EXPECT_EQ(window.windowProc(), &countingProc);

    // The expected position is worked out from the desktop's present size, so the check holds on
    // any screen. The literal numbers for 1920 x 1080, (1920 - 1024) / 2 = 448 and (1080 - 768) /
    // 2 = 156, do not go through centredWindowPosition and so would also catch a mistake inside
    // it.
    const platform::DisplayMode screen = platform::desktopDisplayMode();
    const WindowPosition expected = centredWindowPosition(screen.width, screen.height, 1024, 768);
    SDL_Window* const sdlWindow = windowqueries::sdlWindowOf(window);
    ASSERT_NE(sdlWindow, nullptr);
    const windowqueries::Point position = windowqueries::position(sdlWindow);
    EXPECT_EQ(position.x, expected.x);
    EXPECT_EQ(position.y, expected.y);
    if (screen.width == 1920 && screen.height == 1080) {
        EXPECT_EQ(position.x, 448);
        EXPECT_EQ(position.y, 156);
    }
    EXPECT_FALSE(windowqueries::topmost(sdlWindow));
    EXPECT_TRUE(windowqueries::cursorVisible());

    // Borderless: the drawable is the whole window.
    const windowqueries::Size drawable = windowqueries::drawableSize(sdlWindow);
    EXPECT_EQ(drawable.width, 1024);
    EXPECT_EQ(drawable.height, 768);

    // The procedure handed in is the one the message pump will call.
    eventsSeen = 0;
    window.windowProc()(platform::Event{});
    EXPECT_EQ(eventsSeen, 1);
}

TEST_F(GLWindowTest, CreateLeavesTheBandViewportAndThePerspectiveProjection)
{
    ASSERT_TRUE(window.create(1024, 768, 0, false, countingProc, "KIRO"));
    // Create applies the same band as setViewport(0.9f): 768 rows leave 76.8 below, cut to 76, and
    // 614.4 within, cut to 614.
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 76, 1024, 614}));

    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);

    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    // The near plane is the float 0.1f widened to double, so the expected values start from the
    // same rounded number as a float near plane would.
    const double n = static_cast<double>(0.1f), f = 100.0, aspect = 1024.0 / 768.0;
    // Half of a 45 degree vertical field of view: cot is about 2.4142, and dividing it by the
    // aspect of 4/3 gives about 1.8107 for element 0.
    const double cot = 1.0 / std::tan(22.5 * M_PI / 180.0);
    // OpenGL returns matrices column by column, so the -1 at index 11 is the last row of the third
    // column and the depth offset at index 14 lies in the fourth.
    const double expected[16] = {cot / aspect, 0, 0, 0, 0, cot, 0, 0, 0, 0, (f + n) / (n - f), -1,
                                 0, 0, 2 * f * n / (n - f), 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(projection[i], expected[i], 1e-6) << "element " << i;

    GLfloat modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    // In a 4 x 4 matrix the diagonal elements are 0, 5, 10 and 15, the multiples of 5, so this
    // expects an exact identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(modelview[i], i % 5 == 0 ? 1.0f : 0.0f) << "element " << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLWindowTest, SetViewportSelectsAHorizontalBand)
{
    ASSERT_TRUE(window.create(1024, 768, 0, false, countingProc, "KIRO"));
    struct Case {
        float fraction;
        std::array<GLint, 4> expected;
    };
    // One window runs through all the fractions, which shows that each band is computed from the
    // full height and not from the band before: 0.5f shrinks it to zero rows, and 1.0f then brings
    // back all 768.
    for (const Case& c : {Case{0.9f, {0, 76, 1024, 614}}, Case{0.5f, {0, 384, 1024, 0}},
                          Case{1.0f, {0, 0, 1024, 768}}, Case{0.75f, {0, 192, 1024, 384}}}) {
        window.setViewport(c.fraction);
        EXPECT_EQ(viewport(), c.expected) << "fraction " << c.fraction;
    }
}

TEST_F(GLWindowTest, TheContextDrawsIntoTheWindow)
{
    ASSERT_TRUE(window.create(320, 200, 0, false, countingProc, "KIRO"));
    glViewport(0, 0, 320, 200);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GLubyte pixel[4] = {};
    // Column 319 and row 199 are the last of a 320 x 200 drawable, so a blue pixel there shows
    // that the clear reached the far corner. The array starts at zero, so it is the 255 in blue,
    // not the 0 in red, that proves the read worked.
    glReadPixels(319, 199, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 255);
    GLint depthBits = 0, doubleBuffered = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
    EXPECT_GE(depthBits, 16);
    EXPECT_EQ(doubleBuffered, GL_TRUE);
    // The entry points the render toolkit needs are loaded for this context.
    EXPECT_NE(glGenFramebuffersEXT, nullptr);
    EXPECT_NE(glCreateProgramObjectARB, nullptr);
}

// Whether the display can switch to 1024 x 768 depends on the machine, so both outcomes pass, but
// each has to be consistent: a switch hides the cursor and keeps the window on top, and the
// fallback does neither.
TEST_F(GLWindowTest, FullScreenIsEitherAModeSwitchOrAPlainWindowAtTheOrigin)
{
    ASSERT_TRUE(window.create(1024, 768, 0, true, countingProc, "KIRO"));
    SDL_Window* const sdlWindow = windowqueries::sdlWindowOf(window);
    ASSERT_NE(sdlWindow, nullptr);
    if (window.fullscreen()) {
        EXPECT_FALSE(windowqueries::cursorVisible());
        EXPECT_TRUE(windowqueries::topmost(sdlWindow));
        EXPECT_EQ(platform::desktopDisplayMode().width, 1024);
    } else {
        const windowqueries::Point position = windowqueries::position(sdlWindow);
        EXPECT_EQ(position.x, 0);
        EXPECT_EQ(position.y, 0);
        EXPECT_TRUE(windowqueries::cursorVisible());
        EXPECT_FALSE(windowqueries::topmost(sdlWindow));
    }
    EXPECT_TRUE(window.destroy());
    // Checked after either outcome, because a mode switch hid the cursor and destroy has to bring
    // it back.
    EXPECT_TRUE(windowqueries::cursorVisible());
    EXPECT_FALSE(window.fullscreen());
}

TEST_F(GLWindowTest, AModeNoDisplayOffersLeavesAVisibleCursorAndNoTopmostWindow)
{
    // Create still succeeds when the mode is refused, and the window goes to the origin instead of
    // being centred. For 767 rows the band is 76.7 cut to 76 and 613.6 cut to 613.
    ASSERT_TRUE(window.create(1023, 767, 0, true, countingProc, "KIRO"));
    EXPECT_FALSE(window.fullscreen());
    SDL_Window* const sdlWindow = windowqueries::sdlWindowOf(window);
    ASSERT_NE(sdlWindow, nullptr);
    const windowqueries::Point position = windowqueries::position(sdlWindow);
    EXPECT_EQ(position.x, 0);
    EXPECT_EQ(position.y, 0);
    EXPECT_TRUE(windowqueries::cursorVisible());
    EXPECT_FALSE(windowqueries::topmost(sdlWindow));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 76, 1023, 613}));
}

TEST_F(GLWindowTest, DestroyResetsEverythingAndASecondDestroyReturnsFalse)
{
    ASSERT_TRUE(window.create(640, 480, 0, false, countingProc, "KIRO"));
    EXPECT_TRUE(window.destroy());
    EXPECT_FALSE(window.created());
    EXPECT_EQ(window.windowHandle(), nullptr);
    EXPECT_EQ(window.width(), 0);
    EXPECT_EQ(window.height(), 0);
    EXPECT_EQ(window.windowProc(), nullptr);
    EXPECT_EQ(window.title(), "");
    EXPECT_FALSE(window.destroy());
}

TEST_F(GLWindowTest, CreatingAgainReplacesTheWindow)
{
    ASSERT_TRUE(window.create(640, 480, 0, false, countingProc, "first"));
    // There is no destroy in between, so create has to retire the first window itself. The null
    // procedure shows that nothing of the old settings is carried over.
    ASSERT_TRUE(window.create(800, 600, 0, false, nullptr, "KIRO"));
    EXPECT_EQ(window.width(), 800);
    EXPECT_EQ(window.title(), "KIRO");
    EXPECT_EQ(window.windowProc(), nullptr);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 60, 800, 479}));
    const windowqueries::Size drawable = windowqueries::drawableSize(windowqueries::sdlWindowOf(window));
    EXPECT_EQ(drawable.width, 800);
    EXPECT_EQ(drawable.height, 600);
}

TEST_F(GLWindowTest, RecreatingWithItsOwnTitleKeepsTheTitle)
{
    ASSERT_TRUE(window.create(64, 64, 0, false, countingProc, "KIRO"));
    // The title passed in comes from the window being replaced, and destroy empties that title.
    // Were it cleared while the argument still referred to it, the new window would end up with an
    // empty one.
    ASSERT_TRUE(window.create(64, 64, 0, false, countingProc, window.title()));
    EXPECT_EQ(window.title(), "KIRO");
}

TEST_F(GLWindowTest, AnEmptySizeMakesNoWindow)
{
    // Has to exist before create is called, so that the line logged by the refusal is caught.
    LogRecorder logged;
    EXPECT_FALSE(window.create(0, 768, 0, false, countingProc, "KIRO"));
    EXPECT_NE(logged.text().find("gl_window: "), std::string::npos);
    EXPECT_FALSE(window.created());
    EXPECT_FALSE(window.destroy());
}

TEST_F(GLWindowTest, MultisamplingIsUsedWhenOfferedAndDroppedOtherwise)
{
    ASSERT_TRUE(window.create(256, 256, 4, false, countingProc, "KIRO"));
    // Starting at -1 tells a query that wrote nothing from a real answer of 0.
    GLint sampleBuffers = -1, samples = -1;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    glGetIntegerv(GL_SAMPLES, &samples);
    if (window.samples() > 0) {
        EXPECT_EQ(window.samples(), 4);
        EXPECT_EQ(sampleBuffers, 1);
        // A driver may give more samples than were asked for, so only the lower bound is fixed,
        // while samples() keeps the requested 4.
        EXPECT_GE(samples, 4);
    } else {
        EXPECT_EQ(sampleBuffers, 0);
    }
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 25, 256, 204}));
}

}  // namespace

// Paced presents follow the refresh period through one means, the driver's vertical sync where
// the swap really waits, a sleep to an absolute deadline otherwise; unpaced ones wait for nothing
// the window adds. Only lower bounds on time: a busy machine makes presents later, never sooner.
TEST_F(GLWindowTest, PacedPresentsFollowTheRefreshPeriodByOneMeans)
{
    ASSERT_TRUE(window.create(320, 240, 0, false, countingProc, "KIRO"));
    const platform::WindowHandle handle = window.windowHandle();
    EXPECT_EQ(platform::presentPacing(handle), platform::PresentPacing::Unpaced);
    EXPECT_EQ(platform::presentInterval(handle), 0);

    window.setPresentPacing(true);
    const platform::PresentPacing pacing = platform::presentPacing(handle);
    // Stops the test here because an unpaced window has an interval of 0, which would make the
    // lower time bounds below true for any run.
    ASSERT_NE(pacing, platform::PresentPacing::Unpaced);
    std::printf("window: paced presents here follow %s\n",
                pacing == platform::PresentPacing::DisplaySync ? "the driver's vertical sync" : "kiro's deadlines");
    const int64_t interval = platform::presentInterval(handle);
    const int64_t frequency = platform::counterFrequency();
    // The counter runs at frequency ticks a second, so the bounds are 2 ms and 50 ms, a refresh
    // rate between 500 and 20 Hz.
    EXPECT_GE(interval, frequency / 500);
    EXPECT_LE(interval, frequency / 20);

    // Ten presents of an empty frame: the deadlines lie a period apart from the first present
    // on (a vertical sync may let two frames queue before it waits).
    constexpr int kPresents = 10;
    const int64_t firstCall = platform::counter();
    for (int i = 0; i < kPresents; ++i) {
        glClear(GL_COLOR_BUFFER_BIT);
        platform::swapBuffers(handle);
    }
    // Ten presents span nine periods when the first goes out at once; two more are given up for
    // the frames a vertical sync may queue. At 60 Hz that asks for at least about 150 ms with
    // deadlines and 117 ms with vertical sync.
    const int periods = pacing == platform::PresentPacing::DisplaySync ? kPresents - 3 : kPresents - 1;
    EXPECT_GE(platform::counter() - firstCall, periods * interval);

    if (pacing == platform::PresentPacing::Deadline) {
        // A frame three periods late: the deadlines start again from its present, so the one
        // after it still waits a whole period instead of catching up at once.
        const int64_t lateUntil = platform::counter() + 3 * interval;
        // Spins without presenting, so that the next present misses its deadline by about three
        // periods.
        while (platform::counter() < lateUntil) {
        }
        const int64_t lateCall = platform::counter();
        platform::swapBuffers(handle);
        platform::swapBuffers(handle);
        EXPECT_GE(platform::counter() - lateCall, interval);
    }

    window.setPresentPacing(false);
    EXPECT_EQ(platform::presentPacing(handle), platform::PresentPacing::Unpaced);
    EXPECT_EQ(platform::presentInterval(handle), 0);
}
