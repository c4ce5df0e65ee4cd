// FileWatch on a scratch directory: every way editors and tools save a file is one change of
// that file, notices that keep coming are handed out together, directories made, moved in or
// made again are watched, and nothing changed is nothing handed out. The watch's clock is given
// by hand, so the settling is checked exactly and no test waits for time to pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "services/file_watch.h"

#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root / "dof");
        write("pig.fp", "one");
        write("dof/blur1.fp", "one");
        ASSERT_TRUE(watch.open(root.string()));
    }
    void TearDown() override
    {
        watch.close();
    }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(root / name, std::ios::binary | std::ios::trunc) << text;
    }

    // What the watch hands out once the tree has been quiet for the settling time after now.
    std::vector<std::string> settled(int64_t now)
    {
        std::vector<std::string> changed;
        EXPECT_FALSE(watch.poll(&changed, now)) << "handed out before the tree was quiet";
        watch.poll(&changed, now + FileWatch::kSettleMs);
        return changed;
    }

    static size_t count(const std::vector<std::string>& changed, const std::string& name)
    {
        return static_cast<size_t>(std::count(changed.begin(), changed.end(), name));
    }

    const ScratchDirectory scratch{"kiro-watch"};
    const fs::path root = scratch.path();
    FileWatch watch;
};

struct SaveCase {
    const char* how;
    const char* file;
    std::function<void(const fs::path&)> save;
};

TEST_F(FileWatchTest, EveryWayOfSavingIsOneChangeOfTheFile)
{
    const SaveCase cases[] = {
        {"written in place", "pig.fp", [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "two"; }},
        {"a new file renamed over it", "pig.fp",
         [](const fs::path& p) {
             std::ofstream(p.string() + ".tmp") << "two";
             fs::rename(p.string() + ".tmp", p);
         }},
        {"the old one renamed to a backup, then written anew (vim)", "pig.fp",
         [](const fs::path& p) {
             fs::rename(p, p.string() + "~");
             std::ofstream(p) << "two";
             fs::remove(p.string() + "~");
         }},
        {"copied over", "dof/blur1.fp",
         [](const fs::path& p) {
             std::ofstream(p.string() + ".src") << "two";
             fs::copy_file(p.string() + ".src", p, fs::copy_options::overwrite_existing);
         }},
        {"a symbolic link renamed over it", "pig.fp",
         [](const fs::path& p) {
             std::ofstream(p.parent_path() / "target") << "two";
             fs::create_symlink("target", p.string() + ".link");
             fs::rename(p.string() + ".link", p);
         }},
        {"in a subdirectory, a new file renamed over it", "dof/blur1.fp",
         [](const fs::path& p) {
             std::ofstream(p.string() + ".tmp") << "two";
             fs::rename(p.string() + ".tmp", p);
         }},
    };
    int64_t now = 1000;
    for (const SaveCase& c : cases) {
        c.save(root / c.file);
        const std::vector<std::string> changed = settled(now);
        EXPECT_EQ(count(changed, c.file), 1u) << c.how << ": " << ::testing::PrintToString(changed);
        now += 1000;
        std::vector<std::string> after;
        EXPECT_FALSE(watch.poll(&after, now)) << c.how << ": more than one change";
    }
}

TEST_F(FileWatchTest, NothingChangedHandsOutNothing)
{
    std::vector<std::string> changed;
    for (int64_t now = 0; now < 2000; now += 100)
        EXPECT_FALSE(watch.poll(&changed, now));
    EXPECT_FALSE(watch.poll(&changed));
    EXPECT_TRUE(changed.empty());
    // Reading a file is no change.
    std::ifstream(root / "pig.fp").get();
    EXPECT_FALSE(watch.poll(&changed, 5000));
    EXPECT_FALSE(watch.poll(&changed, 5000 + FileWatch::kSettleMs));
}

TEST_F(FileWatchTest, ASaveSpreadOverTimeIsHandedOutOnceTheTreeIsQuiet)
{
    std::vector<std::string> changed;
    write("pig.fp", "two");
    EXPECT_FALSE(watch.poll(&changed, 100));
    write("dof/blur1.fp", "two");
    write("pig.fp", "three");
    EXPECT_FALSE(watch.poll(&changed, 120));
    // Quiet since 120: not yet at 159, at 160.
    EXPECT_FALSE(watch.poll(&changed, 120 + FileWatch::kSettleMs - 1));
    EXPECT_TRUE(watch.poll(&changed, 120 + FileWatch::kSettleMs));
    EXPECT_EQ(changed, (std::vector<std::string>{"pig.fp", "dof/blur1.fp"}));
}

TEST_F(FileWatchTest, NoticesThatKeepComingAreHandedOutAfterTheLongestWait)
{
    std::vector<std::string> changed;
    int64_t now = 0;
    for (; now < FileWatch::kMaxWaitMs; now += FileWatch::kSettleMs / 2) {
        write("pig.fp", std::to_string(now));
        EXPECT_FALSE(watch.poll(&changed, now)) << now;
    }
    write("pig.fp", "last");
    EXPECT_TRUE(watch.poll(&changed, now));
    EXPECT_EQ(changed, (std::vector<std::string>{"pig.fp"}));
}

TEST_F(FileWatchTest, DirectoriesMadeOrMovedInAreWatchedWithTheirFiles)
{
    fs::create_directory(root / "Pig.dae");
    EXPECT_TRUE(settled(0).empty());
    write("Pig.dae/scene.txt", "s");
    EXPECT_EQ(settled(1000), (std::vector<std::string>{"Pig.dae/scene.txt"}));

    // A tree made elsewhere and moved in: its files are new, and its directories are watched.
    const fs::path outside = root.string() + "-outside";
    fs::create_directories(outside / "Man.dae" / "sub");
    std::ofstream(outside / "Man.dae" / "scene.txt") << "s";
    std::ofstream(outside / "Man.dae" / "sub" / "mesh.txt") << "m";
    fs::rename(outside / "Man.dae", root / "Man.dae");
    fs::remove_all(outside);
    std::vector<std::string> moved = settled(2000);
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"Man.dae/scene.txt", "Man.dae/sub/mesh.txt"}));
    write("Man.dae/sub/mesh.txt", "m2");
    EXPECT_EQ(settled(3000), (std::vector<std::string>{"Man.dae/sub/mesh.txt"}));
}

TEST_F(FileWatchTest, ADirectoryRemovedAndMadeAgainIsWatchedAgain)
{
    const size_t watched = watch.watchedDirectories();
    fs::remove_all(root / "dof");
    EXPECT_TRUE(settled(0).empty());
    EXPECT_EQ(watch.watchedDirectories(), watched - 1);
    fs::create_directory(root / "dof");
    write("dof/blur2.fp", "new");
    EXPECT_EQ(settled(1000), (std::vector<std::string>{"dof/blur2.fp"}));
    EXPECT_EQ(watch.watchedDirectories(), watched);
}

TEST_F(FileWatchTest, TheRootRemovedAndMadeAgainIsWatchedAgain)
{
    fs::remove_all(root);
    std::vector<std::string> changed;
    EXPECT_FALSE(watch.poll(&changed, 0));
    EXPECT_EQ(watch.watchedDirectories(), 0u);
    fs::create_directories(root);
    write("pig.fp", "back");
    // Its parent tells when it is made again: everything it holds then is new, told once.
    EXPECT_FALSE(watch.takeRootReplaced());
    EXPECT_FALSE(watch.poll(&changed, FileWatch::kRootRetryMs));
    EXPECT_FALSE(watch.takeRootReplaced()) << "told before it settled";
    // Still being filled (a copy under way): told only once that has settled.
    write("dof.fp", "copied in");
    EXPECT_FALSE(watch.poll(&changed, FileWatch::kRootRetryMs + FileWatch::kSettleMs - 1));
    EXPECT_FALSE(watch.takeRootReplaced()) << "told while it was being filled";
    EXPECT_FALSE(watch.poll(&changed, FileWatch::kRootRetryMs + 2 * FileWatch::kSettleMs));
    EXPECT_TRUE(watch.takeRootReplaced());
    EXPECT_FALSE(watch.takeRootReplaced());
    EXPECT_EQ(changed, (std::vector<std::string>{}));
    write("pig.fp", "again");
    changed.clear();
    EXPECT_FALSE(watch.poll(&changed, 10000));
    EXPECT_TRUE(watch.poll(&changed, 10000 + FileWatch::kSettleMs));
    EXPECT_EQ(changed, (std::vector<std::string>{"pig.fp"}));
}

// Polls far apart in time (the kernel has queued every notice by the time the test polls), so
// that everything noticed settles; what they hand out, in order.
std::vector<std::string> drain(FileWatch& watch, int64_t from, int polls = 40)
{
    std::vector<std::string> changed;
    for (int i = 0; i < polls; ++i)
        watch.poll(&changed, from + i * FileWatch::kMaxWaitMs);
    return changed;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

struct RootCase {
    const char* how;
    std::function<void(const fs::path& root, const fs::path& aside)> replace;
};

// The root is followed by its name: whatever directory is at that name after it was removed,
// moved aside or swapped is the one watched (and its coming told once), even while the old one
// is kept alive (a file in it held open); the old one, where it still exists, is not.
TEST_F(FileWatchTest, TheRootIsFollowedByItsName)
{
    const RootCase cases[] = {
        {"removed while a file in it is open, then made again",
         [](const fs::path& r, const fs::path&) {
             fs::remove_all(r);
             fs::create_directories(r / "dof");
         }},
        {"moved aside and a copy put at its name",
         [](const fs::path& r, const fs::path& aside) {
             fs::rename(r, aside);
             fs::copy(aside, r, fs::copy_options::recursive);
         }},
        {"moved aside and another directory moved to its name",
         [](const fs::path& r, const fs::path& aside) {
             const fs::path other = r.string() + "-other";
             fs::create_directories(other / "dof");
             std::ofstream(other / "pig.fp") << "other";
             fs::rename(r, aside);
             fs::rename(other, r);
         }},
    };
    const fs::path aside = root.string() + "-aside";
    int64_t now = 0;
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.how);
        std::error_code ignored;
        fs::remove_all(aside, ignored);
        fs::remove_all(root);
        fs::create_directories(root / "dof");
        write("pig.fp", "one");
        ASSERT_TRUE(watch.open(root.string()));
        const int held = ::open((root / "pig.fp").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);

        c.replace(root, aside);
        EXPECT_EQ(drain(watch, now), (std::vector<std::string>{}));
        now += 100000;
        EXPECT_TRUE(watch.takeRootReplaced());

        write("dof/blur1.fp", "new");
        if (fs::exists(aside))
            std::ofstream(aside / "pig.fp", std::ios::trunc) << "aside";
        EXPECT_EQ(drain(watch, now), (std::vector<std::string>{"dof/blur1.fp"}));
        now += 100000;
        ::close(held);
        watch.close();
        fs::remove_all(aside, ignored);
    }
}

// The root's parent is watched for the root's name only: its other entries coming and going
// (a busy working directory, /tmp) neither hold a change back nor count as one.
TEST_F(FileWatchTest, ActivityBesideTheRootDoesNotHoldAChangeBack)
{
    write("pig.fp", "two");
    std::vector<std::string> changed;
    EXPECT_FALSE(watch.poll(&changed, 0));
    const fs::path beside = root.string() + "-beside";
    std::ofstream(beside) << "x";
    fs::remove(beside);
    fs::create_directory(beside);
    fs::remove(beside);
    EXPECT_TRUE(watch.poll(&changed, FileWatch::kSettleMs));
    EXPECT_EQ(changed, (std::vector<std::string>{"pig.fp"}));
}

// A folder of many files moved in is listed and handed out a bounded share per poll, every
// file once; a save elsewhere in the tree meanwhile is handed out as well.
TEST_F(FileWatchTest, AFolderOfManyFilesMovedInIsHandedOutABoundedShareAPoll)
{
    const size_t files = 4 * FileWatch::kScanEntriesPerPoll + 123;
    const fs::path outside = root.string() + "-many";
    fs::create_directories(outside / "sub");
    std::vector<std::string> expected;
    for (size_t i = 0; i < files; ++i) {
        const std::string name = (i % 2 == 0 ? "sub/" : "") + std::to_string(i) + ".jpg";
        std::ofstream(outside / name) << i;
        expected.push_back("many/" + name);
    }
    fs::rename(outside, root / "many");

    std::vector<std::string> handed;
    size_t polls = 0;
    bool savedMeanwhile = false;
    for (int64_t now = 0; handed.size() < files + 1 && polls < 10 * files; now += FileWatch::kSettleMs) {
        std::vector<std::string> changed;
        watch.poll(&changed, now);
        ++polls;
        EXPECT_LE(changed.size(), FileWatch::kMaxChangedPerPoll) << "poll " << polls;
        handed.insert(handed.end(), changed.begin(), changed.end());
        if (polls == 3) {
            write("pig.fp", "saved while the folder is listed");
            savedMeanwhile = true;
        }
    }
    ASSERT_TRUE(savedMeanwhile);
    EXPECT_EQ(count(handed, "pig.fp"), 1u);
    handed.erase(std::remove(handed.begin(), handed.end(), "pig.fp"), handed.end());
    EXPECT_EQ(sorted(handed), sorted(expected));
    EXPECT_GT(polls, files / FileWatch::kMaxChangedPerPoll) << "more than one poll's share in one poll";
}

TEST_F(FileWatchTest, OpeningWhatIsNoDirectoryFails)
{
    FileWatch other;
    std::string problem;
    EXPECT_FALSE(other.open((root / "pig.fp").string(), &problem));
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(problem, "not a directory");
    EXPECT_FALSE(other.open((root / "missing").string()));
    std::vector<std::string> changed;
    EXPECT_FALSE(other.poll(&changed));
}

}  // namespace
