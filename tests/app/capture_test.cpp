// The parts of video capture that need no GL and no ffmpeg: how many frames a capture holds, the
// argument vector ffmpeg gets, the part files' names and their cleanup, the progress line, the
// PATH search, the check of what ffmpeg wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/capture.h"

#include "support/scratch_directory.h"

namespace {

struct CountCase {
    int fps;
    uint32_t startMs;
    uint32_t endMs;
    int64_t frames;
};

TEST(CaptureFrames, OneFramePerStepUpToTheEndPlusTheHeldFirstFrame)
{
    const CountCase cases[] = {
        // The whole demo: frames at 1/fps .. 120 s, and the first one twice.
        {60, 0, 120000, 7201},
        {10, 0, 120000, 1201},
        {5, 0, 120000, 601},
        {10, 20000, 23000, 31},
        {10, 0, 30000, 301},
        {60, 61000, 62000, 61},
        // 7 steps a second: the end falls between two frames; the frame past it is the last.
        {7, 0, 1100, 9},
        // Nothing left to draw.
        {60, 120000, 120000, 0},
    };
    for (const CountCase& c : cases) {
        EXPECT_EQ(captureFrameCount(c.fps, c.startMs, c.endMs, 120000), c.frames)
            << c.fps << " fps from " << c.startMs << " to " << c.endMs;
    }
}

TEST(CaptureFrames, AStepPastTheTimelinesEndDrawsNothing)
{
    // At 1 fps from 119.5 s the only step lands on 120.5 s, past the last slot: the engine stops
    // before drawing, so the video holds nothing.
    EXPECT_EQ(captureFrameCount(1, 119500, 121000, 120000), 0);
    // A step that lands on the end itself still draws.
    EXPECT_EQ(captureFrameCount(2, 119500, 120000, 120000), 2);
}

std::vector<std::string>::const_iterator find(const std::vector<std::string>& args, const std::string& value)
{
    return std::find(args.begin(), args.end(), value);
}

// The value after an option, or "" when the option is absent.
std::string after(const std::vector<std::string>& args, const std::string& option)
{
    const auto at = find(args, option);
    return at == args.end() || at + 1 == args.end() ? std::string() : *(at + 1);
}

TEST(CaptureFfmpeg, FileNamesAreNeverReadAsOptionsOrProtocols)
{
    CaptureSettings s;
    s.path = "-y; rm -rf x.mp4";
    s.musicFile = "data/olv.mp3";
    const std::vector<std::string> args = ffmpegArguments(s, "http://host/-out.mp4.part", 100);
    EXPECT_EQ(args.back(), "file:http://host/-out.mp4.part");
    EXPECT_NE(find(args, "file:data/olv.mp3"), args.end());
    // The user's name appears only as the one argument that carries it.
    for (const std::string& a : args)
        EXPECT_EQ(a.find("rm -rf"), std::string::npos) << a;
    EXPECT_EQ(args[args.size() - 2], "mp4");
}

TEST(CaptureFfmpeg, RawFramesOfTheWindowSizeAtTheCaptureRate)
{
    CaptureSettings s;
    s.path = "v.mp4";
    s.musicFile = "data/olv.mp3";
    s.fps = 25;
    s.width = 1280;
    s.height = 720;
    s.startMs = 61000;
    const std::vector<std::string> args = ffmpegArguments(s, "v.mp4.part", 10);
    EXPECT_EQ(after(args, "-video_size"), "1280x720");
    EXPECT_EQ(after(args, "-framerate"), "25");
    EXPECT_EQ(after(args, "-pix_fmt"), "bgra");
    EXPECT_EQ(after(args, "-c:v"), "libx264");
    EXPECT_EQ(after(args, "-c:a"), "aac");
    EXPECT_EQ(after(args, "-ss"), "61.000000");
    EXPECT_EQ(after(args, "-vf").find("vflip"), 0u);
    EXPECT_EQ(after(args, "-vf").find("pad="), std::string::npos);
}

TEST(CaptureFfmpeg, TheMusicIsCutAtTheVideosEnd)
{
    // The music runs on past the end of a --duration, and ends before the last picture of the
    // timeline has been shown: the track stops with the last frame, made up with silence where
    // the music ends first.
    CaptureSettings s;
    s.path = "v.mp4";
    s.musicFile = "data/olv.mp3";
    s.fps = 10;
    s.startMs = 115000;
    const std::vector<std::string> args = ffmpegArguments(s, "v.mp4.part", 51);
    EXPECT_EQ(after(args, "-ss"), "115.000000");
    EXPECT_EQ(after(args, "-t"), "5.100000");
    EXPECT_EQ(after(args, "-af"), "apad=whole_dur=5.100000");
    // -t before the music's -i: an input option, so the video is not cut.
    EXPECT_LT(find(args, "-t"), find(args, "file:data/olv.mp3"));
    EXPECT_GT(find(args, "-t"), find(args, "pipe:0"));
}

TEST(CaptureFfmpeg, WithoutMusicThereIsNoAudioInput)
{
    CaptureSettings s;
    s.path = "v.mp4";
    const std::vector<std::string> args = ffmpegArguments(s, "v.mp4.part", 31);
    EXPECT_EQ(find(args, "-c:a"), args.end());
    EXPECT_EQ(std::count(args.begin(), args.end(), "-i"), 1);
    EXPECT_EQ(find(args, "1:a:0"), args.end());
}

TEST(CaptureFfmpeg, OddSizesArePaddedForTheHalvedChroma)
{
    for (const auto& [w, h] : {std::pair{97, 72}, std::pair{96, 73}, std::pair{1, 1}}) {
        CaptureSettings s;
        s.width = w;
        s.height = h;
        const std::vector<std::string> args = ffmpegArguments(s, "v.part", 1);
        EXPECT_NE(after(args, "-vf").find("pad=ceil(iw/2)*2:ceil(ih/2)*2"), std::string::npos) << w << "x" << h;
    }
}

TEST(CapturePartFiles, AHiddenNameOfTheProcessBesideTheVideo)
{
    EXPECT_EQ(capturePartPath("v.mp4", 4321), ".v.mp4.4321.part");
    EXPECT_EQ(capturePartPath("out/-a b.mp4", 7, "cut.part"), "out/.-a b.mp4.7.cut.part");
    EXPECT_EQ(capturePartPath("/tmp/x/v.mp4", 12), "/tmp/x/.v.mp4.12.part");
}

TEST(CapturePartFiles, OnlyThoseOfTheTargetWhoseProcessIsGoneAreRemoved)
{
    const ScratchDirectory scratch("kiro-parts");
    const std::filesystem::path& dir = scratch.path();
    // A process id that was in use and is free now: a child that has ended and been reaped.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string gone = std::to_string(ended);
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {".v.mp4." + gone + ".part", true},
        {".v.mp4." + gone + ".cut.part", true},
        // This process's own id: it has made no part file yet, one of that name is stale.
        {".v.mp4." + std::to_string(getpid()) + ".part", true},
        // Process 1 always runs.
        {".v.mp4.1.part", false},
        {".w.mp4." + gone + ".part", false},
        {".v.mp4." + gone + ".part.old", false},
        {".v.mp4.x" + gone + ".part", false},
        {"v.mp4.part", false},
        {"v.mp4", false},
    };
    for (const Case& c : cases)
        std::ofstream(dir / c.name) << "x";
    EXPECT_EQ(removeStalePartFiles((dir / "v.mp4").string()), 3);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
}

TEST(CaptureProgress, FramesTotalSpeedAndTimeLeft)
{
    EXPECT_EQ(captureProgressText(120, 7201, 4.0, 60, 10),
              "capture [..........] 120/7201 frames  30.0 fps (0.50x)  3:56 left");
    EXPECT_EQ(captureProgressText(3600, 7200, 60.0, 60, 10),
              "capture [#####.....] 3600/7200 frames  60.0 fps (1.00x)  1:00 left");
    EXPECT_EQ(captureProgressText(7200, 7200, 100.0, 60, 4), "capture [####] 7200/7200 frames  72.0 fps (1.20x)  0:00 left");
    // Before anything was timed: no speed to show.
    EXPECT_EQ(captureProgressText(0, 7201, 0.0, 60, 0), "capture 0/7201 frames");
    EXPECT_EQ(captureProgressText(1, 100000, 1.0, 60, 0), "capture 1/100000 frames  1.0 fps (0.02x)  27:46:39 left");
}

TEST(CaptureFfmpeg, ProgramsAreFoundInPathOnly)
{
    const ScratchDirectory scratch("kiro-path");
    const std::filesystem::path& dir = scratch.path();
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "tool") << "#!/bin/sh\n";
    chmod((dir / "tool").c_str(), 0755);
    std::ofstream(dir / "plain") << "not executable\n";

    const char* saved = std::getenv("PATH");
    const std::string previous = saved ? saved : "";
    setenv("PATH", ("/nonexistent:" + (dir / "sub").string() + ":" + dir.string()).c_str(), 1);
    EXPECT_EQ(findProgram("tool"), (dir / "tool").string());
    EXPECT_EQ(findProgram("plain"), "");
    EXPECT_EQ(findProgram("sub"), "") << "a directory is no program";
    EXPECT_EQ(findProgram("kiro-no-such-program"), "");
    setenv("PATH", previous.c_str(), 1);
}

// An MP4 box: a 32-bit big-endian size (header included) and a four-letter type.
std::string box(const std::string& type, size_t bodyBytes)
{
    const size_t size = 8 + bodyBytes;
    std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)};
    return out + type + std::string(bodyBytes, '\0');
}

TEST(CaptureVideoCheck, OnlyAWholeMp4WithItsIndexAndFramesPasses)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool sound;
        const char* says;
    };
    const std::string ftyp = box("ftyp", 16);
    const std::string largeMdat = std::string("\0\0\0\1mdat", 8) + std::string("\0\0\0\0\0\0\0\x18", 8) +
                                  std::string(8, '\0');
    const Case cases[] = {
        {"ffmpeg's own layout with faststart", ftyp + box("moov", 40) + box("free", 0) + box("mdat", 100), true, ""},
        {"the index after the frames", ftyp + box("mdat", 100) + box("moov", 40), true, ""},
        {"a 64-bit frames box", ftyp + box("moov", 40) + largeMdat, true, ""},
        {"eleven bytes", "hello world", false, "11 bytes"},
        {"empty", "", false, "without any box"},
        {"no index", ftyp + box("mdat", 100), false, "moov"},
        {"no frames", ftyp + box("moov", 40), false, "mdat"},
        {"cut short", (ftyp + box("moov", 40) + box("mdat", 100)).substr(0, 100), false, "mdat box runs past"},
        {"a header cut short", ftyp + box("moov", 40) + std::string("\0\0", 2), false, "cut short"},
    };
    const std::string path = ::testing::TempDir() + "kiro-video-check.mp4";
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string problem;
        EXPECT_EQ(checkVideoContainer(fd, &problem), c.sound) << c.what;
        if (!c.sound) {
            EXPECT_NE(problem.find(c.says), std::string::npos) << c.what << ": " << problem;
        }
        close(fd);
    }
    std::remove(path.c_str());
}

}  // namespace
