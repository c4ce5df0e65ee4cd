// Where kiro finds its data directory: the search of services/data_directory.h on real scratch
// directories laid out as a working directory, a program's bin/ with data/ beside it or
// ../share/kiro/data above it, and an installed location. Each case of the table fills some of
// them with the demo's content (or only shaders, as the source tree's data/ holds) and names
// the place the search must take, or that none fits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "services/data_directory.h"

#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// What one place of the layout holds.
enum class Holds { Nothing, Shaders, Content, ContentPictureOnly, MusicAsFifo, EmptyDirectory };

// The places of the layout under the scratch root.
enum Place { Given, Work, Beside, Moved, Installed, NoPlace };

struct SearchCase {
    const char* name;
    Holds given, work, beside, moved, installed;
    bool giveData;          // --data names the Given place
    Place expected;         // NoPlace: the search fails
};

const SearchCase kCases[] = {
    // --data is taken as it is, even a directory without content, before everything else.
    {"GivenWinsOverEverything", Holds::EmptyDirectory, Holds::Content, Holds::Content, Holds::Content,
     Holds::Content, true, Given},
    {"GivenThatIsMissingFails", Holds::Nothing, Holds::Content, Holds::Content, Holds::Content, Holds::Content,
     true, NoPlace},
    // The working directory's data/ when it holds the content, even damaged content.
    {"WorkingDirectoryWithContent", Holds::Nothing, Holds::Content, Holds::Content, Holds::Nothing,
     Holds::Nothing, false, Work},
    {"WorkingDirectoryWithOnlyAPicture", Holds::Nothing, Holds::ContentPictureOnly, Holds::Content,
     Holds::Nothing, Holds::Nothing, false, Work},
    {"WorkingDirectoryWhoseMusicIsAFifo", Holds::Nothing, Holds::MusicAsFifo, Holds::Content, Holds::Nothing,
     Holds::Nothing, false, Work},
    // A source tree's data/ (shaders only) is passed over for the build's data beside the program.
    {"WorkingDirectoryWithOnlyShaders", Holds::Nothing, Holds::Shaders, Holds::Content, Holds::Content,
     Holds::Content, false, Beside},
    {"NothingInTheWorkingDirectory", Holds::Nothing, Holds::Nothing, Holds::Content, Holds::Content,
     Holds::Nothing, false, Beside},
    // An unpacked archive or a moved install: share/kiro/data above the program's bin/.
    {"ShareAboveTheProgram", Holds::Nothing, Holds::EmptyDirectory, Holds::Shaders, Holds::Content,
     Holds::Content, false, Moved},
    {"InstalledLocationLast", Holds::Nothing, Holds::Nothing, Holds::Nothing, Holds::EmptyDirectory,
     Holds::Content, false, Installed},
    {"NoPlaceWithContent", Holds::Nothing, Holds::Shaders, Holds::Shaders, Holds::EmptyDirectory, Holds::Nothing,
     false, NoPlace},
};

void fill(const fs::path& dir, Holds holds)
{
    switch (holds) {
    case Holds::Nothing:
        return;
    case Holds::EmptyDirectory:
        fs::create_directories(dir);
        return;
    case Holds::Shaders:
        writeFile(dir / "pig.fp", "void main() {}\n");
        writeFile(dir / "dof" / "blur1.fp", "void main() {}\n");
        return;
    case Holds::Content:
        writeFile(dir / "pig.fp", "void main() {}\n");
        writeFile(dir / "olv.mp3", std::string(4096, '\xff'));
        writeFile(dir / "creds.jpg", "\xff\xd8");
        writeFile(dir / "Pig.dae" / "scene.txt", "Pig.dae/Scene 0\n");
        return;
    case Holds::ContentPictureOnly:
        writeFile(dir / "ring.jpg", "\xff\xd8");
        return;
    case Holds::MusicAsFifo:
        fs::create_directories(dir);
        ASSERT_EQ(mkfifo((dir / "olv.mp3").c_str(), 0600), 0);
        return;
    }
}

class DataDirectorySearch : public ::testing::TestWithParam<SearchCase> {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "tree" / "bin");
        previous_ = fs::current_path();
        fs::current_path(root_ / "work");
    }
    void TearDown() override
    {
        fs::current_path(previous_);
    }

    fs::path placePath(Place place) const
    {
        switch (place) {
        case Given: return root_ / "given";
        case Work: return root_ / "work" / "data";
        case Beside: return root_ / "tree" / "bin" / "data";
        case Moved: return root_ / "tree" / "share" / "kiro" / "data";
        case Installed: return root_ / "installed" / "share" / "kiro" / "data";
        case NoPlace: break;
        }
        return {};
    }
    // How the search names a place it takes.
    std::string foundAs(Place place) const { return place == Work ? "data" : placePath(place).string(); }

    DataSearch search(bool giveData) const
    {
        DataSearch s;
        s.given = giveData ? placePath(Given).string() + "/" : "";
        s.programDirectory = (root_ / "tree" / "bin").string();
        s.installedDirectory = placePath(Installed).string();
        return s;
    }

    const ScratchDirectory scratch_{"kiro-data-search"};
    const fs::path root_ = scratch_.path();
    fs::path previous_;
};

TEST_P(DataDirectorySearch, TakesTheFirstPlaceThatFits)
{
    const SearchCase& c = GetParam();
    fill(placePath(Given), c.given);
    fill(placePath(Work), c.work);
    fill(placePath(Beside), c.beside);
    fill(placePath(Moved), c.moved);
    fill(placePath(Installed), c.installed);

    std::string found, problem;
    const bool ok = findDataDirectory(search(c.giveData), &found, &problem);
    if (c.expected == NoPlace) {
        EXPECT_FALSE(ok) << found;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line: " << problem;
        EXPECT_EQ(problem.rfind("no data directory", 0), 0u) << problem;
        if (c.giveData) {
            EXPECT_NE(problem.find("--data " + placePath(Given).string()), std::string::npos) << problem;
        } else {
            // Says each place it looked at.
            EXPECT_NE(problem.find("data under " + (root_ / "work").string()), std::string::npos) << problem;
            for (Place place : {Beside, Moved, Installed})
                EXPECT_NE(problem.find(placePath(place).string()), std::string::npos) << problem;
        }
        return;
    }
    ASSERT_TRUE(ok) << problem;
    EXPECT_EQ(found, foundAs(c.expected));
}

// Test names and failures show the case by its name.
void PrintTo(const SearchCase& param, std::ostream* out)
{
    *out << param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, DataDirectorySearch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SearchCase>& param) { return std::string(param.param.name); });

TEST(DataDirectorySearchOnce, AProgramRunInItsOwnDirectoryLooksThereOnce)
{
    const ScratchDirectory scratch("kiro-data-once");
    const fs::path& root = scratch.path();
    fs::create_directories(root / "data");
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    DataSearch s;
    s.programDirectory = root.string();
    std::string found, problem;
    EXPECT_FALSE(findDataDirectory(s, &found, &problem));
    fs::current_path(previous);
    // data under the working directory and data beside the program are one directory here.
    EXPECT_EQ(problem.find((root / "data").string()), std::string::npos) << problem;
    EXPECT_NE(problem.find("data under " + root.string()), std::string::npos) << problem;
}

TEST(DataDirectoryOfTheProcess, NamesAssetsRelativeToTheDirectorySet)
{
    EXPECT_EQ(dataFile("olv.mp3"), "data/olv.mp3") << "until set, data/ under the working directory";
    setDataDirectory("/opt/kiro/share/kiro/data//");
    EXPECT_EQ(dataDirectory(), "/opt/kiro/share/kiro/data");
    EXPECT_EQ(dataFile("Pig.dae/scene.txt"), "/opt/kiro/share/kiro/data/Pig.dae/scene.txt");
    setDataDirectory("data");
}

TEST(DataDirectoryOfTheProcess, ThisProgramsSearchStartsBesideItsExecutable)
{
    const DataSearch s = programDataSearch("");
    EXPECT_EQ(fs::path(s.programDirectory), fs::canonical("/proc/self/exe").parent_path());
    EXPECT_EQ(fs::path(s.installedDirectory).filename(), "data");
    EXPECT_TRUE(fs::path(s.installedDirectory).is_absolute()) << s.installedDirectory;
}

}  // namespace
