// The demo program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

// Feeds argument lists straight to parseOptions, without starting the program, and checks the
// Options or the error text that comes back. Accepted and refused command lines each have a table
// whose rows pair the arguments with the expected outcome, so a new case is one more row. Every
// row gets fresh Options, so no row depends on another.
struct GoodCase {
    std::vector<std::string> args;
    bool windowed;
    int offlineFps;
    // Expected in ascending order with repeats kept, whatever the order given: "7,7" followed by a
    // second option with "3" gives 3, 7, 7.
    std::vector<uint32_t> screenshotTimes;
    bool help;
};

TEST(Options, AcceptedCommandLines)
{
    const GoodCase cases[] = {
        {{}, false, 0, {}, false},
        {{"--windowed"}, true, 0, {}, false},
        {{"--offline", "60"}, false, 60, {}, false},
        {{"--offline=25", "--windowed"}, true, 25, {}, false},
        {{"--offline", "100000"}, false, 100000, {}, false},
        {{"--screenshot-at", "5000"}, false, 0, {5000}, false},
        {{"--screenshot-at", "30000,0,10500"}, false, 0, {0, 10500, 30000}, false},
        {{"--screenshot-at=7,7", "--screenshot-at", "3"}, false, 0, {3, 7, 7}, false},
        {{"--screenshot-at", "4294967295"}, false, 0, {4294967295u}, false},
        {{"--help"}, false, 0, {}, true},
        {{"--windowed", "--offline", "30", "--screenshot-at", "1000,2000", "-h"}, true, 30, {1000, 2000}, true},
    };
    for (const GoodCase& c : cases) {
        Options options;
        // Rows without --offline expect 0, so this -1 shows that parseOptions sets the field
        // itself rather than leaving what the caller had.
        options.offlineFps = -1;
        std::string error = "untouched";
        // A refused row ends the whole test here, since its options would not be worth comparing.
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options.windowed, c.windowed) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.offlineFps, c.offlineFps) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.screenshotTimes, c.screenshotTimes) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.help, c.help) << ::testing::PrintToString(c.args);
    }
}

struct BadCase {
    std::vector<std::string> args;
    // Either the option's name or the offending value, as a substring: "1000,,2000" must be quoted
    // whole, while "--offline 0" need only name --offline.
    std::string mentions;   // the message names what was wrong
};

TEST(Options, RefusedCommandLinesSayWhy)
{
    // Limits are tried one step past the accepted ones: 100001 against 100000 frames a second,
    // 4294967296 against the largest 32-bit time.
    const BadCase cases[] = {
        {{"--fullscreen"}, "--fullscreen"},
        {{"windowed"}, "windowed"},
        {{"-w"}, "-w"},
        {{"--offline"}, "--offline"},
        {{"--offline", "0"}, "--offline"},
        {{"--offline", "-5"}, "--offline"},
        {{"--offline", "60fps"}, "60fps"},
        {{"--offline", "29.97"}, "29.97"},
        {{"--offline", "100001"}, "100001"},
        {{"--offline", "99999999999999999999999"}, "--offline"},
        {{"--offline="}, "--offline"},
        {{"--screenshot-at"}, "--screenshot-at"},
        {{"--screenshot-at", ""}, "--screenshot-at"},
        {{"--screenshot-at", "1000,"}, "1000,"},
        {{"--screenshot-at", ",1000"}, ",1000"},
        {{"--screenshot-at", "1000,,2000"}, "1000,,2000"},
        {{"--screenshot-at", "4294967296"}, "4294967296"},
        {{"--screenshot-at", "1 000"}, "1 000"},
        {{"--screenshot-at", "+5"}, "+5"},
        {{"--windowed=yes"}, "--windowed"},
        {{"--windowed", "--bogus"}, "--bogus"},
    };
    for (const BadCase& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.mentions), std::string::npos) << ::testing::PrintToString(c.args) << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST(Options, UsageNamesEveryOption)
{
    const std::string usage = usageText();
    // The placeholders FPS and MS are part of the match. The list is kept by hand, so a new option
    // is not checked until added.
    for (const char* option : {"--windowed", "--offline FPS", "--screenshot-at MS", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // Searching backwards from position 0 can match only there, so the text must begin with these
    // words.
    EXPECT_EQ(usage.rfind("usage: kiro", 0), 0u);
}

}  // namespace
