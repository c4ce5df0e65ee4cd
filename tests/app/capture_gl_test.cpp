// Video capture, window size and start time: the demo's window made from the options in this
// process, the start time with the real demo script, and kiro --capture started as a child
// process, its videos read back with ffmpeg and ffprobe.
//
// Sections: the window of --windowed --size; --start with the real layers; captures; hostile
// runs of a capture (planted links, long names, a lost display, keys, a failing encoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/capture.h"
#include "app/demo_run.h"
#include "app/demo_script.h"
#include "app/options.h"
#include "audio/music_player.h"
#include "controllers/controller.h"
#include "effects/garment_loading.h"
#include "engine/demo_engine.h"
#include "platform/gl_window.h"
#include "services/timer.h"
#include "support/child_process.h"
#include "support/demo_data_fixture.h"
#include "support/files.h"
#include "support/gl_fixture.h"
#include "support/program.h"
#include "support/scratch_directory.h"
#include "support/window_queries.h"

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
        EXPECT_EQ(window.title(), "KIRO");
        SDL_Window* const sdlWindow = windowqueries::sdlWindowOf(window);
        ASSERT_NE(sdlWindow, nullptr) << what;
        EXPECT_TRUE(windowqueries::cursorVisible()) << what;
        EXPECT_FALSE(windowqueries::topmost(sdlWindow)) << what;
        const platform::DisplayMode screen = platform::desktopDisplayMode();
        const WindowPosition centre = centredWindowPosition(screen.width, screen.height, options.width, options.height);
        const windowqueries::Point position = windowqueries::position(sdlWindow);
        EXPECT_EQ(position.x, centre.x) << what;
        EXPECT_EQ(position.y, centre.y) << what;
        const windowqueries::Size drawable = windowqueries::drawableSize(sdlWindow);
        EXPECT_EQ(drawable.width, options.width) << what;
        EXPECT_EQ(drawable.height, options.height) << what;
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

// Runs from the build directory, where the data directory is, and goes back afterwards.
using DemoStartInWindow = BuildDirectoryTest;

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

// ---------------------------------------------------------------------------------------------
// Captures: kiro --capture as a child process
// ---------------------------------------------------------------------------------------------

// The standard output of a command run by the shell (our own fixed paths only), and whether
// it exited with 0 within a limit far above what ffmpeg or the demo script take here; what it
// said on stderr goes to the test's.
struct CommandResult {
    std::string out;
    bool ok = false;
};
CommandResult runCommand(const std::string& command)
{
    ChildProcess shell("bash", {}, {"-c", command});
    CommandResult result;
    result.ok = shell.wait(300) == 0;
    result.out = shell.out();
    std::fputs(shell.err().c_str(), stderr);
    return result;
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// The frame checksums of the video stream, one line per frame (ffmpeg's framemd5, header
// comments left out).
std::vector<std::string> frameChecksums(const fs::path& video)
{
    const CommandResult r = runCommand("ffmpeg -v error -i " + quoted(video) + " -map 0:v:0 -f framemd5 -");
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < r.out.size()) {
        const size_t end = r.out.find('\n', begin);
        const std::string line = r.out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return lines;
}

// ffprobe's value of one entry (for example "stream=duration") of the first stream of a kind
// ("v" or "a"); "" when there is none.
std::string probe(const fs::path& video, const std::string& kind, const std::string& entry)
{
    std::string out = runCommand("ffprobe -v error -select_streams " + kind + ":0 -show_entries " + entry +
                                 " -of default=noprint_wrappers=1:nokey=1 " + quoted(video))
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Decodes the whole file (both streams) and reports whether ffmpeg found it sound.
bool decodes(const fs::path& video)
{
    return runCommand("ffmpeg -v error -xerror -i " + quoted(video) + " -f null - 2>&1").ok;
}

// Whether the process has ended: no longer there, or a zombie that nobody has reaped yet.
bool processGone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// An "ffmpeg" first in PATH that answers every call but the capture's own encoding (the one with
// libx264) with the real ffmpeg; for that one it runs the given shell lines ($out: the output
// file ffmpeg would write).
class EncoderStandIn {
public:
    EncoderStandIn(const fs::path& dir, const std::string& encoding) : dir_(dir)
    {
        fs::create_directory(dir / "bin");
        std::ofstream(dir / "bin" / "ffmpeg") << "#!/bin/bash\n"
                                                 "case \" $* \" in *' libx264 '*) ;; *) exec " << findProgram("ffmpeg") << " \"$@\" ;; esac\n"
                                                 "out=${@: -1}; out=${out#file:}\n"
                                              << encoding << "\n";
        fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    }
    std::vector<std::string> environment() const
    {
        const char* path = std::getenv("PATH");
        return environmentWith({"PATH=" + (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
    }

private:
    fs::path dir_;
};

// An encoder that stops reading: for the capture's encoding it notes its process id in
// ffmpeg.pid in its working directory, ignores the signals that end a program politely and
// sleeps for good without reading a byte. Whatever is left of it is killed when the test ends.
class StuckEncoder : public EncoderStandIn {
public:
    explicit StuckEncoder(const fs::path& dir)
        : EncoderStandIn(dir, "echo $$ > ffmpeg.pid.new && mv ffmpeg.pid.new ffmpeg.pid\n"
                              "trap '' INT TERM HUP\n"
                              "exec sleep infinity"),
          dir_(dir)
    {
    }
    ~StuckEncoder()
    {
        if (pid_ > 0 && !processGone(pid_))
            kill(pid_, SIGKILL);
    }
    // Waits until the encoder runs and kiro has filled the pipe to it: kiro is then in the
    // middle of writing a frame that will never be read. The encoder's process id, or -1.
    pid_t waitUntilThePipeIsFull(int limitSeconds)
    {
        const bool full = waitUntil(
            [&] {
                if (pid_ <= 0) {
                    std::ifstream in(dir_ / "ffmpeg.pid");
                    if (!(in >> pid_))
                        pid_ = -1;
                }
                if (pid_ <= 0)
                    return false;
                // Opening the encoder's standard input through /proc gives one more reader of
                // the same pipe; it is closed before anything else happens.
                const int input = open(("/proc/" + std::to_string(pid_) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
                if (input < 0)
                    return false;
                int queued = 0;
                const int capacity = fcntl(input, F_GETPIPE_SZ);
                const bool filled = ioctl(input, FIONREAD, &queued) == 0 && capacity > 0 && queued >= capacity;
                close(input);
                return filled;
            },
            limitSeconds);
        return full ? pid_ : -1;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

// The names in a directory that a capture of this process or another may have left: hidden
// part files and the like.
std::set<std::string> hiddenFiles(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' || name.find(".part") != std::string::npos)
            names.insert(name);
    }
    return names;
}

// Frame n of the video as RGB rows, top row first.
std::vector<uint8_t> decodedFrame(const fs::path& video, int n)
{
    const CommandResult r = runCommand("ffmpeg -v error -i " + quoted(video) + " -vf 'select=eq(n\\," +
                                       std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// PSNR in dB of a decoded RGB frame (top row first) against a 24-bit TGA (bottom row first,
// BGR); -1 when the sizes differ.
double psnrAgainstTga(const std::vector<uint8_t>& rgb, const std::string& tga, int width, int height)
{
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (rgb.size() != bytes || tga.size() != 18 + bytes)
        return -1.0;
    double squared = 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t v = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
            const size_t t = 18 + (static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
            for (int c = 0; c < 3; ++c) {
                const double e = static_cast<double>(rgb[v + static_cast<size_t>(c)]) -
                                 static_cast<double>(static_cast<uint8_t>(tga[t + 2 - static_cast<size_t>(c)]));
                squared += e * e;
            }
        }
    }
    const double mse = squared / static_cast<double>(bytes);
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class CaptureProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (findProgram("ffmpeg").empty() || findProgram("ffprobe").empty())
            GTEST_FAIL() << "ffmpeg and ffprobe are needed (scripts/deps.sh installs Debian's ffmpeg)";
    }
    ScratchDirectory dir{"kiro-capture", ScratchDirectory::BuildData};
};

TEST_F(CaptureProgram, TwoCapturesGiveTheSameFrames)
{
    // An odd size, a name that looks like an option and holds a colon: none of it may reach
    // ffmpeg as anything but the file's name.
    const std::vector<std::string> common = {"--fps", "10", "--size", "97x71", "--start", "20000", "--duration", "3000"};
    std::vector<std::string> first = {"--capture", "-first: take.mp4"};
    std::vector<std::string> second = {"--capture", "second.mp4"};
    first.insert(first.end(), common.begin(), common.end());
    second.insert(second.end(), common.begin(), common.end());
    {
        ChildProcess kiro(kKiro, dir.path(), first);
        ASSERT_EQ(kiro.wait(300), 0) << kiro.err();
    }
    {
        ChildProcess kiro(kKiro, dir.path(), second);
        ASSERT_EQ(kiro.wait(300), 0) << kiro.err();
    }
    EXPECT_EQ(dir.files(), (std::set<std::string>{"-first: take.mp4", "second.mp4"}));

    const std::vector<std::string> a = frameChecksums(dir.path() / "-first: take.mp4");
    const std::vector<std::string> b = frameChecksums(dir.path() / "second.mp4");
    EXPECT_EQ(static_cast<int64_t>(a.size()), captureFrameCount(10, 20000, 23000, 120000));
    EXPECT_EQ(a, b);
    // Not only the frames: the whole file, audio and index too, is the same on every run.
    EXPECT_TRUE(readFile(dir.path() / "-first: take.mp4") == readFile(dir.path() / "second.mp4"));
    // Frames of moving pictures: a run of identical (say, black) frames would prove nothing.
    std::set<std::string> distinct;
    for (const std::string& line : a)
        distinct.insert(line.substr(line.rfind(',') + 1));
    EXPECT_GT(distinct.size(), a.size() / 2);

    EXPECT_EQ(probe(dir.path() / "second.mp4", "v", "stream=width"), "98");
    EXPECT_EQ(probe(dir.path() / "second.mp4", "v", "stream=height"), "72");
    EXPECT_EQ(probe(dir.path() / "second.mp4", "v", "stream=codec_name"), "h264");
    EXPECT_EQ(probe(dir.path() / "second.mp4", "a", "stream=codec_name"), "aac");
    // A capture of a part keeps the music of that part only.
    EXPECT_NEAR(std::stod(probe(dir.path() / "second.mp4", "a", "stream=duration")), 3.1, 0.05);
}

TEST_F(CaptureProgram, TheFrameAtThirtySecondsIsTheOfflineScreenshotAtThirtySeconds)
{
    {
        ChildProcess kiro(kKiro, dir.path(),
                          {"--capture", "v.mp4", "--fps", "5", "--size", "128x96", "--duration", "30000"});
        ASSERT_EQ(kiro.wait(600), 0) << kiro.err();
    }
    {
        ChildProcess kiro(kKiro, dir.path(),
                          {"--windowed", "--offline", "5", "--size", "128x96", "--screenshot-at", "30000"});
        ASSERT_EQ(kiro.wait(600), 0) << kiro.err();
    }
    const std::string shot = readFile(dir.path() / "screenshot_0.tga");
    ASSERT_EQ(shot.size(), 18u + 128u * 96u * 3u);
    // Frame i shows demo time i / fps: frame 150 is 30 s.
    const double at30 = psnrAgainstTga(decodedFrame(dir.path() / "v.mp4", 150), shot, 128, 96);
    const double before = psnrAgainstTga(decodedFrame(dir.path() / "v.mp4", 149), shot, 128, 96);
    // H.264 of a small picture with sharp edges, chroma at half resolution: about 34 dB here.
    // The frame one step earlier is far off, so the comparison tells the frames apart.
    EXPECT_GT(at30, 30.0);
    EXPECT_GT(at30, before + 10.0);
}

TEST_F(CaptureProgram, TheAudioTrackEndsWithTheVideo)
{
    {
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "all.mp4", "--fps", "5", "--size", "64x48"});
        ASSERT_EQ(kiro.wait(900), 0) << kiro.err();
        EXPECT_NE(kiro.err().find("capture: wrote all.mp4"), std::string::npos) << kiro.err();
    }
    const fs::path video = dir.path() / "all.mp4";
    MusicPlayer music;
    ASSERT_TRUE(music.open(std::string(KIRO_DATA_DIR) + "/olv.mp3"));
    const double musicSeconds = static_cast<double>(music.lengthFrames()) / MusicPlayer::kMixRate;
    music.close();
    // The whole timeline: frames at 0.2 s steps up to 120 s, and the first one twice.
    EXPECT_EQ(probe(video, "v", "stream=nb_frames"), std::to_string(captureFrameCount(5, 0, 120000, 120000)));
    EXPECT_EQ(probe(video, "v", "stream=nb_frames"), "601");
    // The music ends with the timeline, one frame before the last picture ends; the track lasts
    // as long as the pictures, the rest made up with silence. AAC frames are 1024 samples: the
    // track may end up to one of them off.
    ASSERT_NEAR(musicSeconds, 120.0, 0.03);
    EXPECT_NEAR(std::stod(probe(video, "a", "stream=duration")), 120.2, 0.05);
    EXPECT_TRUE(decodes(video));
}

TEST_F(CaptureProgram, AStartNearTheEndKeepsOnlyTheMusicOfThePicturesShown)
{
    // 5 s of timeline are left from 115 s, and as much music.
    {
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "end.mp4", "--fps", "10", "--size", "64x48", "--start", "115000"});
        ASSERT_EQ(kiro.wait(300), 0) << kiro.err();
    }
    const fs::path video = dir.path() / "end.mp4";
    EXPECT_EQ(probe(video, "v", "stream=nb_frames"), "51");
    const double pictures = std::stod(probe(video, "v", "stream=duration"));
    EXPECT_NEAR(pictures, 5.1, 0.01);
    EXPECT_NEAR(std::stod(probe(video, "a", "stream=duration")), pictures, 0.05);
    EXPECT_TRUE(decodes(video));
}

TEST_F(CaptureProgram, AnInterruptedCaptureLeavesAPlayableFileOfWhatWasRendered)
{
    // SIGHUP: the terminal closed or the ssh connection dropped.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path video = dir.path() / "cut.mp4";
        fs::remove(video);
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "cut.mp4", "--fps", "10", "--size", "64x48"});
        // Off a terminal, a progress line comes every ten seconds of video.
        ASSERT_TRUE(kiro.waitForError("capture 100/1201 frames", 300)) << kiro.err();
        kiro.signal(signal);
        EXPECT_EQ(kiro.wait(120), 128 + signal) << kiro.err();
        const std::set<std::string> files = dir.files();
        // No part file is left behind; the video is either absent or sound and shorter than the
        // whole timeline.
        EXPECT_TRUE(files.empty() || files == (std::set<std::string>{"cut.mp4"}))
            << ::testing::PrintToString(files);
        if (files.count("cut.mp4") != 0) {
            EXPECT_TRUE(decodes(video));
            const double pictures = std::stod(probe(video, "v", "stream=duration"));
            const double music = std::stod(probe(video, "a", "stream=duration"));
            EXPECT_GE(pictures, 10.0);
            EXPECT_LT(pictures, 120.0);
            // The music stops with the pictures.
            EXPECT_NEAR(music, pictures, 0.1);
            EXPECT_NE(kiro.err().find("interrupted"), std::string::npos) << kiro.err();
        }
    }
}

TEST_F(CaptureProgram, AKilledCaptureTakesItsEncoderAlongAndTheNextOneClearsItsPartFile)
{
    pid_t killedPid = -1;
    {
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "killed.mp4", "--fps", "10", "--size", "64x48"});
        ASSERT_TRUE(kiro.waitForError("capture 100/1201 frames", 300)) << kiro.err();
        killedPid = kiro.pid();
        kiro.signal(SIGKILL);
        EXPECT_EQ(kiro.wait(60), 128 + SIGKILL);
    }
    // The kernel ends ffmpeg with kiro. The pattern's "[k]" keeps pgrep from finding the shell
    // that runs it.
    const std::string pattern = "[k]illed.mp4." + std::to_string(killedPid);
    EXPECT_TRUE(waitUntil([&] { return !runCommand("pgrep -f -- '" + pattern + "' >/dev/null").ok; }, 60));
    EXPECT_EQ(dir.files().count("killed.mp4"), 0u);
    const std::string stale = ".killed.mp4." + std::to_string(killedPid) + ".part";
    EXPECT_EQ(hiddenFiles(dir.path()), (std::set<std::string>{stale}));

    // The part file of a process that no longer runs goes with the next capture of that name.
    {
        ChildProcess kiro(kKiro, dir.path(),
                          {"--capture", "killed.mp4", "--fps", "10", "--size", "64x48", "--start", "119000"});
        ASSERT_EQ(kiro.wait(300), 0) << kiro.err();
    }
    EXPECT_EQ(dir.files(), (std::set<std::string>{"killed.mp4"}));
    EXPECT_TRUE(decodes(dir.path() / "killed.mp4"));
}

TEST_F(CaptureProgram, TwoCapturesOfOneNameAtOnceEachPutACompleteFileInPlace)
{
    // The second one runs in a directory of its own.
    const fs::path other = dir.path() / "b";
    fs::create_directory(other);
    fs::create_directory_symlink(KIRO_DATA_DIR, other / "data");
    const std::vector<std::string> common = {"--fps", "10", "--size", "64x48", "--start", "20000", "--duration", "20000"};
    std::vector<std::string> firstArgs = {"--capture", "same.mp4"};
    std::vector<std::string> secondArgs = {"--capture", "../same.mp4"};
    firstArgs.insert(firstArgs.end(), common.begin(), common.end());
    secondArgs.insert(secondArgs.end(), common.begin(), common.end());

    // Both are half way when either ends: the first waits, stopped, until the second is there.
    ChildProcess first(kKiro, dir.path(), firstArgs);
    ASSERT_TRUE(first.waitForError("capture 100/201 frames", 300)) << first.err();
    first.signal(SIGSTOP);
    ChildProcess second(kKiro, other, secondArgs);
    const bool secondHalfWay = second.waitForError("capture 100/201 frames", 300);
    first.signal(SIGCONT);
    ASSERT_TRUE(secondHalfWay) << second.err();
    EXPECT_EQ(first.wait(300), 0) << first.err();
    EXPECT_EQ(second.wait(300), 0) << second.err();

    const fs::path video = dir.path() / "same.mp4";
    EXPECT_EQ(dir.files(), (std::set<std::string>{"b", "same.mp4"}));
    EXPECT_TRUE(hiddenFiles(other).empty());
    EXPECT_TRUE(decodes(video));
    EXPECT_EQ(probe(video, "v", "stream=nb_frames"), "201");
    EXPECT_EQ(frameChecksums(video).size(), 201u);
}

TEST_F(CaptureProgram, ASignalEndsACaptureWhoseEncoderStoppedReading)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        StuckEncoder encoder(dir.path());
        fs::remove(dir.path() / "ffmpeg.pid");
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "stuck.mp4", "--fps", "10", "--size", "256x192"},
                          encoder.environment());
        const pid_t encoderPid = encoder.waitUntilThePipeIsFull(300);
        ASSERT_GT(encoderPid, 0) << kiro.err();
        kiro.signal(signal);
        // Far above the second it takes, far below forever.
        EXPECT_EQ(kiro.wait(20), 128 + signal) << signal << "\n" << kiro.err();
        // The encoder ignores SIGTERM; kiro does not wait for it, nor leave it behind.
        EXPECT_TRUE(waitUntil([&] { return processGone(encoderPid); }, 20)) << signal;
        EXPECT_EQ(dir.files(), (std::set<std::string>{"bin", "ffmpeg.pid"})) << signal;
        EXPECT_NE(kiro.err().find("capture: ffmpeg"), std::string::npos) << kiro.err();
    }
}

TEST_F(CaptureProgram, AnEncoderThatStoppedReadingEndsWithAKilledCapture)
{
    StuckEncoder encoder(dir.path());
    ChildProcess kiro(kKiro, dir.path(), {"--capture", "stuck.mp4", "--fps", "10", "--size", "256x192"},
                      encoder.environment());
    const pid_t encoderPid = encoder.waitUntilThePipeIsFull(300);
    ASSERT_GT(encoderPid, 0) << kiro.err();
    kiro.signal(SIGKILL);
    EXPECT_EQ(kiro.wait(20), 128 + SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return processGone(encoderPid); }, 20));
}

TEST_F(CaptureProgram, AnEncoderThatReadsNothingForLongFailsTheCapture)
{
    StuckEncoder encoder(dir.path());
    ChildProcess kiro(kKiro, dir.path(), {"--capture", "stuck.mp4", "--fps", "10", "--size", "256x192"},
                      encoder.environment());
    const pid_t encoderPid = encoder.waitUntilThePipeIsFull(300);
    ASSERT_GT(encoderPid, 0) << kiro.err();
    // No signal: kiro gives up on an encoder that takes nothing for half a minute.
    EXPECT_EQ(kiro.wait(180), 1) << kiro.err();
    EXPECT_TRUE(waitUntil([&] { return processGone(encoderPid); }, 20));
    EXPECT_NE(kiro.err().find("capture: ffmpeg took no frame data"), std::string::npos) << kiro.err();
    EXPECT_EQ(dir.files(), (std::set<std::string>{"bin", "ffmpeg.pid"}));
}

TEST_F(CaptureProgram, ATargetThatCannotTakeTheVideoFailsBeforeAnythingIsDrawn)
{
    fs::create_directory(dir.path() / "folder.mp4");
    struct Case {
        std::string target;
        std::string says;
    };
    const Case cases[] = {
        {"folder.mp4", "is a directory"},
        {"missing/v.mp4", "No such file or directory"},
        // No one may make files in /sys, root included.
        {"/sys/kiro-capture.mp4", "Permission denied"},
    };
    for (const Case& c : cases) {
        ChildProcess kiro(kKiro, dir.path(), {"--capture", c.target, "--fps", "5", "--size", "64x48"});
        EXPECT_EQ(kiro.wait(60), 1) << c.target;
        // One line and nothing else: no progress line, so no frame was drawn.
        const std::string err = kiro.err();
        EXPECT_EQ(err.rfind("capture: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.target), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_EQ(dir.files(), (std::set<std::string>{"folder.mp4"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder.mp4"));
}

TEST_F(CaptureProgram, WithoutFfmpegItSaysWhichPackageToInstall)
{
    const fs::path empty = dir.path() / "no-programs";
    fs::create_directory(empty);
    ChildProcess kiro(kKiro, dir.path(), {"--capture", "v.mp4"}, environmentWith({"PATH=" + empty.string()}));
    EXPECT_EQ(kiro.wait(60), 1);
    const std::string err = kiro.err();
    EXPECT_NE(err.find("ffmpeg"), std::string::npos) << err;
    EXPECT_NE(err.find("apt-get install ffmpeg"), std::string::npos) << err;
    EXPECT_EQ(dir.files(), (std::set<std::string>{"no-programs"}));
}

TEST_F(CaptureProgram, AStartAtOrPastTheEndIsABadValue)
{
    for (const char* start : {"120000", "500000"}) {
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "v.mp4", "--start", start});
        EXPECT_EQ(kiro.wait(60), 2) << start;
        const std::string err = kiro.err();
        EXPECT_EQ(err.rfind("kiro: --start", 0), 0u) << err;
        EXPECT_NE(err.find("\nusage: kiro"), std::string::npos) << err;
    }
}

// The README's demo command ends in scripts/run-demo.sh, run here on a build directory of links
// to this build, with the display taken away or pointed at one that does not exist.
TEST_F(CaptureProgram, WithoutADisplayTheDemoCommandMakesTheVideoAndSaysWhere)
{
    fs::create_symlink(kKiro, dir.path() / "kiro");
    const std::string script = std::string(KIRO_SOURCE_DIR) + "/scripts/run-demo.sh";
    const fs::path video = dir.path() / "kiro-demo.mp4";
    for (const std::string display : {"env -u DISPLAY -u WAYLAND_DISPLAY", "env -u WAYLAND_DISPLAY DISPLAY=:31999"}) {
        fs::remove(video);
        const CommandResult r = runCommand(display + " bash '" + script + "' " + quoted(dir.path()) +
                                           " --fps 5 --size 64x48 --duration 1000 2>" + quoted(dir.path() / "err.txt"));
        const std::string err = readFile(dir.path() / "err.txt");
        EXPECT_TRUE(r.ok) << display << "\n" << err;
        EXPECT_NE(err.find("play: no display"), std::string::npos) << err;
        EXPECT_NE(r.out.find("play: the video of the demo is " + video.string()), std::string::npos) << r.out;
        ASSERT_TRUE(fs::exists(video)) << display;
        EXPECT_TRUE(decodes(video));
        EXPECT_EQ(probe(video, "v", "stream=nb_frames"), "6");
    }
}

// Without a size of its own, the demo's video is made at 1920x1080.
TEST_F(CaptureProgram, WithoutADisplayTheDemoVideoIsFullHd)
{
    fs::create_symlink(kKiro, dir.path() / "kiro");
    const std::string script = std::string(KIRO_SOURCE_DIR) + "/scripts/run-demo.sh";
    const fs::path video = dir.path() / "kiro-demo.mp4";
    const CommandResult r = runCommand("env -u DISPLAY -u WAYLAND_DISPLAY bash '" + script + "' " + quoted(dir.path()) +
                                       " --fps 5 --duration 400 2>" + quoted(dir.path() / "err.txt"));
    ASSERT_TRUE(r.ok) << readFile(dir.path() / "err.txt");
    ASSERT_TRUE(fs::exists(video));
    EXPECT_EQ(probe(video, "v", "stream=width"), "1920");
    EXPECT_EQ(probe(video, "v", "stream=height"), "1080");
}

// ---------------------------------------------------------------------------------------------
// Hostile runs of a capture
// ---------------------------------------------------------------------------------------------

// The lines of kiro's stderr that are not progress lines.
std::vector<std::string> messageLines(const std::string& err)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < err.size()) {
        const size_t end = err.find('\n', begin);
        const std::string line = err.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!line.empty() && line.rfind("capture ", 0) != 0)
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return lines;
}

TEST_F(CaptureProgram, NoLinkPlantedAtTheNameOfTheCutFileIsFollowed)
{
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "not for ffmpeg";
    ChildProcess kiro(kKiro, dir.path(), {"--capture", "cut.mp4", "--fps", "10", "--size", "64x48"});
    ASSERT_TRUE(kiro.waitForError("capture 100/1201 frames", 300)) << kiro.err();
    // The names an interrupted capture of this process cuts its video into, planted while it runs.
    const std::string pid = std::to_string(kiro.pid());
    for (const char* suffix : {".cut", ".cut.part"})
        fs::create_symlink("victim.txt", dir.path() / (".cut.mp4." + pid + std::string(suffix)));
    kiro.signal(SIGINT);
    EXPECT_EQ(kiro.wait(120), 128 + SIGINT) << kiro.err();
    EXPECT_EQ(readFile(victim), "not for ffmpeg");
    ASSERT_TRUE(fs::exists(dir.path() / "cut.mp4")) << kiro.err();
    EXPECT_FALSE(fs::is_symlink(dir.path() / "cut.mp4"));
    EXPECT_TRUE(decodes(dir.path() / "cut.mp4"));
    EXPECT_GE(std::stod(probe(dir.path() / "cut.mp4", "v", "stream=duration")), 10.0);
}

TEST_F(CaptureProgram, AVideoNameTooLongForItsPartFilesFailsBeforeAnythingIsDrawn)
{
    // The part files are ".NAME.PID.part" and ".NAME.PID.cut": names near the longest a file
    // name may be (255 bytes) are either refused at once, or make a video that Ctrl-C keeps.
    const size_t pidDigits = std::to_string(getpid()).size();
    int refused = 0, kept = 0;
    for (const size_t length : {244 - pidDigits, 247 - pidDigits, 248 - pidDigits, 252 - pidDigits}) {
        const std::string name = std::string(length - 4, 'v') + ".mp4";
        ChildProcess kiro(kKiro, dir.path(), {"--capture", name, "--fps", "10", "--size", "64x48"});
        if (!kiro.waitForError("capture 100/1201 frames", 300)) {
            EXPECT_EQ(kiro.wait(60), 1) << length;
            const std::vector<std::string> lines = messageLines(kiro.err());
            ASSERT_EQ(lines.size(), 1u) << kiro.err();
            EXPECT_NE(lines[0].find("too long"), std::string::npos) << lines[0];
            EXPECT_EQ(kiro.err().find("capture 0/"), std::string::npos) << kiro.err();
            ++refused;
        } else {
            kiro.signal(SIGINT);
            EXPECT_EQ(kiro.wait(120), 128 + SIGINT) << length << "\n" << kiro.err();
            EXPECT_TRUE(fs::exists(dir.path() / name)) << length << "\n" << kiro.err();
            ++kept;
        }
        EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << length;
        fs::remove(dir.path() / name);
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(kept, 0);
}

TEST_F(CaptureProgram, ALostDisplayEndsTheCaptureAndKeepsWhatWasRendered)
{
    ASSERT_FALSE(programOnPath("xdotool").empty() || programOnPath("Xvfb").empty())
        << "Xvfb and xdotool are needed (scripts/deps.sh)";
    // The window destroyed by another client, and the X server gone.
    for (const bool serverDies : {false, true}) {
        PrivateDisplay display;
        ASSERT_TRUE(display.ok());
        fs::remove(dir.path() / "lost.mp4");
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "lost.mp4", "--fps", "10", "--size", "64x48"},
                          display.environment());
        ASSERT_TRUE(kiro.waitForError("capture 100/1201 frames", 300)) << kiro.err();
        if (serverDies) {
            kill(display.pid(), SIGKILL);
        } else {
            const std::string window = display.findWindow("^KIRO$", 60);
            ASSERT_FALSE(window.empty());
            ChildProcess close("xdotool", {}, {"windowclose", window}, display.environment());
            ASSERT_EQ(close.wait(60), 0) << close.err();
        }
        EXPECT_EQ(kiro.wait(120), 1) << serverDies << "\n" << kiro.err();
        const std::vector<std::string> lines = messageLines(kiro.err());
        ASSERT_EQ(lines.size(), 1u) << kiro.err();
        EXPECT_NE(lines[0].find("went away"), std::string::npos) << lines[0];
        EXPECT_EQ(dir.files(), (std::set<std::string>{"lost.mp4"})) << serverDies;
        EXPECT_TRUE(hiddenFiles(dir.path()).empty());
        const fs::path video = dir.path() / "lost.mp4";
        ASSERT_TRUE(fs::exists(video)) << kiro.err();
        EXPECT_TRUE(decodes(video));
        EXPECT_GE(std::stod(probe(video, "v", "stream=duration")), 10.0);
        EXPECT_LT(std::stod(probe(video, "v", "stream=duration")), 120.0);
    }
}

TEST_F(CaptureProgram, SpaceDuringACaptureChangesNothing)
{
    ASSERT_FALSE(programOnPath("xdotool").empty() || programOnPath("Xvfb").empty())
        << "Xvfb and xdotool are needed (scripts/deps.sh)";
    const std::vector<std::string> args = {"--fps", "5", "--size", "64x48"};
    std::vector<std::string> quiet = {"--capture", "quiet.mp4"};
    std::vector<std::string> pressed = {"--capture", "pressed.mp4"};
    quiet.insert(quiet.end(), args.begin(), args.end());
    pressed.insert(pressed.end(), args.begin(), args.end());
    {
        ChildProcess kiro(kKiro, dir.path(), quiet);
        ASSERT_EQ(kiro.wait(300), 0) << kiro.err();
    }
    {
        PrivateDisplay display;
        ASSERT_TRUE(display.ok());
        ChildProcess kiro(kKiro, dir.path(), pressed, display.environment());
        ASSERT_TRUE(kiro.waitForError("capture 50/601 frames", 300)) << kiro.err();
        const std::string window = display.findWindow("^KIRO$", 60);
        ASSERT_FALSE(window.empty());
        // Paused and resumed, and paused once more: a pause that held the clock would repeat
        // frames, or never end the capture.
        ASSERT_TRUE(display.key(window, "space"));
        ASSERT_TRUE(display.key(window, "space"));
        ASSERT_TRUE(display.key(window, "space"));
        // The keys came while the capture ran.
        EXPECT_EQ(kiro.err().find("capture: wrote"), std::string::npos) << kiro.err();
        ASSERT_EQ(kiro.wait(300), 0) << kiro.err();
    }
    EXPECT_EQ(probe(dir.path() / "pressed.mp4", "v", "stream=nb_frames"), "601");
    EXPECT_EQ(frameChecksums(dir.path() / "pressed.mp4"), frameChecksums(dir.path() / "quiet.mp4"));
    EXPECT_TRUE(readFile(dir.path() / "pressed.mp4") == readFile(dir.path() / "quiet.mp4"));
}

TEST_F(CaptureProgram, AnEncoderThatWroteNoVideoFailsTheCapture)
{
    // ffmpeg says all went well and leaves 11 bytes.
    EncoderStandIn encoder(dir.path(), "printf 'hello world' > \"$out\"; cat > /dev/null; exit 0");
    ChildProcess kiro(kKiro, dir.path(), {"--capture", "v.mp4", "--fps", "10", "--size", "64x48", "--duration", "2000"},
                      encoder.environment());
    EXPECT_EQ(kiro.wait(300), 1) << kiro.err();
    const std::vector<std::string> lines = messageLines(kiro.err());
    ASSERT_EQ(lines.size(), 1u) << kiro.err();
    EXPECT_NE(lines[0].find("11 bytes"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("wrote v.mp4"), std::string::npos) << lines[0];
    EXPECT_EQ(dir.files(), (std::set<std::string>{"bin"}));
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

TEST_F(CaptureProgram, AnEncoderThatFailsIsNamedWithItsOwnCause)
{
    struct Case {
        std::string why;
        std::string encoding;           // the stand-in's lines; empty: the real ffmpeg
        rlim_t fileSizeLimit;
        std::string says;
    };
    const Case cases[] = {
        // The real ffmpeg under a file-size limit: the kernel ends it with SIGXFSZ.
        {"file size limit", "", 100 * 1024, "File size limit exceeded"},
        // An encoder that stops with an error of its own: its last line is the cause.
        {"own error", "head -c 100000 > /dev/null; echo 'Error writing trailer: No space left on device' >&2; exit 1",
         RLIM_INFINITY, "No space left on device"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.path() / "bin");
        std::vector<std::string> environment = environmentWith();
        std::unique_ptr<EncoderStandIn> encoder;
        if (!c.encoding.empty()) {
            encoder = std::make_unique<EncoderStandIn>(dir.path(), c.encoding);
            environment = encoder->environment();
        }
        ChildProcess kiro(kKiro, dir.path(), {"--capture", "v.mp4", "--fps", "10", "--size", "256x192"}, environment,
                          c.fileSizeLimit);
        EXPECT_EQ(kiro.wait(300), 1) << c.why << "\n" << kiro.err();
        const std::vector<std::string> lines = messageLines(kiro.err());
        ASSERT_EQ(lines.size(), 1u) << c.why << "\n" << kiro.err();
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("Broken pipe"), std::string::npos) << lines[0];
        EXPECT_EQ(dir.files().count("v.mp4"), 0u) << c.why;
        EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << c.why;
    }
}

TEST_F(CaptureProgram, AFrameSizeTheEncoderCannotTakeIsRefusedBeforeTheDemoLoads)
{
    ChildProcess kiro(kKiro, dir.path(), {"--capture", "v.mp4", "--size", "16384x16384"});
    EXPECT_EQ(kiro.wait(120), 1) << kiro.err();
    // One line, ffmpeg's reason in it, and nothing of a window or a loading phase.
    const std::vector<std::string> lines = messageLines(kiro.err());
    ASSERT_EQ(lines.size(), 1u) << kiro.err();
    EXPECT_EQ(lines[0].rfind("capture: ffmpeg takes no 16384x16384 frames", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Invalid argument"), std::string::npos) << lines[0];
    EXPECT_TRUE(dir.files().empty());
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

}  // namespace
