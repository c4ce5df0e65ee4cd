// The parts of live reload that need no GL: when the command line turns it on, and the one line
// a shader that does not compile is told in, from the info logs of the drivers kiro meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "render/shader.h"

namespace {

// Strings go in and values are compared, with no window or driver involved: parseOptions fills an
// Options that liveReloadWanted then judges, the usage text is searched for two names, and
// compileProblemLine must match the expected text exactly. The cases sit in tables whose rows
// share no state, so a new row can go anywhere.
TEST(LiveReloadOptions, RealTimePlayHasItAndTheFixedStepModesOnlyWithLive)
{
    struct Case {
        std::vector<std::string> args;
        bool live;
    };
    // With no arguments the answer is true, and --windowed or --screenshot-at leaves it so.
    // --offline, --capture and --bench each turn it off until --live is added.
    const Case cases[] = {
        {{}, true},
        {{"--windowed"}, true},
        {{"--windowed", "--screenshot-at", "100"}, true},
        {{"--offline", "60"}, false},
        {{"--offline", "60", "--live"}, true},
        {{"--capture", "a.mp4"}, false},
        {{"--capture", "a.mp4", "--live"}, true},
        {{"--bench"}, false},
        {{"--bench-realtime"}, false},
        {{"--bench", "--live"}, true},
        {{"--live", "--windowed"}, true},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so that a flag set by one row cannot leak into the next.
        Options options;
        std::string error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(liveReloadWanted(options), c.live) << ::testing::PrintToString(c.args);
    }
    Options options;
    std::string error;
    // --live is a bare flag, so a value attached with = fails the parse.
    EXPECT_FALSE(parseOptions({"--live=1"}, &options, &error));
    EXPECT_EQ(error, "--live takes no value");
}

TEST(LiveReloadOptions, TheUsageNamesLiveAndF5)
{
    const std::string usage = usageText();
    EXPECT_NE(usage.find("--live"), std::string::npos);
    EXPECT_NE(usage.find("F5"), std::string::npos);
}

TEST(CompileProblemLine, TheFirstErrorWithItsLine)
{
    struct Case {
        const char* driver;
        const char* log;
        const char* line;
    };
    const Case cases[] = {
        {"Mesa", "0:12(5): error: `foo' undeclared\n", "data/x.fp:12: error: `foo' undeclared"},
        {"Mesa, a warning first", "0:3(1): warning: unused\n0:7(22): error: syntax error, unexpected ';'\n",
         "data/x.fp:7: error: syntax error, unexpected ';'"},
        {"NVIDIA", "0(12) : error C1008: undefined variable \"foo\"\n",
         "data/x.fp:12: error C1008: undefined variable \"foo\""},
        {"AMD and others", "ERROR: 0:9: 'foo' : undeclared identifier \nERROR: 1 compilation errors.  No code generated.\n",
         "data/x.fp:9: error: 'foo' : undeclared identifier"},
        {"only a warning with a line", "0:4(2): warning: something\n", "data/x.fp:4: warning: something"},
        {"no line at all", "syntax error\nmore\n", "data/x.fp: syntax error"},
        {"an empty log", "", "data/x.fp: does not compile"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compileProblemLine("data/x.fp", c.log), c.line) << c.driver;
}

}  // namespace
