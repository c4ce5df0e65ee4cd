// Live reload on the kiro program itself: played in real time in a window on an X server of the
// test's own, from a data directory of the test's (a copy of the built data), kiro takes in the
// pig's fragment shader when it is saved over and the window shows the pig in the new colour,
// also after the data directory has been swapped for a copy while it played. It starts inside the longest stretch of the pig (25 to 41.5 s). The
// test waits for a screenshot file, window contents and lines on stderr, never for a fixed time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program.h"
#include "support/program_pictures.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// How many pixels of a picture are lit, and how many of them are the new shader's green.
struct Counts {
    size_t lit = 0;
    size_t green = 0;
};

Counts countPicture(const Picture& p)
{
    Counts counts;
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        const unsigned b = p[i], g = p[i + 1], r = p[i + 2];
        counts.lit += (r | g | b) > 16 ? 1 : 0;
        counts.green += g > 200 && r < 60 && b < 60 ? 1 : 0;
    }
    return counts;
}

// Saves a pig fragment shader that draws plain green the way editors do (a new file renamed over
// the old one) and waits for kiro to say it reloaded it and for the window to show the green pig.
void saveGreenPigShaderAndSeeIt(const fs::path& dir, ChildProcess& kiro, PrivateDisplay& display,
                                const std::string& window)
{
    {
        std::ofstream(dir / "data" / "pig.fp.new") << "void main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n";
    }
    fs::rename(dir / "data" / "pig.fp.new", dir / "data" / "pig.fp");
    EXPECT_TRUE(kiro.waitForError("live_reload: shader reloaded (data/pig.fp)", kProgramLimitSeconds)) << kiro.err();
    Counts after;
    waitUntil([&] { return (after = countPicture(shownIn(display, window))).green > 2000 || !kiro.running(); },
              kProgramLimitSeconds);
    EXPECT_GT(after.green, 2000u) << "the pig never showed the new shader";
}

TEST(LiveReloadProgram, AShaderSavedOverWhilePlayingChangesTheWindow)
{
    ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
    const ScratchDirectory run("kiro-live-program");
    const fs::path& dir = run.path();
    fs::create_directories(dir / "data");
    // A copy of the data: links out of the data directory are not followed.
    fs::copy(KIRO_DATA_DIR, dir / "data", fs::copy_options::recursive);
    std::vector<std::string> env = display.environment();
    env.push_back("SDL_AUDIODRIVER=dummy");

    ChildProcess kiro(kKiro, dir, {"--windowed", "--start", "26000", "--screenshot-at", "26000"}, env);
    const std::string window = display.findWindow("^KIRO$", kProgramLimitSeconds);
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();

    // The first frame is saved as screenshot_0.tga: the main loop, and with it the live reload,
    // runs (the loading screen lights the window too, before anything is watched). Then the pig
    // is on screen in its own colours.
    ASSERT_TRUE(waitForFile(dir / "screenshot_0.tga", kiro, kProgramLimitSeconds)) << kiro.err();
    const size_t pigLit = static_cast<size_t>(kKiroWidth) * kKiroHeight / 50;
    Counts before;
    waitUntil([&] { return (before = countPicture(shownIn(display, window))).lit > pigLit || !kiro.running(); },
              kProgramLimitSeconds);
    ASSERT_TRUE(kiro.running()) << kiro.err();
    ASSERT_GT(before.lit, pigLit) << "the pig never came on screen";
    EXPECT_LT(before.green, 100u) << "the pig already shows the new colour";

    saveGreenPigShaderAndSeeIt(dir, kiro, display, window);

    EXPECT_TRUE(display.key(window, "Escape"));
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.err().find("shader:"), std::string::npos) << kiro.err();
}

// The data directory moved aside and a copy moved to its name while kiro plays: the copy is
// taken in whole (one line) and watched from then on, and the one moved aside is not.
TEST(LiveReloadProgram, ADataDirectorySwappedForACopyIsWatchedFromThenOn)
{
    ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
    const ScratchDirectory run("kiro-live-swap");
    const fs::path& dir = run.path();
    fs::copy(KIRO_DATA_DIR, dir / "data", fs::copy_options::recursive);
    std::vector<std::string> env = display.environment();
    env.push_back("SDL_AUDIODRIVER=dummy");

    ChildProcess kiro(kKiro, dir, {"--windowed", "--start", "26000", "--screenshot-at", "26000"}, env);
    const std::string window = display.findWindow("^KIRO$", kProgramLimitSeconds);
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
    ASSERT_TRUE(waitForFile(dir / "screenshot_0.tga", kiro, kProgramLimitSeconds)) << kiro.err();

    // The copy is made beside and moved to the name, so that it is whole when it arrives there
    // however slowly the machine copies (one made in place is taken in once it has settled).
    fs::copy(dir / "data", dir / "data.copy", fs::copy_options::recursive);
    fs::rename(dir / "data", dir / "data.old");
    fs::rename(dir / "data.copy", dir / "data");
    ASSERT_TRUE(kiro.waitForError("live_reload: everything reloaded", kProgramLimitSeconds)) << kiro.err();

    std::ofstream(dir / "data.old" / "pig.fp", std::ios::trunc) << "this is not GLSL\n";
    saveGreenPigShaderAndSeeIt(dir, kiro, display, window);

    EXPECT_TRUE(display.key(window, "Escape"));
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.err().find("shader:"), std::string::npos) << "the directory moved aside is still watched\n"
                                                             << kiro.err();
}

}  // namespace
