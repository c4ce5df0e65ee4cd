// The asset check every loader opens its files through, against real files of every kind in a
// scratch directory: regular files, links, a directory, a FIFO without a writer (whose plain
// open would never return), a link to /dev/zero (whose reading would never end) and files one
// byte over their kind's bound (sparse, so they cost no disk).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/asset_file.h"
#include "services/data_directory.h"

#include "support/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

// Drives openAssetFile, readAssetFile and assetProblem with real directory entries and compares
// the status, descriptor, bytes and wording they give back. SetUp builds the entries anew for each
// test and the case tables refer to them by name, so an entry and its row must change together.
// The second fixture also sets the data directory, which lasts beyond one test, and therefore puts
// it back in TearDown.
class AssetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(dir_ / "shader.fp") << "void main() {}\n";
        std::ofstream(dir_ / "empty.fp");
        // A relative link target is resolved from the link's own directory, so this works whatever
        // the working directory is. Creating a link does not need its target to exist, which is
        // how the dangling one below is made.
        fs::create_symlink("shader.fp", dir_ / "linked.fp");
        fs::create_symlink("nowhere.fp", dir_ / "dangling.fp");
        fs::create_directory(dir_ / "folder.fp");
        ASSERT_EQ(mkfifo((dir_ / "pipe.mp3").c_str(), 0644), 0);
        // A device reports no useful size, so the size bound alone would not stop this one; the
        // file's type has to.
        fs::create_symlink("/dev/zero", dir_ / "zero.fp");
        for (AssetKind kind : {AssetKind::Image, AssetKind::Shader, AssetKind::Music, AssetKind::Scene}) {
            const fs::path over = overBound(kind);
            // resize_file needs an existing file, so one byte is written first; the temporary
            // stream closes at the end of the statement, before the resize.
            std::ofstream(over).put('x');
            fs::resize_file(over, maxAssetBytes(kind) + 1);
            const fs::path at = dir_ / ("at-bound-" + std::to_string(static_cast<int>(kind)));
            std::ofstream(at).put('x');
            // Exactly at the bound must still open, while one byte more must not: the pair pins
            // the comparison to "greater than".
            fs::resize_file(at, maxAssetBytes(kind));
        }
    }
    fs::path overBound(AssetKind kind) const { return dir_ / ("over-bound-" + std::to_string(static_cast<int>(kind))); }

    // Declared before dir_, which is initialised from it; members are built in declaration order.
    const ScratchDirectory scratch_{"kiro-asset-file"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(AssetFileTest, OnlyRegularFilesWithinTheirKindsBoundAreOpened)
{
    struct Case {
        std::string name;
        AssetKind kind;
        AssetStatus status;
    };
    // The digit in a bound file's name is the enum's numeric value, so at-bound-2 goes with Music.
    // Reordering AssetKind would pair these names with the wrong kinds.
    const Case cases[] = {
        {"shader.fp", AssetKind::Shader, AssetStatus::Ok},
        {"empty.fp", AssetKind::Shader, AssetStatus::Ok},
        {"linked.fp", AssetKind::Shader, AssetStatus::Ok},
        {"missing.fp", AssetKind::Shader, AssetStatus::CannotOpen},
        {"dangling.fp", AssetKind::Shader, AssetStatus::CannotOpen},
        {"folder.fp", AssetKind::Shader, AssetStatus::NotRegular},
        {"pipe.mp3", AssetKind::Music, AssetStatus::NotRegular},
        {"zero.fp", AssetKind::Shader, AssetStatus::NotRegular},
        {"at-bound-0", AssetKind::Image, AssetStatus::Ok},
        {"at-bound-1", AssetKind::Shader, AssetStatus::Ok},
        {"at-bound-2", AssetKind::Music, AssetStatus::Ok},
        {"at-bound-3", AssetKind::Scene, AssetStatus::Ok},
        {"over-bound-0", AssetKind::Image, AssetStatus::TooLarge},
        {"over-bound-1", AssetKind::Shader, AssetStatus::TooLarge},
        {"over-bound-2", AssetKind::Music, AssetStatus::TooLarge},
        {"over-bound-3", AssetKind::Scene, AssetStatus::TooLarge},
    };
    for (const Case& c : cases) {
        const AssetFile file = openAssetFile((dir_ / c.name).string(), c.kind);
        EXPECT_EQ(file.status, c.status) << c.name;
        if (c.status == AssetStatus::Ok) {
            // Fatal, since the checks below and the close need a valid descriptor.
            ASSERT_GE(file.fd, 0) << c.name;
            // file_size follows links, so linked.fp is compared with the 15 bytes of shader.fp.
            EXPECT_EQ(file.size, fs::file_size(dir_ / c.name)) << c.name;
            // Reads block as usual: the non-blocking open is not left behind.
            EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
            // Close-on-exec is a descriptor flag, read with F_GETFD, unlike the status flags read
            // with F_GETFL above.
            EXPECT_NE(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
            // The caller owns the descriptor after Ok; on every other status it is -1 and there is
            // nothing to close.
            close(file.fd);
        } else {
            EXPECT_EQ(file.fd, -1) << c.name;
        }
    }
}

TEST_F(AssetFileTest, ReadingGivesTheWholeFileOrNothing)
{
    // Stale text shows that a read replaces the string rather than appending to it.
    std::string bytes = "left over";
    EXPECT_EQ(readAssetFile((dir_ / "linked.fp").string(), AssetKind::Shader, &bytes), AssetStatus::Ok);
    EXPECT_EQ(bytes, "void main() {}\n");
    EXPECT_EQ(readAssetFile((dir_ / "empty.fp").string(), AssetKind::Shader, &bytes), AssetStatus::Ok);
    EXPECT_EQ(bytes, "");
    // Filled again because the empty file left the string empty, and the check after a failed read
    // would then pass without any clearing.
    bytes = "left over";
    EXPECT_EQ(readAssetFile((dir_ / "zero.fp").string(), AssetKind::Shader, &bytes), AssetStatus::NotRegular);
    EXPECT_EQ(bytes, "");
    bytes = "left over";
    EXPECT_EQ(readAssetFile(overBound(AssetKind::Shader).string(), AssetKind::Shader, &bytes), AssetStatus::TooLarge);
    EXPECT_EQ(bytes, "");
}

TEST_F(AssetFileTest, ProblemsReadAsTheMiddleOfALogLine)
{
    EXPECT_EQ(assetProblem(AssetStatus::Ok, AssetKind::Shader), "");
    EXPECT_EQ(assetProblem(AssetStatus::NotRegular, AssetKind::Music), "not a regular file");
    EXPECT_EQ(assetProblem(AssetStatus::TooLarge, AssetKind::Shader), "file too large, over 1 MiB");
    EXPECT_EQ(assetProblem(AssetStatus::TooLarge, AssetKind::Image), "file too large, over 257 MiB");
    EXPECT_EQ(assetProblem(AssetStatus::CannotOpen, AssetKind::Scene), "cannot open the file");
}

}  // namespace

namespace {

// A working directory with a data directory in it: the confinement applies to names under it.
class AssetDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work_ / "real-data" / "dof");
        fs::create_directory_symlink("real-data", work_ / "data");
        std::ofstream(work_ / "real-data" / "pig.fp") << "inside";
        std::ofstream(work_ / "secret.txt") << "outside";
        fs::create_symlink("pig.fp", work_ / "real-data" / "alias.fp");
        // Climbs from dof/ to real-data/pig.fp, so a link with ".." in it is accepted as long as
        // it ends inside.
        fs::create_symlink("../pig.fp", work_ / "real-data" / "dof" / "up.fp");
        fs::create_symlink(work_ / "secret.txt", work_ / "real-data" / "absolute.fp");
        fs::create_symlink("../secret.txt", work_ / "real-data" / "relative.fp");
        // Here the link is a directory in the middle of the path, so checking only the last
        // component would miss it.
        fs::create_symlink("/etc", work_ / "real-data" / "etc");
        setDataDirectory((work_ / "data").string());
    }
    void TearDown() override
    {
        // Back to the default that other tests in the same process expect.
        setDataDirectory("data");
    }

    const ScratchDirectory scratch_{"kiro-asset-dir"};
    const fs::path work_ = scratch_.path();
};

}  // namespace

// A file named under the data directory must lie inside it wherever its links lead (the data
// directory itself being a link is fine); names outside the data directory are opened as named.
TEST_F(AssetDirectoryTest, LinksOutOfTheDataDirectoryAreNotFollowed)
{
    const std::string data = (work_ / "data").string();
    struct Case {
        std::string path;
        AssetStatus status;
    };
    // The same secret.txt gives OutsideData through data/../secret.txt, which starts with the data
    // directory's name, and Ok when named directly.
    const Case cases[] = {
        {data + "/pig.fp", AssetStatus::Ok},
        {data + "/alias.fp", AssetStatus::Ok},
        {data + "/dof/up.fp", AssetStatus::Ok},
        {data + "/./dof/../pig.fp", AssetStatus::Ok},
        {data + "/absolute.fp", AssetStatus::OutsideData},
        {data + "/relative.fp", AssetStatus::OutsideData},
        {data + "/etc/hostname", AssetStatus::OutsideData},
        {data + "/../secret.txt", AssetStatus::OutsideData},
        {data + "/missing.fp", AssetStatus::CannotOpen},
        {(work_ / "secret.txt").string(), AssetStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Fresh for each case, so an empty string after OutsideData means that no bytes were
        // handed out.
        std::string bytes;
        EXPECT_EQ(readAssetFile(c.path, AssetKind::Shader, &bytes), c.status);
        if (c.status == AssetStatus::OutsideData) {
            EXPECT_EQ(bytes, "");
        }
    }
    EXPECT_EQ(assetProblem(AssetStatus::OutsideData, AssetKind::Image), "a link out of the data directory, not followed");
}
