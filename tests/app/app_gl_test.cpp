// The kiro program itself, started as a child process: its command line, a run from a directory
// without data (the build's, beside the program, is found), a whole offline run of its timeline
// with screenshots (on the test's display), and the keys sent to its window with xdotool (on a
// private X server of the test's own, so that no window of a test running in parallel can take
// the keys).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/demo_script.h"
#include "audio/music_player.h"
#include "controllers/controller.h"
#include "effects/garment_loading.h"
#include "engine/demo_engine.h"
#include "support/child_process.h"
#include "support/jump_lines.h"
#include "support/demo_data_fixture.h"
#include "support/gl_fixture.h"
#include "support/program.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> screenshotsIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("screenshot_", 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KiroProgram, HelpPrintsTheUsageAndExitsZero)
{
    ScratchDirectory dir("kiro-app");
    ChildProcess kiro(kKiro, dir.path(), {"--help"});
    EXPECT_EQ(kiro.wait(60), 0);
    EXPECT_EQ(kiro.out().rfind("usage: kiro", 0), 0u) << kiro.out();
}

TEST(KiroProgram, ABadOptionPrintsOneLineAndTheUsageAndExitsTwo)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--offline", "fast"}, {"--fullscreen"}, {"--screenshot-at"}, {"--fps", "30"}}) {
        ChildProcess kiro(kKiro, dir.path(), args);
        EXPECT_EQ(kiro.wait(60), 2) << args[0];
        const std::string err = kiro.err();
        const size_t lineEnd = err.find('\n');
        ASSERT_NE(lineEnd, std::string::npos) << err;
        EXPECT_EQ(err.rfind("kiro: ", 0), 0u) << err;
        EXPECT_EQ(err.compare(lineEnd + 1, 11, "usage: kiro"), 0) << err;
        EXPECT_TRUE(kiro.out().empty());
    }
}

TEST(KiroProgram, WithoutDataInItsWorkingDirectoryItPlaysTheDataBesideIt)
{
    ScratchDirectory dir("kiro-app");
    ChildProcess kiro(kKiro, dir.path(), {"--windowed", "--offline", "10", "--slice", "200", "--screenshot-at", "0"});
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.err().find("kiro:"), std::string::npos) << kiro.err();
    EXPECT_EQ(screenshotsIn(dir.path()), std::vector<std::string>{"screenshot_0.tga"});
}

TEST(KiroProgram, RunsItsTimelineOfflineAndExitsZero)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    // Ten frames per demo second: the whole two minutes in 1200 frames, as fast as they draw.
    ChildProcess kiro(kKiro, dir.path(), {"--windowed", "--offline", "10", "--screenshot-at", "0,60100,119000"});
    EXPECT_EQ(kiro.wait(900), 0) << kiro.err();
    // A layer that failed to load would be named here, and the loading phase would fail.
    EXPECT_EQ(kiro.err().find("engine:"), std::string::npos) << kiro.err();
    const std::vector<std::string> shots = screenshotsIn(dir.path());
    ASSERT_EQ(shots, (std::vector<std::string>{"screenshot_0.tga", "screenshot_1.tga", "screenshot_2.tga"}));
    for (const std::string& shot : shots)
        EXPECT_EQ(fs::file_size(dir.path() / shot), 18u + 1024u * 768u * 3u) << shot;
}

TEST(KiroProgram, EscapeReleasedInItsWindowEndsItEarly)
{
    ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    // xdotool key types into the focused window of its display: on the test's own display that
    // is kiro's window, whatever other tests map meanwhile.
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
    // Real time: the demo would run for two minutes.
    ChildProcess kiro(kKiro, dir.path(), {"--windowed"}, display.environment());
    const std::string window = display.findWindow("^KIRO$", kProgramLimitSeconds);
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
    // F11 while running, Space to pause, F11 again while paused, then Escape. Each acts on
    // release, which xdotool key sends right after the press; keys released during loading act
    // when the main loop starts. Each screenshot on disk tells that the keys before it acted.
    const auto shotWritten = [&](const char* name) {
        return waitUntil([&] { return fs::exists(dir.path() / name) || !kiro.running(); }, kProgramLimitSeconds) &&
               fs::exists(dir.path() / name);
    };
    EXPECT_TRUE(display.key(window, "F11"));
    ASSERT_TRUE(shotWritten("screenshot_0.tga")) << "F11 while running saved nothing\n" << kiro.err();
    EXPECT_TRUE(display.key(window, "space"));
    EXPECT_TRUE(display.key(window, "F11"));
    ASSERT_TRUE(shotWritten("screenshot_1.tga")) << "F11 while paused saved nothing\n" << kiro.err();
    EXPECT_TRUE(kiro.running()) << kiro.err();
    EXPECT_TRUE(display.key(window, "Escape"));
    // The limit is well below the demo's two minutes, and far above the moment a working
    // program takes to leave.
    EXPECT_EQ(kiro.wait(90), 0) << kiro.err();
    EXPECT_EQ(screenshotsIn(dir.path()), (std::vector<std::string>{"screenshot_0.tga", "screenshot_1.tga"}));
}

// The starts of the demo's timeline slots, the end of the timeline last.
std::vector<uint32_t> slotKeys()
{
    std::set<uint32_t> keys;
    for (const DemoEntry& entry : demoTimeline()) {
        keys.insert(entry.startMs);
        keys.insert(entry.endMs);
    }
    return {keys.begin(), keys.end()};
}

// The timeline keys on the program, on the real audio path: SDL's disk driver (a device
// written to a file at the pace of real time, the callback on SDL's audio thread) and the
// silent mode of the dummy driver. After each key the test waits for the program's line on
// the jump; in every line the demo time and the music's audio path agree within 20 ms.
TEST(KiroProgram, TheTimelineKeysMoveTheDemoAndTheMusicTogether)
{
    ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
    const std::vector<uint32_t> keys = slotKeys();
    ASSERT_GE(keys.size(), 8u);
    const auto slotAfter = [&](uint32_t t) { return *std::upper_bound(keys.begin(), keys.end(), t); };
    const auto slotOf = [&](uint32_t t) { return *std::prev(std::upper_bound(keys.begin(), keys.end(), t)); };
    for (const char* driver : {"disk", "dummy"}) {
        SCOPED_TRACE(driver);
        ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
        PrivateDisplay display;
        ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
        std::vector<std::string> env = display.environment();
        env.push_back(std::string("SDL_AUDIODRIVER=") + driver);
        env.push_back("SDL_DISKAUDIOFILE=" + (dir.path() / "audio.raw").string());
        ChildProcess kiro(kKiro, dir.path(), {"--windowed"}, env);
        const std::string window = display.findWindow("^KIRO$", 120);
        ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
        // Sends a key (none: only waits) and waits until the program has said linesAfter jumps.
        std::vector<Jump> jumps;
        const auto press = [&](const std::string& key, size_t linesAfter) {
            if (!key.empty()) {
                EXPECT_TRUE(display.key(window, key)) << key;
            }
            waitUntil([&] { return (jumps = jumpsIn(kiro.err())).size() >= linesAfter || !kiro.running(); }, 90);
            jumps = jumpsIn(kiro.err());
            return jumps.size() >= linesAfter;
        };
        // Keys released during loading act in the main loop's first round.
        ASSERT_TRUE(press("Right", 1)) << kiro.err();
        EXPECT_GE(jumps[0].to, 5000u);
        ASSERT_TRUE(press("shift+Right", 2)) << kiro.err();
        EXPECT_GE(jumps[1].to, jumps[0].to + 1000);
        EXPECT_LT(jumps[1].to, jumps[0].to + 5000) << "Shift makes the step 1 s";
        ASSERT_TRUE(press("Left", 3)) << kiro.err();
        EXPECT_LT(jumps[2].to, jumps[1].to);
        ASSERT_TRUE(press("Next", 4)) << kiro.err();
        EXPECT_EQ(jumps[3].to, slotAfter(jumps[2].to));
        ASSERT_TRUE(press("Prior", 5)) << kiro.err();
        EXPECT_EQ(jumps[4].to, slotOf(jumps[3].to - 1));
        ASSERT_TRUE(press("Home", 6)) << kiro.err();
        EXPECT_EQ(jumps[5].to, keys.front());
        // Paused, a step of 1 s: the demo and the music stand at the new time.
        EXPECT_TRUE(display.key(window, "space"));
        ASSERT_TRUE(press("shift+Right", 7)) << kiro.err();
        EXPECT_EQ(jumps[6].at, jumps[6].to);
        EXPECT_NEAR(static_cast<double>(jumps[6].music), jumps[6].to, 1.0) << "frames to ms rounding at most";
        EXPECT_TRUE(display.key(window, "space"));
        // The slot loop on, then from slot to slot up to the one starting at keys[6]; its end
        // sends it back to its start, again and again.
        EXPECT_TRUE(display.key(window, "l"));
        for (size_t slot = 1; slot <= 6; ++slot) {
            ASSERT_TRUE(press("Next", 7 + slot)) << kiro.err();
            EXPECT_EQ(jumps.back().to, keys[slot]);
        }
        ASSERT_TRUE(press("", 14)) << "the loop did not go back\n" << kiro.err();
        EXPECT_EQ(jumps[13].to, keys[6]);
        EXPECT_TRUE(display.key(window, "l"));
        EXPECT_TRUE(display.key(window, "Escape"));
        EXPECT_EQ(kiro.wait(90), 0) << kiro.err();

        jumps = jumpsIn(kiro.err());
        int worst = 0;
        for (const Jump& jump : jumps) {
            const int apart = std::abs(static_cast<int>(jump.at) - static_cast<int>(jump.music));
            worst = std::max(worst, apart);
            EXPECT_LE(apart, 20) << "moved to " << jump.to << ": at " << jump.at << ", music at " << jump.music;
            // The line comes as soon as the audio path plays from the new time.
            EXPECT_GE(jump.at, jump.to);
            EXPECT_LT(jump.at, jump.to + 1000);
        }
        std::printf("kiro (%s audio): %zu jumps, the demo and the music's audio path at most %d ms apart\n", driver,
                    jumps.size(), worst);
    }
}

// The shot asked for is missing, so the run failed: status 1, one line, no file.
TEST(KiroProgram, AScreenshotPastTheFileSizeLimitIsReportedLeavesNoFileAndFailsTheRun)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    // A 256x192 shot takes 147474 bytes; the limit lets 64 KiB be written.
    ChildProcess kiro(kKiro, dir.path(),
                      {"--windowed", "--offline", "10", "--size", "256x192", "--start", "118000", "--screenshot-at", "118500"},
                      environmentWith(), 64 * 1024);
    EXPECT_EQ(kiro.wait(300), 1) << kiro.err();
    const std::string err = kiro.err();
    EXPECT_NE(err.find("gl_window: cannot write the screenshot into the working directory (screenshot_0.tga: File too large)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"data"}));
}

TEST(KiroProgram, ABenchJsonFileThatCannotBeWrittenFailsBeforeTheRun)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    fs::create_directory(dir.path() / "folder.json");
    // /sys and /proc take no new files, root's included; /dev/full takes every open and no
    // byte, and a device is no file to replace.
    for (const std::string target : {"folder.json", "/sys/kiro-bench.json", "missing/b.json", "/dev/full", "/proc/version"}) {
        ChildProcess kiro(kKiro, dir.path(), {"--bench", "--fps", "10", "--start", "118000", "--bench-json", target});
        EXPECT_EQ(kiro.wait(120), 1) << target;
        // One line and no report: the run never began.
        const std::string err = kiro.err();
        EXPECT_EQ(err.rfind("demo_bench: cannot write the JSON file (" + target, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(kiro.out().empty()) << kiro.out();
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// A display number no X server listens on here.
std::string deadDisplay()
{
    for (int n = 31990;; ++n) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    }
}

// Where no display answers, real-time play says so and fails at once, instead of running off
// screen with no window and no keys until killed; the fixed-step modes still run there.
TEST(KiroProgram, RealTimePlayWithoutADisplayThatAnswersFailsWithOneLine)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    const std::string dead = deadDisplay();
    struct Row {
        std::vector<std::string> environment;
        std::vector<std::string> args;
        int status;
        std::string line;   // "" for none
    };
    const std::vector<Row> rows = {
        {{"DISPLAY=" + dead}, {"--windowed", "--start", "118000"}, 1,
         "kiro: no display to play on (DISPLAY=" + dead + " does not answer); real-time play needs one, --capture "
         "makes the video without\n"},
        {{"DISPLAY="}, {"--start", "118000"}, 1,
         "kiro: no display to play on (DISPLAY is not set); real-time play needs one, --capture makes the video "
         "without\n"},
        {{"DISPLAY=" + dead}, {"--windowed", "--offline", "10", "--start", "119000"}, 0, ""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> environment = row.environment;
        environment.push_back("WAYLAND_DISPLAY=");
        // Without an X display SDL draws through EGL, which it loads and unloads itself; Mesa's
        // EGL driver leaves allocations behind that LeakSanitizer can then place in no library
        // (unloaded before the check), so no suppression can name them. The fixed-step run is
        // checked for leaks with a display everywhere else; here, in a sanitized build, only
        // for the other faults AddressSanitizer finds.
        if (kSanitizedBuild && row.status == 0) {
            const char* options = std::getenv("ASAN_OPTIONS");
            environment.push_back("ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0");
        }
        ChildProcess kiro(kKiro, dir.path(), row.args, environmentWith(environment));
        const std::string what = row.environment[0] + " " + row.args[0] + " " + row.args[1];
        EXPECT_EQ(kiro.wait(kProgramLimitSeconds), row.status) << what << "\n" << kiro.err();
        const std::string err = kiro.err();
        if (!row.line.empty()) {
            EXPECT_NE(err.find(row.line), std::string::npos) << what << "\n" << err;
        }
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 3) << what << "\n" << err;
    }
}

// Under a 1.5 GB address-space limit the demo makes its context and runs: a thread's malloc
// arena reserves 64 MB, and with glibc's default of eight arenas per core the driver's and the
// audio's threads alone took more than the limit on a many-core machine.
TEST(KiroProgram, RunsUnderAnAddressSpaceLimitOfOneAndAHalfGigabytes)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory";
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    ChildProcess kiro("/bin/sh", dir.path(),
                      {"-c", "ulimit -v 1500000 && exec \"$0\" --windowed --offline 10 --start 119000 --screenshot-at 119500",
                       kKiro.string()});
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(dir.files(), (std::set<std::string>{"screenshot_0.tga"})) << kiro.err();
}

// The JSON file is written beside its name and renamed over it: past the file-size limit (a
// full disk, as far as the writer can tell) the new file fails, the run says so and fails, and
// the file of an earlier run stays as it was, with no temporary file left beside it.
TEST(KiroProgram, ABenchJsonFileThatCannotBeWrittenWholeLeavesTheEarlierOneAlone)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    const std::string earlier = "{\"mode\": \"fixed-step\", \"frames\": 7}\n";
    std::ofstream(dir.path() / "bench.json") << earlier;
    ChildProcess kiro(kKiro, dir.path(), {"--bench", "--fps", "10", "--start", "118000", "--bench-json", "bench.json"},
                      environmentWith(), 512);
    EXPECT_EQ(kiro.wait(300), 1) << kiro.err();
    EXPECT_NE(kiro.err().find("demo_bench: cannot write the JSON file (bench.json: File too large)\n"), std::string::npos)
        << kiro.err();
    std::ifstream in(dir.path() / "bench.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), earlier);
    EXPECT_EQ(dir.files(), (std::set<std::string>{"bench.json"}));
}

// The report is the output a bench is run for: a stdout that takes nothing fails the run.
TEST(KiroProgram, ABenchReportThatStdoutCannotTakeFailsTheRun)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    ChildProcess kiro("/bin/sh", dir.path(),
                      {"-c", "exec \"$0\" --bench --fps 10 --start 119000 --size 320x200 >/dev/full", kKiro.string()});
    EXPECT_EQ(kiro.wait(300), 1) << kiro.err();
    const std::string err = kiro.err();
    EXPECT_NE(err.find("demo_bench: cannot write the report on stdout (No space left on device)\n"), std::string::npos) << err;
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

// The first line of the report names the window's size, which --size sets.
TEST(KiroProgram, TheBenchReportGivesTheWindowSizeOfTheRun)
{
    ScratchDirectory dir("kiro-app", ScratchDirectory::BuildData);
    ChildProcess kiro(kKiro, dir.path(), {"--bench", "--fps", "10", "--start", "119000", "--size", "320x200"});
    EXPECT_EQ(kiro.wait(300), 0) << kiro.err();
    const std::string out = kiro.out();
    EXPECT_EQ(out.rfind("kiro --bench: 10 fps fixed step, 320 x 200, ", 0), 0u) << out.substr(0, 200);
}

// ---------------------------------------------------------------------------------------------
// The demo script loading in this process's window, under the real loading screen
// ---------------------------------------------------------------------------------------------

// Counts the loading pictures and checks each one where the engine presents it: black left of
// the picture's edge at i/n of the width, the picture right of it.
class LoadingPictureHost : public DemoHost {
public:
    bool pollEvent(platform::Event*) override { return false; }
    void present(platform::WindowHandle) override
    {
        ++pictures;
        const size_t n = demoLayers().size();
        const int edge = static_cast<int>(static_cast<double>(pictures) / static_cast<double>(n) * GLTest::kWidth);
        std::vector<uint8_t> frame(static_cast<size_t>(GLTest::kWidth) * GLTest::kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, GLTest::kWidth, GLTest::kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // The picture's content is the content tool's; its left edge may be dark, so the whole
        // area right of the edge is searched for anything lit.
        int litLeft = 0, litRight = 0;
        for (int y = 0; y < GLTest::kHeight; ++y) {
            for (int x = 0; x < GLTest::kWidth; ++x) {
                const uint8_t* p = &frame[(static_cast<size_t>(y) * GLTest::kWidth + static_cast<size_t>(x)) * 4];
                const bool lit = p[0] > 8 || p[1] > 8 || p[2] > 8;
                if (x < edge - 2)
                    litLeft += lit;
                else if (x > edge + 2)
                    litRight += lit;
            }
        }
        EXPECT_EQ(litLeft, 0) << "loading picture " << pictures << ": the uncovered strip is not black";
        if (edge + 2 < GLTest::kWidth - 1) {
            EXPECT_GT(litRight, 0) << "loading picture " << pictures << ": no picture right of its edge";
        }
    }
    void sleep(unsigned) override {}
    size_t pictures = 0;
};

// Runs from the build directory, where the data directory is, and goes back afterwards.
using DemoScriptInWindow = BuildDirectoryTest;

TEST_F(DemoScriptInWindow, EveryLayerLoadsUnderTheLoadingScreen)
{
    MusicPlayer music;
    ControllerList controllers;
    DemoEngine engine;
    LoadingPictureHost host;
    engine.setHost(&host);
    writeDemoScript(engine, controllers, music);
    ASSERT_EQ(engine.layers().size(), demoLayers().size());
    EXPECT_NE(controllers.find("musicman"), nullptr);
    GarmentLoading loadingScreen;
    EXPECT_TRUE(engine.load(GLTest::window(), &loadingScreen));
    EXPECT_EQ(host.pictures, demoLayers().size());
    EXPECT_EQ(engine.state(), DemoEngine::Loaded);
    engine.stop();
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
}

}  // namespace
