// F11 in every state a person can press it in, on the kiro program itself: during loading,
// right after loading, while paused and while running. Each shot must be a whole frame of the
// demo (never black, never torn): the one pressed during loading is exactly the first frame
// (the same bytes as --screenshot-at 0 of the same fixed-step run), the paused one exactly the
// picture the window showed when the pause began, read from the X server.
//
// kiro runs on an X server of the test's own (PrivateDisplay), which sends the keys and reads
// the window. The test waits for files, window contents and process
// states, never for a fixed time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The rows the engine's viewport leaves to the layers (0.9 of 768 rows: 76 to 690).
constexpr int kBandTop = 690;
constexpr int kBandBottom = 76;

size_t litIn(const Picture& p, int x0, int y0, int x1, int y1)
{
    size_t lit = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* c = &p[(static_cast<size_t>(y) * kKiroWidth + static_cast<size_t>(x)) * 3];
            lit += (c[0] | c[1] | c[2]) > 16 ? 1 : 0;
        }
    return lit;
}

// A frame of the opening (the scattered man) rather than a loading picture: the loading screen
// keeps the left part black while the layers load; the opening's sprites reach the left edge.
bool showsTheOpening(const Picture& p)
{
    return !p.empty() && litIn(p, 0, kBandBottom, 100, kBandTop) > 500;
}

// A whole frame of the demo: lit in the band, black outside it as the engine cleared it.
void expectWholeFrame(const Picture& p, const std::string& what)
{
    ASSERT_EQ(p.size(), static_cast<size_t>(kKiroWidth) * kKiroHeight * 3) << what << ": not a whole screenshot";
    EXPECT_GT(litIn(p, 0, kBandBottom, kKiroWidth, kBandTop), static_cast<size_t>(kKiroWidth) * (kBandTop - kBandBottom) / 100)
        << what << " is black";
    EXPECT_EQ(litIn(p, 0, 0, kKiroWidth, kBandBottom) + litIn(p, 0, kBandTop, kKiroWidth, kKiroHeight), 0u)
        << what << ": drawn outside the band (torn or not a frame of the demo)";
}

size_t differingPixels(const Picture& a, const Picture& b)
{
    if (a.size() != b.size())
        return static_cast<size_t>(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 3)
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
}

class ScreenshotStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
        ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
        env = display.environment();
        env.push_back("SDL_AUDIODRIVER=dummy");
    }
    // The id of kiro's window once it is mapped; "" when none appeared.
    std::string windowOf() { return display.findWindow("^KIRO$", kProgramLimitSeconds); }
    bool key(const std::string& window, const std::string& name) { return display.key(window, name); }

    PrivateDisplay display;
    ScratchDirectory run{"kiro-shots", ScratchDirectory::BuildData};
    ScratchDirectory referenceRun{"kiro-shots-reference", ScratchDirectory::BuildData};
    const fs::path& dir = run.path();
    const fs::path& reference = referenceRun.path();
    std::vector<std::string> env;
};

TEST_F(ScreenshotStates, F11DuringLoadingSavesExactlyTheFirstFrame)
{
    // The first frame of a fixed-step run, as --screenshot-at 0 saves it.
    {
        ChildProcess referenceKiro(kKiro, reference, {"--windowed", "--offline", "10", "--screenshot-at", "0"},
                                   env);
        ASSERT_TRUE(waitForFile(reference / "screenshot_0.tga", referenceKiro)) << referenceKiro.err();
    }
    const Picture first = readTgaPixels(reference / "screenshot_0.tga");
    expectWholeFrame(first, "the first frame");

    ChildProcess kiro(kKiro, dir, {"--windowed", "--offline", "10"}, env);
    const std::string window = windowOf();
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
    // Held still while the key goes in, the program is still loading: the window shows no
    // frame of the demo yet. The key waits in the X queue until the first round pumps it.
    kiro.signal(SIGSTOP);
    const Picture shown = shownIn(display, window);
    ASSERT_FALSE(showsTheOpening(shown)) << "the main loop had begun before the key could be sent";
    EXPECT_TRUE(key(window, "F11"));
    kiro.signal(SIGCONT);

    ASSERT_TRUE(waitForFile(dir / "screenshot_0.tga", kiro)) << kiro.err();
    const Picture shot = readTgaPixels(dir / "screenshot_0.tga");
    expectWholeFrame(shot, "the shot pressed during loading");
    EXPECT_EQ(differingPixels(shot, first), 0u) << "the shot is not the first frame";
    EXPECT_TRUE(key(window, "Escape"));
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_FALSE(fs::exists(dir / "screenshot_1.tga"));
}

TEST_F(ScreenshotStates, F11AfterLoadingWhilePausedAndWhileRunningSavesWhatIsShown)
{
    // Real time, as a person plays it.
    ChildProcess kiro(kKiro, dir, {"--windowed"}, env);
    const std::string window = windowOf();
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kProgramLimitSeconds);

    // Right after loading: as soon as the window shows the opening.
    waitUntil([&] { return showsTheOpening(shownIn(display, window)) || !kiro.running(); }, kProgramLimitSeconds);
    ASSERT_TRUE(kiro.running()) << kiro.err();
    EXPECT_TRUE(key(window, "F11"));
    ASSERT_TRUE(waitForFile(dir / "screenshot_0.tga", kiro)) << kiro.err();
    expectWholeFrame(readTgaPixels(dir / "screenshot_0.tga"), "the shot right after loading");

    // Paused: once the window has shown the same picture for a second (a running opening changes
    // every frame), that picture is the one the pause began with.
    EXPECT_TRUE(key(window, "space"));
    Picture paused = shownIn(display, window);
    auto stableSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - stableSince < std::chrono::seconds(1) &&
           std::chrono::steady_clock::now() < deadline && kiro.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Picture now = shownIn(display, window);
        if (now != paused) {
            paused = std::move(now);
            stableSince = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(kiro.running()) << kiro.err();
    expectWholeFrame(paused, "the paused window");
    EXPECT_TRUE(key(window, "F11"));
    ASSERT_TRUE(waitForFile(dir / "screenshot_1.tga", kiro)) << kiro.err();
    const Picture pausedShot = readTgaPixels(dir / "screenshot_1.tga");
    expectWholeFrame(pausedShot, "the paused shot");
    EXPECT_EQ(differingPixels(pausedShot, paused), 0u) << "the paused shot is not the picture on screen";
    EXPECT_EQ(differingPixels(shownIn(display, window), paused), 0u) << "the paused picture changed on screen";

    // Running again.
    EXPECT_TRUE(key(window, "space"));
    EXPECT_TRUE(key(window, "F11"));
    ASSERT_TRUE(waitForFile(dir / "screenshot_2.tga", kiro)) << kiro.err();
    expectWholeFrame(readTgaPixels(dir / "screenshot_2.tga"), "the shot while running");

    EXPECT_TRUE(key(window, "Escape"));
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_FALSE(fs::exists(dir / "screenshot_3.tga"));
    EXPECT_EQ(kiro.err().find("screenshot:"), std::string::npos) << kiro.err();
}

}  // namespace
