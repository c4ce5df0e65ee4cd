// Live reload on the kiro program itself: played in real time in a window on an X server of the
// test's own, from a data directory of the test's (links to the built data, and a copy of the
// pig's fragment shader), kiro takes in that shader when it is saved over and the window shows
// the pig in the new colour. It starts inside the longest stretch of the pig (25 to 41.5 s). The window is read from the X server (XGetImage);
// the test waits for a screenshot file, window contents and lines on stderr, never for a fixed
// time.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
// Far above what a healthy step takes; only a hung program gets near it.
constexpr int kLimitSeconds = 120;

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

// How many pixels of the window are lit, and how many of them are the new shader's green.
struct Counts {
    size_t lit = 0;
    size_t green = 0;
};

Counts countWindow(Display* display, unsigned long window)
{
    Counts counts;
    XImage* image = XGetImage(display, window, 0, 0, kW, kH, AllPlanes, ZPixmap);
    if (image == nullptr)
        return counts;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const unsigned r = static_cast<unsigned>((p & image->red_mask) >> 16);
            const unsigned g = static_cast<unsigned>((p & image->green_mask) >> 8);
            const unsigned b = static_cast<unsigned>(p & image->blue_mask);
            counts.lit += (r | g | b) > 16 ? 1 : 0;
            counts.green += g > 200 && r < 60 && b < 60 ? 1 : 0;
        }
    }
    XDestroyImage(image);
    return counts;
}

TEST(LiveReloadProgram, AShaderSavedOverWhilePlayingChangesTheWindow)
{
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is needed (scripts/deps.sh)";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
    const fs::path dir = fs::temp_directory_path() / ("kiro-live-program-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    for (const fs::directory_entry& entry : fs::directory_iterator(KIRO_DATA_DIR)) {
        const fs::path target = dir / "data" / entry.path().filename();
        if (entry.path().filename() == "pig.fp")
            fs::copy_file(entry.path(), target);
        else
            fs::create_symlink(entry.path(), target);
    }
    std::vector<std::string> env = display.environment();
    env.push_back("SDL_AUDIODRIVER=dummy");

    ChildProcess kiro(kKiro, dir, {"--windowed", "--start", "26000", "--screenshot-at", "26000"}, env);
    const std::string id = shellOutput(display.prefix() + "timeout 60 xdotool search --sync --onlyvisible --pid " +
                                       std::to_string(kiro.pid()) + " --name '^KIRO$' | head -n 1");
    ASSERT_FALSE(id.empty()) << "no KIRO window appeared\n" << kiro.err();
    const unsigned long window = std::stoul(id);
    Display* const x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);

    // The first frame of the run is saved as screenshot_0.tga: the main loop (and with it the
    // live reload) runs, and the pig is on screen in its own colours, nothing of the new green.
    while (!fs::exists(dir / "screenshot_0.tga") && kiro.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(dir / "screenshot_0.tga")) << kiro.err();
    ASSERT_TRUE(kiro.running()) << kiro.err();
    const Counts before = countWindow(x, window);
    EXPECT_GT(before.lit, static_cast<size_t>(kW) * kH / 50) << "the pig is not on screen";
    EXPECT_LT(before.green, 100u) << "the pig already shows the new colour";

    {
        std::ofstream(dir / "data" / "pig.fp.new") << "void main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n";
    }
    fs::rename(dir / "data" / "pig.fp.new", dir / "data" / "pig.fp");
    EXPECT_TRUE(kiro.waitForError("live: shader reloaded (data/pig.fp)", kLimitSeconds)) << kiro.err();
    Counts after;
    while (kiro.running() && std::chrono::steady_clock::now() < deadline) {
        after = countWindow(x, window);
        if (after.green > 2000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(after.green, 2000u) << "the pig never showed the new shader";
    XCloseDisplay(x);

    EXPECT_EQ(std::system((display.prefix() + "xdotool windowfocus --sync " + std::to_string(window) +
                           " && " + display.prefix() + "xdotool key Escape")
                              .c_str()),
              0);
    EXPECT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.err().find("shader:"), std::string::npos) << kiro.err();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
