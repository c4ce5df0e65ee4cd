// The HUD's timeline strip and music-value slider on the kiro program itself, driven with the
// mouse through xdotool on a private X server of the test's own (no window of a test running in
// parallel can take the clicks). A click on the strip moves the demo and the music to the time
// under it, a drag follows the mouse, a Shift drag sets the loop region that L loops; the slider
// held puts its value into "musicman", which moves the "zorivuvad" overlay (it rises with the
// music), and let go gives the music its value back. The test waits for the program's lines,
// files and window contents, never for a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/hud_strip.h"
#include "support/child_process.h"
#include "support/jump_lines.h"
#include "support/program.h"
#include "support/program_pictures.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = kKiroWidth;
constexpr int kH = kKiroHeight;
constexpr double kLimitSeconds = kProgramLimitSeconds;
// The demo's timeline: two tracks from 0 to 120000 ms.
constexpr uint32_t kFirstMs = 0;
constexpr uint32_t kLastMs = 120000;
constexpr size_t kTracks = 2;
// One frame at the display's 60 Hz.
constexpr int kFrameMs = 17;

// The mean window row of the overlay's cyan logo in a screenshot, in columns right of the
// HUD's window; -1 when too little of it is in the picture.
double logoRow(const Picture& p)
{
    if (p.empty())
        return -1.0;
    double rows = 0.0;
    size_t count = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 560; x < 800; ++x) {
            const uint8_t* c = &p[(static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(x)) * 3];
            if (c[0] > 200 && c[1] > 170 && c[2] < 150) {
                rows += y;
                ++count;
            }
        }
    return count > 300 ? rows / static_cast<double>(count) : -1.0;
}

// A kiro in a window on a private display, with the HUD shown (F1) and its strip on screen.
class StripProgram : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& args, const char* audioDriver)
    {
        ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
        ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
        std::vector<std::string> env = display.environment();
        env.push_back(std::string("SDL_AUDIODRIVER=") + audioDriver);
        env.push_back("SDL_DISKAUDIOFILE=" + (run.path() / "audio.raw").string());
        kiro = std::make_unique<ChildProcess>(kKiro, run.path(), args, env);
        window = display.findWindow("^KIRO$", kLimitSeconds);
        ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro->err();
        ASSERT_TRUE(display.key(window, "F1"));
        // The strip's music row holds the whole music's values: lit once the HUD is up.
        ASSERT_TRUE(waitForScreen([&](const Picture& p) { return litIn(p, layout.musicTop, layout.bottom) > 2000; }))
            << "the strip did not come up\n" << kiro->err();
    }

    // Runs xdotool with the pointer commands after moving it over the window; true when it ran.
    bool mouse(const std::vector<std::string>& commands)
    {
        std::vector<std::string> args = {"windowfocus", "--sync", window};
        args.insert(args.end(), commands.begin(), commands.end());
        ChildProcess xdotool("xdotool", {}, args, display.environment());
        return xdotool.wait(60) == 0;
    }
    std::vector<std::string> moveTo(float x, float y) const
    {
        return {"mousemove", "--window", window, std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y))};
    }
    std::vector<std::string> moveTo(uint32_t ms) const { return moveTo(static_cast<float>(columnOf(ms)), stripRow()); }
    // The window column whose time is nearest ms, and the time the strip finds under it.
    static int columnOf(uint32_t ms)
    {
        return static_cast<int>(std::lround(hudStripXAt(layout, ms, kFirstMs, kLastMs)));
    }
    static uint32_t timeUnder(int column)
    {
        return hudStripTimeAt(layout, static_cast<float>(column), kFirstMs, kLastMs);
    }
    // How far apart two demo times are, in ms.
    static int apart(uint32_t a, uint32_t b) { return std::abs(static_cast<int>(a) - static_cast<int>(b)); }
    static float stripRow() { return layout.rowsTop + layout.rowHeight * 0.5f; }

    // Waits until the program has said at least `count` jump lines; false at the limit or when
    // it ended.
    bool waitForJumps(size_t count)
    {
        waitUntil([&] { return jumpsIn(kiro->err()).size() >= count || !kiro->running(); }, kLimitSeconds);
        jumps = jumpsIn(kiro->err());
        return jumps.size() >= count;
    }

    // Waits until what the window shows passes the check.
    template <typename Check>
    bool waitForScreen(Check check)
    {
        const auto shows = [&] {
            const Picture p = shownIn(display, window);
            return !p.empty() && check(p);
        };
        return waitUntil([&] { return shows() || !kiro->running(); }, kLimitSeconds) && kiro->running() && shows();
    }

    // Lit pixels in window rows [top, bottom), all columns.
    static size_t litIn(const Picture& p, float top, float bottom)
    {
        size_t lit = 0;
        for (int y = static_cast<int>(top); y < static_cast<int>(bottom); ++y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* c = &p[(static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(x)) * 3];
                lit += (c[0] | c[1] | c[2]) > 40 ? 1 : 0;
            }
        return lit;
    }

    // Whether the loop region's edge colour (a light amber) is in window column x (or the one
    // beside it) halfway down the first track row.
    static bool regionEdgeAt(const Picture& p, int x)
    {
        const int y = static_cast<int>(stripRow());
        for (int column = x - 1; column <= x + 1; ++column) {
            const uint8_t* c = &p[(static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(column)) * 3];
            if (c[2] > 180 && c[1] > 140 && c[0] < 120)
                return true;
        }
        return false;
    }

    // How much of the meter beside the slider is filled, in its middle row, 0 to 1.
    static float meterShows(const Picture& p)
    {
        const int y = static_cast<int>(layout.sliderY + layout.sliderHeight * 0.5f);
        int filled = 0;
        for (int x = static_cast<int>(layout.meterX); x < static_cast<int>(layout.meterX + layout.meterWidth); ++x) {
            const uint8_t* c = &p[(static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(x)) * 3];
            filled += c[0] > 150 ? 1 : 0;
        }
        return static_cast<float>(filled) / layout.meterWidth;
    }

    static inline const HudStripLayout layout = hudStripLayout(kW, kH, kTracks);
    ScratchDirectory run{"kiro-strip", ScratchDirectory::BuildData};
    PrivateDisplay display;
    std::unique_ptr<ChildProcess> kiro;
    std::string window;
    std::vector<Jump> jumps;
};

TEST_F(StripProgram, AClickOrADragSeeksToTheTimeUnderTheMouseWithTheMusicInStep)
{
    start({"--windowed"}, "disk");
    // A click: one jump, to the time under the column, the music's audio path with it.
    const int clicked = columnOf(50000);
    std::vector<std::string> click = moveTo(50000);
    click.insert(click.end(), {"click", "1"});
    ASSERT_TRUE(mouse(click));
    ASSERT_TRUE(waitForJumps(1)) << kiro->err();
    EXPECT_LE(apart(jumps[0].to, timeUnder(clicked)), kFrameMs);

    // A drag from 70 s to 90 s: each move seeks to the time under the mouse, the button held.
    std::vector<std::string> press = moveTo(70000);
    press.insert(press.end(), {"mousedown", "1"});
    ASSERT_TRUE(mouse(press));
    size_t seen = 2;
    ASSERT_TRUE(waitForJumps(seen)) << kiro->err();
    EXPECT_LE(apart(jumps.back().to, timeUnder(columnOf(70000))), kFrameMs);
    for (uint32_t ms : {80000u, 90000u}) {
        ASSERT_TRUE(mouse(moveTo(ms)));
        ASSERT_TRUE(waitForJumps(++seen)) << kiro->err();
        EXPECT_LE(apart(jumps.back().to, timeUnder(columnOf(ms))), kFrameMs);
    }
    ASSERT_TRUE(mouse({"mouseup", "1"}));
    // Let go, the mouse moves on the strip without seeking: the next click is the next jump.
    click = moveTo(30000);
    click.insert(click.end(), {"click", "1"});
    ASSERT_TRUE(mouse(click));
    ASSERT_TRUE(waitForJumps(++seen)) << kiro->err();
    EXPECT_LE(apart(jumps.back().to, timeUnder(columnOf(30000))), kFrameMs);

    EXPECT_TRUE(display.key(window, "Escape"));
    EXPECT_EQ(kiro->wait(kLimitSeconds), 0) << kiro->err();
    jumps = jumpsIn(kiro->err());
    for (const Jump& jump : jumps) {
        EXPECT_LE(apart(jump.at, jump.music), 20) << "moved to " << jump.to << ": at " << jump.at << ", music at "
                                                      << jump.music;
        EXPECT_GE(jump.at, jump.to);
    }
}

TEST_F(StripProgram, AShiftDragSetsTheLoopRegionThatLLoops)
{
    start({"--windowed"}, "dummy");
    // A region of about 1.5 s well after the demo's start; L goes there and loops it.
    const uint32_t from = timeUnder(columnOf(64000));
    std::vector<std::string> press = {"keydown", "shift"};
    const std::vector<std::string> start = moveTo(64000);
    press.insert(press.end(), start.begin(), start.end());
    press.insert(press.end(), {"mousedown", "1"});
    ASSERT_TRUE(mouse(press));
    // The strip draws the region being dragged: its edge where the drag began, then where it is.
    ASSERT_TRUE(waitForScreen([&](const Picture& p) { return regionEdgeAt(p, columnOf(64000)); }))
        << "no region began under the mouse\n" << kiro->err();
    ASSERT_TRUE(mouse(moveTo(65500)));
    ASSERT_TRUE(waitForScreen([&](const Picture& p) { return regionEdgeAt(p, columnOf(65500)); }))
        << "the region did not follow the mouse\n" << kiro->err();
    ASSERT_TRUE(mouse({"mouseup", "1", "keyup", "shift"}));
    EXPECT_TRUE(jumpsIn(kiro->err()).empty()) << "a Shift drag seeked\n" << kiro->err();

    ASSERT_TRUE(display.key(window, "l"));
    ASSERT_TRUE(waitForJumps(1)) << kiro->err();
    EXPECT_EQ(jumps[0].to, from) << "L did not go to the region's start";
    ASSERT_TRUE(waitForJumps(3)) << "the region did not loop\n" << kiro->err();
    for (const Jump& jump : jumps)
        EXPECT_EQ(jump.to, from);

    // L again: the loop is off, and the demo plays on past the region's end.
    ASSERT_TRUE(display.key(window, "l"));
    const size_t loops = jumpsIn(kiro->err()).size();
    EXPECT_TRUE(display.key(window, "Escape"));
    EXPECT_EQ(kiro->wait(kLimitSeconds), 0) << kiro->err();
    EXPECT_LE(jumpsIn(kiro->err()).size(), loops + 1) << "the loop went on after L";
}

// --music-value in a fixed-step run: the overlay's logo where 0 and 1 put it, in the pictures.
TEST(MusicValueProgram, TheOptionHoldsTheValueTheLayersDrawWith)
{
    double rows[2] = {};
    for (int value : {0, 1}) {
        ScratchDirectory run("kiro-music-value", ScratchDirectory::BuildData);
        ChildProcess kiro(kKiro, run.path(),
                          // A quick pass over the first 600 ms of every slot, the overlay's among them.
                          {"--windowed", "--offline", "10", "--slice", "600", "--screenshot-at", "25500",
                           "--music-value", std::to_string(value)},
                          environmentWith({"SDL_AUDIODRIVER=dummy"}));
        ASSERT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
        rows[value] = logoRow(readTgaPixels(run.path() / "screenshot_0.tga"));
        ASSERT_GT(rows[value], 0.0) << "no logo in the shot at --music-value " << value;
    }
    EXPECT_GT(rows[0] - rows[1], 150.0) << "at 0 and 1 the overlay is at rows " << rows[0] << " and " << rows[1];
}

// The "zorivuvad" overlay rises with the music value over the pig: the slider held at 0 puts its
// logo at the lowest it goes, held at 1 at the highest; let go, the music moves it again.
TEST_F(StripProgram, TheSliderHeldSetsTheMusicValueALayerDrawsWithAndLetGoGivesTheMusicBack)
{
    start({"--windowed", "--start", "27000"}, "dummy");
    // The overlay's slot looped, however long the steps below take on a busy machine.
    ASSERT_TRUE(display.key(window, "l"));
    const float sliderRow = layout.sliderY + layout.sliderHeight * 0.5f;
    const auto shot = [&](int number) {
        const fs::path file = run.path() / ("screenshot_" + std::to_string(number) + ".tga");
        EXPECT_TRUE(display.key(window, "F11"));
        EXPECT_TRUE(waitForFile(file, *kiro, kLimitSeconds)) << kiro->err();
        return readTgaPixels(file);
    };

    // Pressed at the slider's left end: the meter empties, and every picture after it is drawn
    // with 0 (F11 acts with the slider held).
    std::vector<std::string> press = moveTo(layout.sliderX + 1.0f, sliderRow);
    press.insert(press.end(), {"mousedown", "1"});
    ASSERT_TRUE(mouse(press));
    ASSERT_TRUE(waitForScreen([&](const Picture& p) { return meterShows(p) < 0.01f; })) << kiro->err();
    const Picture low = shot(0);
    // Moved to its right end, still held: 1.
    ASSERT_TRUE(mouse(moveTo(layout.sliderX + layout.sliderWidth - 1.0f, sliderRow)));
    ASSERT_TRUE(waitForScreen([&](const Picture& p) { return meterShows(p) > 0.99f; })) << kiro->err();
    const Picture high = shot(1);
    // Let go: the meter shows the music's value again, neither end of the slider.
    ASSERT_TRUE(mouse({"mouseup", "1"}));
    ASSERT_TRUE(waitForScreen([&](const Picture& p) {
        const float shown = meterShows(p);
        return shown > 0.01f && shown < 0.9f;
    })) << "the music's value did not come back\n" << kiro->err();
    const Picture released = shot(2);

    const double lowRow = logoRow(low), highRow = logoRow(high), releasedRow = logoRow(released);
    ASSERT_GT(lowRow, 0.0) << "no logo in the shot held at 0";
    ASSERT_GT(highRow, 0.0) << "no logo in the shot held at 1";
    ASSERT_GT(releasedRow, 0.0) << "no logo in the shot after letting go";
    // The level moves the picture by half the screen's height from 0 to 1 (0.5 at depth 1.2).
    EXPECT_GT(lowRow - highRow, 150.0) << "held at 0 and 1, the overlay is at rows " << lowRow << " and " << highRow;
    EXPECT_GT(releasedRow - highRow, 60.0) << "let go, the overlay stayed where 1 put it";
    std::printf("the overlay's logo at row %.0f held at 0, %.0f held at 1, %.0f let go\n", lowRow, highRow,
                releasedRow);
    EXPECT_TRUE(display.key(window, "Escape"));
    EXPECT_EQ(kiro->wait(kLimitSeconds), 0) << kiro->err();
}

}  // namespace
