// The bench options of the command line: --bench, --bench-realtime, --fps, --bench-json, what
// they take and which combinations are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

// Runs parseOptions over tables of argument lists, one of accepted forms and one of refused forms,
// then looks for the option names in usageText(). Each row parses into a fresh Options and error
// string, so nothing one row sets can reach the next.
TEST(BenchOptions, AcceptedForms)
{
    struct Case {
        std::vector<std::string> args;
        bool bench;
        bool realtime;
        int fps;
        std::string json;
    };
    // An fps of 0 is what a row without --fps leaves behind. Values come after "=" or as the next
    // argument, and the options may stand in either order. 100000 is accepted here and 100001
    // refused below, which pins the upper limit.
    const Case cases[] = {
        {{}, false, false, 0, ""},
        {{"--bench"}, true, false, 0, ""},
        {{"--bench", "--fps", "30"}, true, false, 30, ""},
        {{"--fps=120", "--bench"}, true, false, 120, ""},
        {{"--bench", "--bench-json", "out.json"}, true, false, 0, "out.json"},
        {{"--bench-json=a b.json", "--bench"}, true, false, 0, "a b.json"},
        {{"--bench-realtime", "--windowed"}, false, true, 0, ""},
        {{"--bench-realtime", "--bench-json", "r.json"}, false, true, 0, "r.json"},
        {{"--bench", "--fps", "100000"}, true, false, 100000, ""},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        // A refused row ends the test here, as its fields would mean nothing to the checks below.
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options.bench, c.bench) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.benchRealtime, c.realtime) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.fps, c.fps) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.benchJson, c.json) << ::testing::PrintToString(c.args);
        // The rate of --fps must not end up in the offline field: "--bench --fps 30" gives fps 30
        // and offlineFps 0.
        EXPECT_EQ(options.offlineFps, 0);
    }
}

TEST(BenchOptions, RefusedForms)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--bench", "--fps"},                       // value missing
        {"--bench", "--fps", "0"},
        {"--bench", "--fps", "-5"},
        {"--bench", "--fps", "100001"},
        {"--bench", "--fps", "60fps"},
        {"--bench=1"},                              // takes no value
        {"--bench-realtime=yes"},
        {"--bench-json", "x.json"},                 // no bench to write
        {"--bench", "--bench-json"},
        {"--bench", "--bench-json="},
        {"--bench", "--bench-realtime"},            // two clocks
        {"--bench", "--offline", "60"},
        {"--bench-realtime", "--offline=30"},
    };
    for (const auto& args : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions(args, &options, &error)) << ::testing::PrintToString(args);
        // A refusal must also leave a message; returning false alone is not enough.
        EXPECT_FALSE(error.empty()) << ::testing::PrintToString(args);
    }
}

TEST(BenchOptions, UsageNamesThem)
{
    const std::string usage = usageText();
    // Only the presence of each name is checked, so the wording around it can change freely.
    for (const char* option : {"--bench", "--bench-realtime", "--fps", "--bench-json"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
