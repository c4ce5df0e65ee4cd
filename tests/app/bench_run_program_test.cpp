// `kiro --bench` run whole as a child process on the test's display: the table it prints and the
// slot spans of its JSON file, which bench/own_code.sh matches against perf's sample times.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct SlotSpan {
    long frames = 0;
    double begin = 0.0;
    double end = 0.0;
    double frameSeconds = 0.0;  // the sum of its frame times
};

// The JSON file has one line per slot; each is read with a pattern rather than a JSON parser.
std::vector<SlotSpan> slotSpans(const std::string& json)
{
    static const std::regex slotLine(
        R"(\"frames\": (\d+),.*\"wall_s\": \[([-0-9.]+), ([-0-9.]+)\].*\"frame_ms\": \[([^\]]*)\])");
    std::vector<SlotSpan> spans;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, slotLine))
            continue;
        SlotSpan span;
        span.frames = std::stol(m[1]);
        span.begin = std::stod(m[2]);
        span.end = std::stod(m[3]);
        std::istringstream frames(m[4].str());
        for (std::string ms; std::getline(frames, ms, ',');)
            span.frameSeconds += std::stod(ms) / 1000.0;
        spans.push_back(span);
    }
    return spans;
}

TEST(BenchRun, SlotSpansTileTheMainLoopOnTheMonotonicClock)
{
    const ScratchDirectory run("kiro-bench", ScratchDirectory::BuildData);
    const fs::path& dir = run.path();

    // The last two slots of the timeline at 30 fps: 600 frames.
    const double before = monotonicSeconds();
    ChildProcess kiro(kKiro, dir, {"--windowed", "--bench", "--fps", "30", "--start", "100000", "--bench-json", "bench.json"},
                      environmentWith({"SDL_AUDIODRIVER=dummy"}));
    ASSERT_EQ(kiro.wait(300), 0) << kiro.err();
    const double after = monotonicSeconds();

    // The table: one column per figure kiro measures itself, the program thread's CPU share last.
    const std::string out = kiro.out();
    static const std::regex header(R"(\nslot ms +layers +frames +median +p99 +first +p99/med +CPU %\n)");
    EXPECT_TRUE(std::regex_search(out, header)) << out;
    EXPECT_NE(out.find("bench/own_code.sh"), std::string::npos) << out;

    std::ifstream file(dir / "bench.json", std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<SlotSpan> spans = slotSpans(json);
    ASSERT_FALSE(spans.empty()) << json;

    // Slots the run skipped have no span; the drawn ones follow each other without a gap, inside
    // the time the process ran, each as long as its frames.
    long drawnFrames = 0;
    const SlotSpan* previous = nullptr;
    for (size_t i = 0; i < spans.size(); ++i) {
        const SlotSpan& s = spans[i];
        if (s.frames == 0) {
            EXPECT_EQ(s.begin, 0.0) << "slot " << i;
            EXPECT_EQ(s.end, 0.0) << "slot " << i;
            continue;
        }
        drawnFrames += s.frames;
        EXPECT_GT(s.begin, before) << "slot " << i;
        EXPECT_LT(s.end, after) << "slot " << i;
        EXPECT_LT(s.begin, s.end) << "slot " << i;
        // Frame times are written to the microsecond, the span's ends to the microsecond too.
        EXPECT_NEAR(s.end - s.begin, s.frameSeconds, 1e-6 * static_cast<double>(s.frames + 2)) << "slot " << i;
        if (previous != nullptr) {
            EXPECT_EQ(s.begin, previous->end) << "slot " << i;
        }
        previous = &s;
    }
    EXPECT_EQ(drawnFrames, 600);
}

TEST(BenchRun, DurationMeasuresOnlyThatStretchOfTheTimeline)
{
    const ScratchDirectory run("kiro-bench-duration", ScratchDirectory::BuildData);
    const fs::path& dir = run.path();

    // 1 s from the start of the "greetings2" slot at 30 fps: the frames at 100033 ms to 101000
    // ms, the last the one that reaches the end; the slot after it is never reached.
    ChildProcess kiro(kKiro, dir,
                      {"--windowed", "--bench", "--fps", "30", "--start", "100000", "--duration", "1000",
                       "--bench-json", "bench.json"},
                      environmentWith({"SDL_AUDIODRIVER=dummy"}));
    ASSERT_EQ(kiro.wait(300), 0) << kiro.err();

    std::ifstream file(dir / "bench.json", std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<SlotSpan> spans = slotSpans(json);
    ASSERT_FALSE(spans.empty()) << json;
    long drawnFrames = 0;
    size_t slotsDrawn = 0;
    for (const SlotSpan& s : spans) {
        drawnFrames += s.frames;
        slotsDrawn += s.frames > 0 ? 1 : 0;
    }
    EXPECT_EQ(slotsDrawn, 1u) << json;
    EXPECT_EQ(drawnFrames, 30) << json;
}

}  // namespace
