// The timeline file: the shipped one is the built-in timeline, good texts are read whole, and a
// text with anything wrong in it (as a hostile or careless file has) gives no entries and the
// first line that is wrong, with what is wrong with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/demo_script.h"
#include "engine/timeline.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// The layer names in the order demoLayers() gives them. The readers take this list as the names a
// file may use, so a layer missing from it makes a line naming it broken.
std::vector<std::string> demoLayerNames()
{
    std::vector<std::string> names;
    for (const DemoLayer& layer : demoLayers())
        names.emplace_back(layer.name);
    return names;
}

// Turns the demo's own table into TimelineEntry values so that it compares directly with what the
// reader fills in. The vectors are compared element by element, so the shipped file has to keep
// the table's order as well as its values.
std::vector<TimelineEntry> builtInTimeline()
{
    std::vector<TimelineEntry> entries;
    for (const DemoEntry& e : demoTimeline())
        entries.push_back(TimelineEntry{e.layer, e.track, e.startMs, e.endMs});
    return entries;
}

const std::vector<std::string> kNames = {"man1", "pig1", "credits"};

TEST(TimelineFile, TheShippedFileIsTheBuiltInTimeline)
{
    // The committed file and the copy a build puts in its data directory.
    for (const fs::path& path : {fs::path(KIRO_SOURCE_DIR) / "data" / kTimelineFileName,
                                 fs::path(KIRO_DATA_DIR) / kTimelineFileName}) {
        std::vector<TimelineEntry> entries;
        std::string problem;
        // An ASSERT leaves the whole test, so when the first path fails the second is not looked
        // at; the message names the path that failed.
        ASSERT_EQ(readTimelineFile(path.string(), demoLayerNames(), &entries, &problem), TimelineRead::Read)
            << path << ": " << problem;
        EXPECT_EQ(entries, builtInTimeline()) << path;
    }
}

TEST(TimelineFile, CommentsBlankLinesTabsAndCarriageReturnsArePassedOver)
{
    // The third line holds only spaces and a tab, the fourth ends in a carriage return after a
    // comment with bytes above 0x7F, and the last has no newline at all. Its end, 4294967295, is
    // the largest 32-bit value, one less than the time the broken cases refuse.
    const std::string text = "# a head of comments\n"
                             "\n"
                             "   \t \n"
                             "man1\t0\t0\t10500   # the figure, é in a comment\r\n"
                             "  pig1  0  10500  20500\n"
                             "credits 1 0 4294967295";
    std::vector<TimelineEntry> entries;
    TimelineProblem problem;
    ASSERT_TRUE(parseTimeline(text, kNames, &entries, &problem)) << problem.line << ": " << problem.what;
    EXPECT_EQ(entries, (std::vector<TimelineEntry>{{"man1", 0, 0, 10500},
                                                   {"pig1", 0, 10500, 20500},
                                                   {"credits", 1, 0, 4294967295u}}));
}

struct BrokenCase {
    const char* name;
    std::string text;
    size_t line;
    const char* words;      // a part of what is said
};

TEST(TimelineFile, ABrokenLineGivesNoEntriesAndSaysWhatIsWrongWithIt)
{
    const std::string good = "man1 0 0 1000\n";
    // Several cases sit right at a limit. 999 overlaps an end of 1000 by one millisecond, and 5001
    // passes a start of 5000 by one. The 900 nines make a line of 909 bytes, under the 1024 limit,
    // so the number is refused and not the line's length. The text with the NUL byte is given its
    // length, 18, because a plain literal would end at the NUL and leave only three fields.
    const std::vector<BrokenCase> cases = {
        {"an unknown layer", good + "pig2 0 1000 2000\n", 2, "no layer is named 'pig2'"},
        {"a layer name in another case", "MAN1 0 0 1000\n", 1, "no layer is named 'MAN1'"},
        {"too few fields", good + "pig1 0 1000\n", 2, "expected four fields, layer track start end, found 3"},
        {"too many fields", good + "pig1 0 1000 2000 3000\n", 2, "more than four fields, '3000'"},
        {"a negative time", "man1 0 -5 1000\n", 1, "the start is not a whole number ('-5')"},
        {"a time with a fraction", "man1 0 0 10.5\n", 1, "the end is not a whole number ('10.5')"},
        {"a time past 32 bits", "man1 0 0 4294967296\n", 1, "the end is too large ('4294967296', at most 4294967295)"},
        {"a huge number", "man1 0 0 " + std::string(5000, '9').substr(0, 900) + "\n", 1, "the end is too large"},
        {"a track past the last one", "man1 512 0 1000\n", 1, "track 512 is past the last one, 511"},
        {"an end before the start", "man1 0 2000 1000\n", 1, "it ends (1000 ms) before it starts (2000 ms)"},
        {"an end at the start", "man1 0 1000 1000\n", 1, "it ends where it starts (1000 ms), so it is never shown"},
        {"an overlap with the entry before", good + "pig1 0 999 2000\n", 2, "it overlaps line 1 on track 0 (0 to 1000 ms)"},
        {"an overlap with the entry after", "pig1 0 5000 6000\n# x\nman1 0 0 5001\n", 3,
         "it overlaps line 1 on track 0 (5000 to 6000 ms)"},
        {"an entry inside another", "pig1 0 0 9000\nman1 0 3000 4000\n", 2, "it overlaps line 1"},
        {"the same entry twice", good + good, 2, "it overlaps line 1"},
        {"a NUL byte", good + std::string("pig1 0 1000\0 2000\n", 18), 2, "a control byte (0x00)"},
        {"an escape sequence", "man1 0 0 1000 \x1b[2J\n", 1, "a control byte (0x1B)"},
        {"a line too long", good + "# " + std::string(2000, 'x') + "\n", 2, "the line is too long (2002 bytes, at most 1024)"},
        {"only comments", "# nothing here\n\n", 0, "no entries"},
        {"an empty text", "", 0, "no entries"},
    };
    for (const BrokenCase& c : cases) {
        // The vector starts with an entry in it: a failed parse has to empty it, not just add
        // nothing.
        std::vector<TimelineEntry> entries{{"stale", 0, 0, 1}};
        TimelineProblem problem;
        EXPECT_FALSE(parseTimeline(c.text, kNames, &entries, &problem)) << c.name;
        EXPECT_TRUE(entries.empty()) << c.name;
        EXPECT_EQ(problem.line, c.line) << c.name << ": " << problem.what;
        EXPECT_NE(problem.what.find(c.words), std::string::npos) << c.name << ": " << problem.what;
    }
}

TEST(TimelineFile, EntriesOnOtherTracksMayOverlapAndOnOneTrackMayTouch)
{
    // On track 0 man1 ends at 1000 and pig1 starts at 1000, which is no overlap because the end is
    // not part of the entry. The two credits entries share 500 to 1500 ms, but on tracks 1 and 2.
    const std::string text = "man1 0 0 1000\npig1 0 1000 2000\ncredits 1 500 1500\ncredits 2 0 2000\n";
    std::vector<TimelineEntry> entries;
    TimelineProblem problem;
    EXPECT_TRUE(parseTimeline(text, kNames, &entries, &problem)) << problem.line << ": " << problem.what;
    EXPECT_EQ(entries.size(), 4u);
}

TEST(TimelineFile, AFileQuotesBackOnlyAShortPrintablePartOfAField)
{
    // 302 bytes, well within the line limit, so it is the unknown name that is refused. The whole
    // message has to stay under 100 bytes, so the name can't be quoted in full.
    const std::string name = std::string(300, 'a') + "\x80\xff";
    std::vector<TimelineEntry> entries;
    TimelineProblem problem;
    ASSERT_FALSE(parseTimeline(name + " 0 0 1000\n", kNames, &entries, &problem));
    EXPECT_LT(problem.what.size(), 100u) << problem.what;
    ASSERT_FALSE(parseTimeline("\x80\xff 0 0 1000\n", kNames, &entries, &problem));
    // Each unprintable byte is quoted as one question mark. The literal is split because two
    // question marks followed by a quote form a trigraph before C++17.
    EXPECT_EQ(problem.what, "no layer is named '?" "?'");
}

// One path goes through each state in turn: missing, a bad line, no entries, a directory, too
// large. Each step depends on what the one before left at the path.
TEST(TimelineFile, FilesAreReadThroughTheAssetChecks)
{
    const ScratchDirectory run("kiro-timeline-file");
    const fs::path dir = run.path();
    std::vector<TimelineEntry> entries;
    std::string problem;
    const std::string path = (dir / kTimelineFileName).string();

    EXPECT_EQ(readTimelineFile(path, kNames, &entries, &problem), TimelineRead::Missing);

    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "man1 0 0 1000\npig1 zero 1000 2000\n";
    ASSERT_EQ(readTimelineFile(path, kNames, &entries, &problem), TimelineRead::Broken);
    EXPECT_EQ(problem, path + ":2: the track is not a whole number ('zero')");
    EXPECT_TRUE(entries.empty());

    std::ofstream(path, std::ios::trunc) << "# nothing\n";
    ASSERT_EQ(readTimelineFile(path, kNames, &entries, &problem), TimelineRead::Broken);
    EXPECT_EQ(problem, path + ": no entries, a timeline needs at least one");

    // The file has to go first, as a directory can't be made where a file stands. Something at the
    // path that can't be read as a file counts as Broken, not Missing.
    fs::remove(path);
    fs::create_directory(path);
    ASSERT_EQ(readTimelineFile(path, kNames, &entries, &problem), TimelineRead::Broken);
    EXPECT_EQ(problem, path + ": not a regular file");
    fs::remove(path);

    {
        // The block closes the stream, so the whole file is on disk before the read below.
        std::ofstream big(path, std::ios::binary);
        const std::string line = "man1 0 0 1000 # " + std::string(1000, '-') + "\n";
        // Each line is 1017 bytes, under the line limit. The last one is written with 1031 lines,
        // 1048527 bytes, already there, so the file ends at 1032 lines or 1049544 bytes, just over
        // 1 MiB. Its second line overlaps its first, so the message expected below also shows that
        // the size is checked before the lines.
        for (size_t written = 0; written <= (size_t(1) << 20); written += line.size())
            big << line;
    }
    ASSERT_EQ(readTimelineFile(path, kNames, &entries, &problem), TimelineRead::Broken);
    EXPECT_EQ(problem, path + ": file too large, over 1 MiB");
}

TEST(TimelineFile, RandomBytesAreRefusedWithoutHarm)
{
    // Texts of random bytes, and random bytes mixed into the shipped file's lines: each is read
    // to the end or to its first broken line; none crashes or gives entries it does not hold.
    std::ifstream shipped(fs::path(KIRO_SOURCE_DIR) / "data" / kTimelineFileName, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    // The odd rounds take a remainder by the text's size, which would divide by zero on an empty
    // text.
    ASSERT_FALSE(original.empty());
    // A fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 random(20261219u);
    const std::vector<std::string> names = demoLayerNames();
    for (int round = 0; round < 2000; ++round) {
        std::string text = original;
        // Even rounds use 0 to 2999 random bytes; odd rounds overwrite one to eight bytes of the
        // shipped text, which gets past the first checks far more often.
        if (round % 2 == 0) {
            text.resize(random() % 3000);
            for (char& c : text)
                c = static_cast<char>(random() & 0xFF);
        } else {
            for (unsigned n = random() % 8 + 1; n > 0; --n)
                text[random() % text.size()] = static_cast<char>(random() & 0xFF);
        }
        std::vector<TimelineEntry> entries;
        TimelineProblem problem;
        // Either answer is allowed, since a changed byte may fall in a comment or be replaced by
        // its own value. What is checked is that the answer holds together: valid entries, or none
        // and a reason.
        if (parseTimeline(text, names, &entries, &problem)) {
            for (const TimelineEntry& e : entries) {
                EXPECT_LT(e.startMs, e.endMs);
                EXPECT_LE(e.track, kTimelineLastTrack);
            }
        } else {
            EXPECT_TRUE(entries.empty());
            EXPECT_FALSE(problem.what.empty());
        }
    }
}

}  // namespace
