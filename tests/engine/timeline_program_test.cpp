// The timeline file on the kiro program itself, in a window on an X server of the test's own,
// from a data directory of the test's (a copy of the built data): a file that moves a cut moves
// it in the bench's slot list, read at the start or saved while the demo plays; a broken one
// keeps the timeline as it was and says so in one line. The test waits for files, lines on
// stderr and the program's end, never for a fixed time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program.h"
#include "support/program_pictures.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;


// The shipped timeline with the cut between greetings2 and credits2 moved from 110 s to 114 s.
std::string movedCut()
{
    std::ifstream in(fs::path(KIRO_DATA_DIR) / "timeline.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string moved = std::regex_replace(text.str(), std::regex(R"(greetings2 +1 +100000 +110000)"),
                                           "greetings2   1      100000  114000");
    moved = std::regex_replace(moved, std::regex(R"(credits2 +1 +110000 +120000)"), "credits2     1      114000  120000");
    return moved;
}

// The shipped timeline with a layer on line 17 that no one registered.
std::string brokenTimeline()
{
    std::ifstream in(fs::path(KIRO_DATA_DIR) / "timeline.txt", std::ios::binary);
    std::string text;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    lines.insert(lines.begin() + 16, "credits3     1      110000  120000");
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

void saveByRename(const fs::path& path, const std::string& text)
{
    std::ofstream(path.string() + ".new", std::ios::binary) << text;
    fs::rename(path.string() + ".new", path);
}

// The rows of the bench's slot table: "START-END LAYERS FRAMES ...", as (span, layers, frames).
struct SlotRow {
    std::string span;
    std::string layers;
    long frames = 0;
};

std::vector<SlotRow> slotRows(const std::string& out)
{
    static const std::regex row(R"(^(\d+-\d+) +(\S+(?: \(earlier timeline\))?) +(\d+) )");
    std::vector<SlotRow> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            rows.push_back({m[1], m[2], std::stol(m[3])});
    }
    return rows;
}

const SlotRow* findRow(const std::vector<SlotRow>& rows, const std::string& span, const std::string& layers)
{
    for (const SlotRow& r : rows) {
        if (r.span == span && r.layers == layers)
            return &r;
    }
    return nullptr;
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class TimelineProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
        // A copy of the data: the test writes into it.
        fs::copy(KIRO_DATA_DIR, dir / "data", fs::copy_options::recursive);
        env = display.environment();
        env.push_back("SDL_AUDIODRIVER=dummy");
    }

    PrivateDisplay display;
    const ScratchDirectory run{"kiro-timeline-program"};
    const fs::path dir = run.path();
    const fs::path file = dir / "data" / "timeline.txt";
    std::vector<std::string> env;
};

// Saved while a real-time bench plays: the schedule is rebuilt and the bench lists the new
// slots; the frames of the slot the demo was in are kept as the earlier timeline's.
TEST_F(TimelineProgram, ATimelineSavedWhilePlayingMovesACutInTheBenchsSlotList)
{
    ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
    ChildProcess kiro(kKiro, dir, {"--windowed", "--bench-realtime", "--live", "--screenshot-at", "0"}, env);
    const std::string window = display.findWindow("^KIRO$", kProgramLimitSeconds);
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
    // The first frame is saved: the main loop, and with it the live reload, runs.
    ASSERT_TRUE(waitForFile(dir / "screenshot_0.tga", kiro, kProgramLimitSeconds)) << kiro.err();

    saveByRename(file, movedCut());
    ASSERT_TRUE(kiro.waitForError("live_reload: timeline reloaded, 17 entries (data/timeline.txt)", kProgramLimitSeconds)) << kiro.err();
    // Well before 110 s of a two-minute run on the real clock: the moved slots are still ahead.
    EXPECT_TRUE(display.key(window, "Escape"));
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();

    const std::vector<SlotRow> rows = slotRows(kiro.out());
    EXPECT_NE(findRow(rows, "100000-114000", "greetings2"), nullptr) << kiro.out();
    EXPECT_NE(findRow(rows, "114000-120000", "credits2"), nullptr) << kiro.out();
    EXPECT_EQ(findRow(rows, "110000-120000", "credits2"), nullptr) << "the old slot is still listed\n" << kiro.out();
    // The first slot kept its frames: the new timeline has it as it was.
    const SlotRow* const first = findRow(rows, "0-10500", "man1");
    ASSERT_NE(first, nullptr) << kiro.out();
    EXPECT_GT(first->frames, 0) << kiro.out();
    EXPECT_EQ(kiro.err().find("timeline: "), std::string::npos) << kiro.err();
}

// A broken file saved while the demo plays changes nothing and is told in one line; read at the
// start, the same file leaves the built-in timeline in place, told the same way.
TEST_F(TimelineProgram, ABrokenTimelineKeepsTheOneInUseWithOneLine)
{
    ASSERT_FALSE(programOnPath("xdotool").empty()) << "xdotool is needed (scripts/deps.sh)";
    const std::string told = "timeline: data/timeline.txt:17: no layer is named 'credits3'";
    {
        ChildProcess kiro(kKiro, dir, {"--windowed", "--bench-realtime", "--live", "--screenshot-at", "0"}, env);
        const std::string window = display.findWindow("^KIRO$", kProgramLimitSeconds);
        ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
        ASSERT_TRUE(waitForFile(dir / "screenshot_0.tga", kiro, kProgramLimitSeconds)) << kiro.err();
        saveByRename(file, brokenTimeline());
        ASSERT_TRUE(kiro.waitForError(told + "\n", kProgramLimitSeconds)) << kiro.err();
        // A picture asked for after the line: frames went on after the broken file was seen.
        EXPECT_TRUE(display.key(window, "F11"));
        ASSERT_TRUE(waitForFile(dir / "screenshot_1.tga", kiro, kProgramLimitSeconds)) << kiro.err();
        EXPECT_TRUE(display.key(window, "Escape"));
        EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();

        const std::vector<SlotRow> rows = slotRows(kiro.out());
        EXPECT_EQ(rows.size(), 13u) << kiro.out();
        EXPECT_NE(findRow(rows, "100000-110000", "greetings2"), nullptr) << kiro.out();
        EXPECT_NE(findRow(rows, "110000-120000", "credits2"), nullptr) << kiro.out();
        EXPECT_EQ(countOf(kiro.err(), "timeline: "), 1u) << kiro.err();
        EXPECT_EQ(countOf(kiro.out(), "earlier timeline"), 0u) << kiro.out();
    }
    // The broken file in place from the start: a fixed-step bench of the end of the timeline.
    ChildProcess kiro(kKiro, dir, {"--windowed", "--bench", "--fps", "10", "--start", "100000"}, env);
    EXPECT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(countOf(kiro.err(), "timeline: "), 1u) << kiro.err();
    EXPECT_NE(kiro.err().find(told + "\n"), std::string::npos) << kiro.err();
    const std::vector<SlotRow> rows = slotRows(kiro.out());
    EXPECT_NE(findRow(rows, "110000-120000", "credits2"), nullptr) << kiro.out();
}

// Read at the start, a file that moves a cut moves it for the whole run.
TEST_F(TimelineProgram, ATimelineFileReadAtTheStartMovesACutInTheBenchsSlotList)
{
    saveByRename(file, movedCut());
    ChildProcess kiro(kKiro, dir, {"--windowed", "--bench", "--fps", "10", "--start", "100000"}, env);
    ASSERT_EQ(kiro.wait(kProgramLimitSeconds), 0) << kiro.err();
    const std::vector<SlotRow> rows = slotRows(kiro.out());
    const SlotRow* const greetings = findRow(rows, "100000-114000", "greetings2");
    const SlotRow* const credits = findRow(rows, "114000-120000", "credits2");
    ASSERT_NE(greetings, nullptr) << kiro.out();
    ASSERT_NE(credits, nullptr) << kiro.out();
    // 10 fps from 100 s: the frames of 100.1 to 114.0 s and of 114.1 to 120.0 s.
    EXPECT_EQ(greetings->frames, 140) << kiro.out();
    EXPECT_EQ(credits->frames, 60) << kiro.out();
    EXPECT_EQ(kiro.err().find("timeline: "), std::string::npos) << kiro.err();
}

}  // namespace
