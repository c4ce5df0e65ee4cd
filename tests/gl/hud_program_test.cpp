// The HUD on the kiro program itself: without --hud it is never in a screenshot, not even while
// F1 shows it on screen (running, and over a paused picture, where F1 also takes it away
// again); with --hud it is in the shots from the first frame on.
//
// The HUD's window opens in the top left corner, over the rows above the picture, which the
// engine clears to black: whatever is lit there is the HUD. The runs with keys are on an X
// server of the test's own (PrivateDisplay), where xdotool sends the keys and XGetImage reads
// the window. The test waits for files, window contents and process states, never for a time.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

#include "child_process.h"
#include "private_display.h"

namespace {

namespace fs = std::filesystem;

const fs::path kKiro = fs::path(KIRO_BINARY_DIR) / "kiro";
constexpr int kW = 1024;
constexpr int kH = 768;
constexpr size_t kTgaBytes = 18 + static_cast<size_t>(kW) * kH * 3;
constexpr int kLimitSeconds = 120;

// Pixels as TGA files hold them: blue, green, red, bottom row first.
using Picture = std::vector<uint8_t>;

// Lit pixels where the HUD's window opens, above the picture's band (window rows 8 to 70).
size_t litInTheHudCorner(const Picture& p)
{
    if (p.size() != static_cast<size_t>(kW) * kH * 3)
        return 0;
    size_t lit = 0;
    for (int y = 8; y < 70; ++y)
        for (int x = 8; x < 500; ++x) {
            const uint8_t* c = &p[(static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(x)) * 3];
            lit += (c[0] | c[1] | c[2]) > 16 ? 1 : 0;
        }
    return lit;
}
// Far more than any stray pixel, far fewer than the HUD's title bar alone.
constexpr size_t kHudLit = 2000;

Picture readTgaPixels(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() != kTgaBytes)
        return {};
    return Picture(bytes.begin() + 18, bytes.end());
}

bool waitForFile(const fs::path& path, ChildProcess& kiro)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path))
            return true;
        if (!kiro.running())
            return fs::exists(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string shellOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The window's pixels as the X server holds them, in the TGA layout.
Picture readWindow(Display* display, unsigned long window)
{
    XImage* image = XGetImage(display, window, 0, 0, kW, kH, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    Picture out(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* o = &out[(static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(x)) * 3];
            o[0] = static_cast<uint8_t>(p & image->blue_mask);
            o[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
            o[2] = static_cast<uint8_t>((p & image->red_mask) >> 16);
        }
    XDestroyImage(image);
    return out;
}

class HudProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("kiro-hud-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_directory_symlink(KIRO_DATA_DIR, dir / "data");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir;
};

TEST_F(HudProgram, AScreenshotHoldsTheHudOnlyWithDashDashHud)
{
    struct Case {
        bool hud;
        const char* what;
    };
    for (const Case c : {Case{false, "without --hud"}, Case{true, "with --hud"}}) {
        const fs::path run = dir / (c.hud ? "hud" : "plain");
        fs::create_directories(run);
        fs::create_directory_symlink(KIRO_DATA_DIR, run / "data");
        std::vector<std::string> args = {"--windowed", "--offline", "10", "--start", "118000", "--screenshot-at",
                                         "118500"};
        if (c.hud)
            args.push_back("--hud");
        ChildProcess kiro(kKiro, run, args, environmentWith({"SDL_AUDIODRIVER=dummy"}));
        ASSERT_EQ(kiro.wait(kLimitSeconds), 0) << c.what << "\n" << kiro.err();
        const Picture shot = readTgaPixels(run / "screenshot_0.tga");
        ASSERT_FALSE(shot.empty()) << c.what << ": no whole screenshot_0.tga";
        if (c.hud)
            EXPECT_GT(litInTheHudCorner(shot), kHudLit) << "the HUD is not in the shot " << c.what;
        else
            EXPECT_EQ(litInTheHudCorner(shot), 0u) << "something is drawn above the picture " << c.what;
    }
}

TEST_F(HudProgram, F1ShowsItOnScreenRunningAndPausedButNeverInAnF11Shot)
{
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is needed (scripts/deps.sh)";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
    std::vector<std::string> env = display.environment();
    env.push_back("SDL_AUDIODRIVER=dummy");
    ChildProcess kiro(kKiro, dir, {"--windowed"}, env);
    const std::string id = shellOutput(display.prefix() + "timeout 60 xdotool search --sync --onlyvisible --pid " +
                                       std::to_string(kiro.pid()) + " --name '^KIRO$' | head -n 1");
    ASSERT_FALSE(id.empty()) << "no KIRO window appeared\n" << kiro.err();
    const unsigned long window = std::stoul(id);
    Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr);
    const std::string xdotool = display.prefix() + "xdotool";
    auto key = [&](const std::string& name) {
        return std::system((xdotool + " windowfocus --sync " + std::to_string(window) + " && " + xdotool + " key " +
                            name)
                               .c_str());
    };
    // Waits until the window shows the HUD (or does not); false at the limit or when kiro ended.
    auto waitForScreen = [&](bool hudShown) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
        while (std::chrono::steady_clock::now() < deadline && kiro.running()) {
            if ((litInTheHudCorner(readWindow(x, window)) > kHudLit) == hudShown)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    auto shotHasNoHud = [&](int number, const std::string& what) {
        const fs::path file = dir / ("screenshot_" + std::to_string(number) + ".tga");
        ASSERT_TRUE(waitForFile(file, kiro)) << what << "\n" << kiro.err();
        const Picture shot = readTgaPixels(file);
        ASSERT_FALSE(shot.empty()) << what << ": not a whole screenshot";
        EXPECT_EQ(litInTheHudCorner(shot), 0u) << "the HUD is in the shot " << what;
    };

    ASSERT_TRUE(waitForScreen(false)) << kiro.err();
    EXPECT_EQ(key("F1"), 0);
    ASSERT_TRUE(waitForScreen(true)) << "F1 did not show the HUD\n" << kiro.err();
    EXPECT_EQ(key("F11"), 0);
    shotHasNoHud(0, "while running");

    // Paused, the held picture carries the HUD on screen and leaves it out of the file.
    EXPECT_EQ(key("space"), 0);
    EXPECT_EQ(key("F11"), 0);
    shotHasNoHud(1, "while paused");
    EXPECT_TRUE(waitForScreen(true)) << "the HUD left the paused picture\n" << kiro.err();
    EXPECT_EQ(key("F1"), 0);
    EXPECT_TRUE(waitForScreen(false)) << "F1 did not hide the HUD over the paused picture\n" << kiro.err();

    EXPECT_EQ(key("space"), 0);
    EXPECT_EQ(key("Escape"), 0);
    EXPECT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
    XCloseDisplay(x);
    EXPECT_EQ(kiro.err().find("hud:"), std::string::npos) << kiro.err();
}

}  // namespace
