// The screenshot file side: TGA bytes, numbering against the files already present, and files
// that are complete or absent. Real files in a fresh directory per test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/screenshot.h"

#include "support/files.h"
#include "support/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ScreenshotFiles : public ::testing::Test {
protected:
    const ScratchDirectory scratch{"kiro-shots"};
    const fs::path dir = scratch.path();
};

std::vector<uint8_t> gradient(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7 + i / 3);
    return rgb;
}

TEST(Tga, HeaderAndBlueGreenRedPixelsOfA1024x768Frame)
{
    std::vector<uint8_t> red(1024 * 768 * 3);
    for (size_t i = 0; i < red.size(); i += 3)
        red[i] = 255;
    const std::vector<uint8_t> tga = encodeTga(1024, 768, red.data());
    ASSERT_EQ(tga.size(), 18u + 2359296u);
    const std::vector<uint8_t> header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x03, 24, 0};
    EXPECT_EQ(std::vector<uint8_t>(tga.begin(), tga.begin() + 18), header);
    for (size_t i = 18; i < tga.size(); i += 3) {
        ASSERT_EQ(tga[i], 0x00) << "byte " << i;
        ASSERT_EQ(tga[i + 1], 0x00) << "byte " << i;
        ASSERT_EQ(tga[i + 2], 0xFF) << "byte " << i;
    }
}

TEST(Tga, EachPixelIsReversedInPlaceAndSizesKeepTheirLow16Bits)
{
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<uint8_t> tga = encodeTga(3, 1, rgb);
    EXPECT_EQ(std::vector<uint8_t>(tga.begin() + 18, tga.end()), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));

    const std::vector<uint8_t> wide(70000 * 3, 0);
    const std::vector<uint8_t> wideTga = encodeTga(70000, 1, wide.data());
    EXPECT_EQ(wideTga[12], 0x70);  // 70000 = 0x11170
    EXPECT_EQ(wideTga[13], 0x11);
    EXPECT_EQ(wideTga[14], 1);
    EXPECT_EQ(wideTga[15], 0);
}

TEST_F(ScreenshotFiles, HighestNumberCountsOnlyNamesTheWriterMakes)
{
    EXPECT_EQ(highestScreenshotNumber(dir.string()), -1);
    for (const char* name : {"screenshot_07.tga", "screenshot_x.tga", "screenshot_-1.tga", "screenshot_3.tga.tmp",
                             "xscreenshot_9.tga", "screenshot_.tga", "screenshot_99999999999.tga", "screenshot_8.TGA"})
        touch(dir / name);
    EXPECT_EQ(highestScreenshotNumber(dir.string()), -1);
    touch(dir / "screenshot_2.tga");
    touch(dir / "screenshot_10.tga");
    EXPECT_EQ(highestScreenshotNumber(dir.string()), 10);
    fs::create_directory(dir / "screenshot_12.tga");  // a directory by that name blocks the name too
    EXPECT_EQ(highestScreenshotNumber(dir.string()), 12);
    EXPECT_EQ(highestScreenshotNumber((dir / "missing").string()), -1);
}

TEST_F(ScreenshotFiles, AnEmptyDirectoryStartsAtZeroAndShotsCountUp)
{
    const std::vector<uint8_t> rgb = gradient(5, 3);
    ScreenshotNumbering numbering;
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 5, 3, rgb.data()), 0);
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 5, 3, rgb.data()), 1);
    EXPECT_EQ(numbering.next, 2);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"screenshot_0.tga", "screenshot_1.tga"}));
    EXPECT_EQ(readBytes(dir / "screenshot_0.tga"), encodeTga(5, 3, rgb.data()));
}

TEST_F(ScreenshotFiles, FilesOfAnEarlierRunAreNeverOverwritten)
{
    touch(dir / "screenshot_4.tga", "earlier run");
    const std::vector<uint8_t> rgb = gradient(2, 2);
    ScreenshotNumbering numbering;
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 2, 2, rgb.data()), 5);
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 2, 2, rgb.data()), 6);
    const std::vector<uint8_t> earlier = readBytes(dir / "screenshot_4.tga");
    EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "earlier run");

    // A counter already past the files on disk keeps counting from where it is.
    ScreenshotNumbering ahead{9, false};
    EXPECT_EQ(saveScreenshot(dir.string(), &ahead, 2, 2, rgb.data()), 9);
}

TEST_F(ScreenshotFiles, WritingOntoATakenNameFailsAndLeavesTheFileAlone)
{
    touch(dir / "screenshot_3.tga", "keep");
    bool exists = false;
    EXPECT_FALSE(writeNewFile(dir.string(), "screenshot_3.tga", {1, 2, 3}, &exists));
    EXPECT_TRUE(exists);
    const std::vector<uint8_t> kept = readBytes(dir / "screenshot_3.tga");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"screenshot_3.tga"}));
}

TEST_F(ScreenshotFiles, AnUnwritableDirectorySkipsTheNumber)
{
    // Tests may run as root, where permission bits stop nothing: a regular file standing where
    // the directory should be, and a directory that no longer exists, cannot be written by anyone.
    touch(dir / "plain-file");
    const std::vector<uint8_t> rgb = gradient(4, 4);
    ScreenshotNumbering numbering;
    EXPECT_EQ(saveScreenshot((dir / "plain-file").string(), &numbering, 4, 4, rgb.data()), -1);
    EXPECT_EQ(numbering.next, 1);
    EXPECT_EQ(saveScreenshot((dir / "gone").string(), &numbering, 4, 4, rgb.data()), -1);
    EXPECT_EQ(numbering.next, 2);
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 4, 4, rgb.data()), 2);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"plain-file", "screenshot_2.tga"}));
}

TEST_F(ScreenshotFiles, AWriteThatFailsHalfwayLeavesNoFileBehind)
{
    // A file-size limit below the shot's size makes the write fail after the first megabyte.
    std::vector<uint8_t> rgb = gradient(1024, 768);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ScreenshotNumbering numbering;
    const int number = saveScreenshot(dir.string(), &numbering, 1024, 768, rgb.data());
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(number, -1);
    EXPECT_EQ(numbering.next, 1);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{});
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 1024, 768, rgb.data()), 1);
    EXPECT_EQ(fs::file_size(dir / "screenshot_1.tga"), 18u + 1024u * 768u * 3u);
}

// Links planted at the names the writer could use, the shot's own name and the hidden name a
// temporary file of this process would be given by a writer that names them predictably: each
// link's target (a file, or nothing yet) is left as it was, the links stay links, and the shot
// lands at the first free number.
TEST_F(ScreenshotFiles, LinksPlantedAtTheNamesNeverGetTheirTargetsWritten)
{
    const fs::path victim = dir / "victim.txt";
    const fs::path nowhere = dir / "created-through-a-link";
    touch(victim, "keep me");
    struct Planted {
        std::string name;
        fs::path target;
    };
    std::vector<Planted> planted;
    for (int n = 0; n < 3; ++n) {
        const std::string shot = screenshotFileName(n);
        for (const fs::path& target : {victim, nowhere})
            planted.push_back({"." + shot + "." + std::to_string(getpid()) + (target == victim ? "" : ".x") + ".tmp",
                               target});
    }
    planted.push_back({screenshotFileName(0), victim});
    planted.push_back({screenshotFileName(1), nowhere});
    for (const Planted& link : planted)
        fs::create_symlink(link.target, dir / link.name);

    const std::vector<uint8_t> rgb = gradient(8, 4);
    ScreenshotNumbering numbering;
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 8, 4, rgb.data()), 2);
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 8, 4, rgb.data()), 3);

    const std::vector<uint8_t> kept = readBytes(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    for (const Planted& link : planted)
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / link.name))) << link.name;
    EXPECT_EQ(readBytes(dir / "screenshot_2.tga"), encodeTga(8, 4, rgb.data()));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "screenshot_3.tga")));
    EXPECT_EQ(namesIn(dir).size(), planted.size() + 3);     // the links, the victim and the two shots
}

// A directory with ten thousand earlier shots is read at the first shot only: later shots
// count on in memory. A file that appears above the count afterwards does not move the count
// (no second scan), and a file that appears at the next number is gone past, not replaced.
TEST_F(ScreenshotFiles, TheDirectoryIsReadOnceAndLaterShotsCountOnInMemory)
{
    for (int n = 0; n < 10000; ++n) {
        const int fd = ::open((dir / screenshotFileName(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << n;
        ::close(fd);
    }
    const std::vector<uint8_t> rgb = gradient(2, 2);
    ScreenshotNumbering numbering;
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 2, 2, rgb.data()), 10000);
    EXPECT_TRUE(numbering.scanned);

    touch(dir / screenshotFileName(50000), "later, far above");
    touch(dir / screenshotFileName(10001), "later, next in line");
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 2, 2, rgb.data()), 10002);
    EXPECT_EQ(saveScreenshot(dir.string(), &numbering, 2, 2, rgb.data()), 10003);
    const std::vector<uint8_t> next = readBytes(dir / screenshotFileName(10001));
    EXPECT_EQ(std::string(next.begin(), next.end()), "later, next in line");
    EXPECT_EQ(fs::file_size(dir / screenshotFileName(50000)), 16u);
}

TEST(Tga, FileNamesFollowThePattern)
{
    EXPECT_EQ(screenshotFileName(0), "screenshot_0.tga");
    EXPECT_EQ(screenshotFileName(42), "screenshot_42.tga");
}

}  // namespace
