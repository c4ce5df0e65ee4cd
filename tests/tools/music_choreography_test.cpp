// check_music on tracks made here: each check that keeps the analyser band's motion in shape
// must fail on the fault it names, and pass a track without it. A fixture is the first 26 s of
// the timeline (the opening, the first pig slot, the first tube slot) with a kick every half
// second on a body at 44100 / 1024 Hz (the band's entry 1), encoded with lame and measured by
// the tool as it measures the demo's music.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace {

const std::string kTools = std::string(KIRO_BINARY_DIR) + "/tools/";
constexpr int kRate = 44100;
constexpr double kSeconds = 26.0;
constexpr double kBodyHz = 44100.0 / 1024.0;

// A kick's body: amplitude, how long it holds, and its fall after that: the share `tail` of it
// falls with time constant tailDecay, the rest with `decay`.
struct Kicks {
    double amplitude;
    double hold;
    double decay;
    double from;  // the first kick, seconds
    double tail = 0.0;
    double tailDecay = 1.0;
};

// Interleaved 16-bit stereo of kicks every half second from kicks.from, as raw samples, over
// a hiss of its own in each channel (so the track is stereo; it is far too faint in any one
// spectrum entry to move the band).
std::vector<int16_t> kickTrack(const Kicks& kicks)
{
    const size_t frames = static_cast<size_t>(kSeconds * kRate);
    std::vector<int16_t> pcm(2 * frames, 0);
    uint32_t noise = 12345;
    for (int16_t& sample : pcm) {
        noise = noise * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(static_cast<int32_t>(noise >> 16) / 5 - 6553);
    }
    for (double onset = kicks.from; onset < kSeconds - 1.0; onset += 0.5) {
        const size_t first = static_cast<size_t>(std::llround(onset * kRate));
        for (size_t i = 0; i < static_cast<size_t>(0.45 * kRate); ++i) {
            const double t = static_cast<double>(i) / kRate;
            double env = std::min(1.0, t / 0.001);
            if (t > kicks.hold) {
                const double after = t - kicks.hold;
                env *= (1.0 - kicks.tail) * std::exp(-after / kicks.decay) + kicks.tail * std::exp(-after / kicks.tailDecay);
            }
            const double v = kicks.amplitude * env * std::sin(2.0 * 3.141592653589793 * kBodyHz * t);
            for (size_t c = 0; c < 2; ++c) {
                int16_t& sample = pcm[2 * (first + i) + c];
                sample = static_cast<int16_t>(std::clamp(std::lround(v * 32767.0) + sample, -32000L, 32000L));
            }
        }
    }
    return pcm;
}

// check_music's report on an MP3 of the given kicks.
std::string reportOn(const ScratchDirectory& dir, const Kicks& kicks)
{
    const std::string raw = (dir.path() / "kicks.raw").string(), mp3 = (dir.path() / "kicks.mp3").string();
    const std::vector<int16_t> pcm = kickTrack(kicks);
    FILE* f = std::fopen(raw.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f)
        return "";
    std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), f);
    std::fclose(f);
    const std::string encode = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -b 192 '" + raw +
                               "' '" + mp3 + "'";
    EXPECT_EQ(std::system(encode.c_str()), 0) << encode;
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((kTools + "check_music '" + mp3 + "' 2>&1").c_str(), "r"),
                                               pclose);
    EXPECT_NE(pipe, nullptr);
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

// The report's line for the section of that name.
std::string lineOf(const std::string& report, const std::string& section)
{
    const size_t at = report.find(section);
    if (at == std::string::npos)
        return "";
    const size_t begin = report.rfind('\n', at) + 1, end = report.find('\n', at);
    return report.substr(begin, end - begin);
}

struct Case {
    const char* what;
    Kicks kicks;
    const char* section;
    const char* fault;  // what the line must say; nullptr: the line reports no fault
};

class CheckMusicFaults : public ::testing::TestWithParam<Case> {};

TEST_P(CheckMusicFaults, AreReportedPerSection)
{
    const Case& c = GetParam();
    ScratchDirectory dir("kiro-check-music");
    const std::string line = lineOf(reportOn(dir, c.kicks), c.section);
    ASSERT_FALSE(line.empty()) << "no line for " << c.section;
    if (c.fault)
        EXPECT_NE(line.find(std::string("<- ") + c.fault), std::string::npos) << line;
    else
        EXPECT_EQ(line.find("<-"), std::string::npos) << line;
}

// Kicks that hold the band at 1.0 for 110 ms (a square wave on the screen), kicks that fall
// smoothly, kicks that drop a fifth at once and then linger above half past the next kick, and an
// opening whose first kick comes late.
const Kicks kHeld = {1.15, 0.11, 0.005, 0.5};
const Kicks kFalling = {0.75, 0.0, 0.17, 0.5};
const Kicks kLingering = {0.75, 0.0, 0.06, 0.5, 0.55, 3.0};
const Kicks kLateStart = {0.75, 0.0, 0.17, 3.0};

INSTANTIATE_TEST_SUITE_P(
    Band, CheckMusicFaults,
    ::testing::Values(Case{"held", kHeld, "pig, first groove", "a hit holds its peak"},
                      Case{"held", kHeld, "tubes, break", "1.0 more than once, or for a frame or longer"},
                      Case{"falling", kFalling, "pig, first groove", nullptr},
                      Case{"falling", kFalling, "opening, man", nullptr},
                      Case{"falling", kFalling, "tubes, break", "no reset, or an even number of frames at 1.0"},
                      Case{"lingering", kLingering, "pig, first groove", "a hit falls too fast or too slow"},
                      Case{"late", kLateStart, "opening, man", "no burst in the first second"}),
    [](const ::testing::TestParamInfo<Case>& param) {
        std::string name = std::string(param.param.what) + "_" + param.param.section;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

}  // namespace
