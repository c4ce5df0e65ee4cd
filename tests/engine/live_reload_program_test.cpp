// Live reload on the kiro program itself: played in real time in a window on an X server of the
// test's own, from a data directory of the test's (a copy of the built data), kiro takes in the
// pig's fragment shader when it is saved over and the window shows the pig in the new colour,
// also after the data directory has been swapped for a copy while it played. It starts inside the longest stretch of the pig (25 to 41.5 s). The
// test waits for a screenshot file, window contents and lines on stderr, never for a fixed time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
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

// kiro in a window of a private display, silent (the dummy audio driver), started in a scratch
// directory with the given arguments. start() returns once the main loop runs, and with it the
// live reload: the window is up and the first frame is saved as screenshot_0.tga (the loading
// screen lights the window too, before anything is watched).
class LiveReloadProgram : public ::testing::Test {
protected:
    enum class Data { Copy, BuildData };

    void start(const char* scratchName, Data data, const std::vector<std::string>& args)
    {
        ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
        ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
        run_ = std::make_unique<ScratchDirectory>(
            scratchName, data == Data::BuildData ? ScratchDirectory::BuildData : ScratchDirectory::Empty);
        // A copy of the data: links out of the data directory are not followed.
        if (data == Data::Copy)
            fs::copy(KIRO_DATA_DIR, dir() / "data", fs::copy_options::recursive);
        kiro_ = std::make_unique<ChildProcess>(kKiro, dir(), args, display.environment({"SDL_AUDIODRIVER=dummy"}));
        window = display.findWindow("^KIRO$", kProgramLimitSeconds);
        ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro().err();
        ASSERT_TRUE(waitForFile(dir() / "screenshot_0.tga", kiro(), kProgramLimitSeconds)) << kiro().err();
    }

    const fs::path& dir() const { return run_->path(); }
    ChildProcess& kiro() { return *kiro_; }

    PrivateDisplay display;
    std::string window;

private:
    std::unique_ptr<ScratchDirectory> run_;
    std::unique_ptr<ChildProcess> kiro_;
};

TEST_F(LiveReloadProgram, AShaderSavedOverWhilePlayingChangesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(
        start("kiro-live-program", Data::Copy, {"--windowed", "--start", "26000", "--screenshot-at", "26000"}));
    ChildProcess& kiro = this->kiro();
    const fs::path& dir = this->dir();
    // Then the pig is on screen in its own colours.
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
TEST_F(LiveReloadProgram, ADataDirectorySwappedForACopyIsWatchedFromThenOn)
{
    ASSERT_NO_FATAL_FAILURE(
        start("kiro-live-swap", Data::Copy, {"--windowed", "--start", "26000", "--screenshot-at", "26000"}));
    ChildProcess& kiro = this->kiro();
    const fs::path& dir = this->dir();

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

// F5 reloads everything in a run without live reload as well: the fixed-step frames of
// --offline, where nothing watches the data directory.
TEST_F(LiveReloadProgram, F5ReloadsEverythingInARunThatWatchesNothing)
{
    // 240 frames a demo second: minutes of frames, far more than the test needs.
    ASSERT_NO_FATAL_FAILURE(
        start("kiro-live-f5", Data::BuildData, {"--windowed", "--offline", "240", "--screenshot-at", "0"}));
    ChildProcess& kiro = this->kiro();
    EXPECT_TRUE(display.key(window, "F5"));
    EXPECT_TRUE(kiro.waitForError("live_reload: everything reloaded, ", kProgramLimitSeconds)) << kiro.err();
    EXPECT_TRUE(display.key(window, "Escape"));
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.err().find("cannot watch"), std::string::npos) << "nothing is to be watched\n" << kiro.err();
}

}  // namespace
