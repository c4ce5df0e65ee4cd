// The HUD on the kiro program itself: without --hud it is never in a screenshot, not even while
// F1 shows it on screen (running, and over a paused picture, where F1 also takes it away
// again); with --hud it is in the shots from the first frame on.
//
// The HUD's window opens in the top left corner, over the rows above the picture, which the
// engine clears to black: whatever is lit there is the HUD. The runs with keys are on an X
// server of the test's own (PrivateDisplay), which sends the keys and reads the window. The test waits for files, window contents and process states, never for a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/child_process.h"
#include "support/program.h"
#include "support/program_pictures.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// Lit pixels where the HUD's window opens, above the picture's band (window rows 8 to 70).
size_t litInTheHudCorner(const Picture& p)
{
    if (p.size() != static_cast<size_t>(kKiroWidth) * kKiroHeight * 3)
        return 0;
    size_t lit = 0;
    for (int y = 8; y < 70; ++y)
        for (int x = 8; x < 500; ++x) {
            const uint8_t* c = &p[(static_cast<size_t>(kKiroHeight - 1 - y) * kKiroWidth + static_cast<size_t>(x)) * 3];
            lit += (c[0] | c[1] | c[2]) > 16 ? 1 : 0;
        }
    return lit;
}
// Far more than any stray pixel, far fewer than the HUD's title bar alone.
constexpr size_t kHudLit = 2000;

class HudProgram : public ::testing::Test {
protected:
    ScratchDirectory run{"kiro-hud", ScratchDirectory::BuildData};
    const fs::path& dir = run.path();
};

TEST_F(HudProgram, AScreenshotHoldsTheHudOnlyWithDashDashHud)
{
    struct Case {
        bool hud;
        const char* what;
    };
    for (const Case c : {Case{false, "without --hud"}, Case{true, "with --hud"}}) {
        const fs::path runDir = dir / (c.hud ? "hud" : "plain");
        fs::create_directories(runDir);
        fs::create_directory_symlink(KIRO_DATA_DIR, runDir / "data");
        std::vector<std::string> args = {"--windowed", "--offline", "10", "--start", "118000", "--screenshot-at",
                                         "118500"};
        if (c.hud)
            args.push_back("--hud");
        ChildProcess kiro(kKiro, runDir, args, environmentWith({"SDL_AUDIODRIVER=dummy"}));
        ASSERT_EQ(kiro.wait(kProgramLimitSeconds), 0) << c.what << "\n" << kiro.err();
        const Picture shot = readTgaPixels(runDir / "screenshot_0.tga");
        ASSERT_FALSE(shot.empty()) << c.what << ": no whole screenshot_0.tga";
        if (c.hud)
            EXPECT_GT(litInTheHudCorner(shot), kHudLit) << "the HUD is not in the shot " << c.what;
        else
            EXPECT_EQ(litInTheHudCorner(shot), 0u) << "something is drawn above the picture " << c.what;
    }
}

TEST_F(HudProgram, F1ShowsItOnScreenRunningAndPausedButNeverInAnF11Shot)
{
    ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
    std::vector<std::string> env = display.environment();
    env.push_back("SDL_AUDIODRIVER=dummy");
    ChildProcess kiro(kKiro, dir, {"--windowed"}, env);
    const std::string window = display.findWindow("^KIRO$", kProgramLimitSeconds);
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
    auto key = [&](const std::string& name) { return display.key(window, name); };
    // Waits until the window shows the HUD (or does not); false at the limit or when kiro ended.
    auto waitForScreen = [&](bool hudShown) {
        const auto shows = [&] { return (litInTheHudCorner(shownIn(display, window)) > kHudLit) == hudShown; };
        return waitUntil([&] { return shows() || !kiro.running(); }, kProgramLimitSeconds) && kiro.running() && shows();
    };
    auto shotHasNoHud = [&](int number, const std::string& what) {
        const fs::path file = dir / ("screenshot_" + std::to_string(number) + ".tga");
        ASSERT_TRUE(waitForFile(file, kiro, kProgramLimitSeconds)) << what << "\n" << kiro.err();
        const Picture shot = readTgaPixels(file);
        ASSERT_FALSE(shot.empty()) << what << ": not a whole screenshot";
        EXPECT_EQ(litInTheHudCorner(shot), 0u) << "the HUD is in the shot " << what;
    };

    ASSERT_TRUE(waitForScreen(false)) << kiro.err();
    EXPECT_TRUE(key("F1"));
    ASSERT_TRUE(waitForScreen(true)) << "F1 did not show the HUD\n" << kiro.err();
    EXPECT_TRUE(key("F11"));
    shotHasNoHud(0, "while running");

    // Paused, the held picture carries the HUD on screen and leaves it out of the file.
    EXPECT_TRUE(key("space"));
    EXPECT_TRUE(key("F11"));
    shotHasNoHud(1, "while paused");
    EXPECT_TRUE(waitForScreen(true)) << "the HUD left the paused picture\n" << kiro.err();
    EXPECT_TRUE(key("F1"));
    EXPECT_TRUE(waitForScreen(false)) << "F1 did not hide the HUD over the paused picture\n" << kiro.err();

    EXPECT_TRUE(key("space"));
    EXPECT_TRUE(key("Escape"));
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.err().find("hud:"), std::string::npos) << kiro.err();
}

}  // namespace
