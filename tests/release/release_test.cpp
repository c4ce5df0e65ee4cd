// kiro as people get it: the program started from the clone's root, from another directory with
// --data, from the .tar.gz unpacked in a scratch directory and from the Debian package unpacked
// with dpkg-deb -x into a scratch root, each playing a short offline slice of every timeline
// slot; what it says when no data directory fits; the package's dependencies and lintian's
// verdict; --version and the man page; live reload on the data directory found.
//
// The packages are made once per ctest run by the KiroRelease.MakePackages test (cpack into
// KIRO_TEST_PACKAGES), which every test here requires. Each test unpacks its own copy, so that
// it may break it. Every wait is for a program's end, a file or a line, with a limit far above
// a healthy run's.
//
// Sections: helpers · the clone and --data · the packages · the program's own texts · live reload.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "services/data_directory.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/program.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// [SECTION] helpers
// ---------------------------------------------------------------------------------------------

const fs::path kPackages = KIRO_TEST_PACKAGES;
constexpr double kLimitSeconds = 300;

// A quick pass over every effect: the first 200 ms of each slot at 10 frames a demo second,
// in a window, with the first frame saved as screenshot_0.tga in the working directory.
const std::vector<std::string> kSlice = {"--windowed", "--offline", "10", "--slice", "200"};
const std::vector<std::string> kSliceWithShot = {"--windowed", "--offline", "10", "--slice", "200",
                                                 "--screenshot-at", "0"};

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The lines kiro's modules said ("texture: cannot load image (...)", "kiro: ..."): a run that
// plays its whole content says none.
std::vector<std::string> complaints(const ChildProcess& kiro)
{
    static const std::regex said("^[a-z][a-z0-9_]*: .*");
    std::vector<std::string> lines;
    for (const std::string& line : kiro.errLines()) {
        if (std::regex_match(line, said))
            lines.push_back(line);
    }
    return lines;
}

// Runs a helper program (tar, dpkg-deb, lintian, gzip) to its end; its stdout, or nothing with a
// test failure when it fails.
std::string runTool(const std::string& program, const std::vector<std::string>& args)
{
    ChildProcess tool(program, {}, args);
    const int status = tool.wait(kLimitSeconds);
    EXPECT_EQ(status, 0) << program << " failed\n" << tool.err();
    return tool.out();
}

// The one file of the test packages whose name ends with `suffix`.
fs::path packageFile(const std::string& suffix)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(kPackages, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(it->path());
    }
    EXPECT_EQ(found.size(), 1u) << "packages ending in " << suffix << " in " << kPackages
                                << " (made by the KiroRelease.MakePackages test)";
    return found.empty() ? fs::path() : found.front();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the clone and --data
// ---------------------------------------------------------------------------------------------

TEST(KiroRelease, PlaysFromTheClonesRootWhoseDataHoldsOnlyShaders)
{
    // The clone's data/ holds the committed shaders only; kiro passes it over for the build's
    // data beside the program. Taking it would fail the loading phase (status 1) with a line for
    // the music, each picture and each scene.
    ASSERT_FALSE(holdsDemoContent(KIRO_SOURCE_DIR "/data")) << "the clone's data/ holds content of its own";
    ChildProcess kiro(kKiro, KIRO_SOURCE_DIR, kSlice);
    EXPECT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
    EXPECT_TRUE(complaints(kiro).empty()) << kiro.err();
}

TEST(KiroRelease, PlaysFromAnotherDirectoryWithData)
{
    const ScratchDirectory work("kiro-release-data");
    ChildProcess kiro(kKiro, work.path(), plus(kSliceWithShot, {"--data", std::string(KIRO_DATA_DIR) + "/"}));
    EXPECT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
    EXPECT_TRUE(complaints(kiro).empty()) << kiro.err();
    EXPECT_EQ(work.files(), (std::set<std::string>{"screenshot_0.tga"})) << "the screenshot goes to the working directory";
}

TEST(KiroRelease, DataThatIsNotADirectoryIsOneLineAndStatusOne)
{
    const ScratchDirectory work("kiro-release-nodata", ScratchDirectory::BuildData);
    const std::string missing = (work.path() / "no-such-directory").string();
    for (const std::string& given : {missing, (work.path() / "data" / "olv.mp3").string()}) {
        ChildProcess kiro(kKiro, work.path(), plus(kSlice, {"--data", given}));
        EXPECT_EQ(kiro.wait(kLimitSeconds), 1) << kiro.err();
        EXPECT_EQ(kiro.errLines(), (std::vector<std::string>{"kiro: no data directory (--data " + given +
                                                              " is not a directory)"}));
    }
    EXPECT_TRUE(work.files().empty());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the packages
// ---------------------------------------------------------------------------------------------

struct PackageKind {
    const char* name;
    const char* suffix;       // of the package's file name
    const char* prefix;       // where the install lies in the unpacked tree
};

const PackageKind kKinds[] = {
    {"Archive", ".tar.gz", "kiro-" KIRO_VERSION "-Linux"},
    {"DebianPackage", ".deb", "usr"},
};

class Unpacked : public ::testing::TestWithParam<PackageKind> {
protected:
    void SetUp() override
    {
        const fs::path package = packageFile(GetParam().suffix);
        ASSERT_FALSE(package.empty());
        if (std::string(GetParam().suffix) == ".deb")
            runTool("dpkg-deb", {"-x", package.string(), tree_.path().string()});
        else
            runTool("tar", {"-xzf", package.string(), "-C", tree_.path().string()});
        prefix_ = tree_.path() / GetParam().prefix;
        ASSERT_TRUE(fs::is_regular_file(prefix_ / "bin" / "kiro")) << "nothing unpacked at " << prefix_;
    }

    const ScratchDirectory tree_{"kiro-release-tree"};
    const ScratchDirectory work_{"kiro-release-work"};
    fs::path prefix_;
};

TEST_P(Unpacked, HoldsTheProgramItsDataAndWhatADesktopWants)
{
    for (const char* file : {"bin/kiro", "share/kiro/data/olv.mp3", "share/kiro/data/pig.fp",
                             "share/kiro/data/dof/blur1.fp", "share/kiro/data/creds.jpg",
                             "share/kiro/data/Pig.dae/scene.txt", "share/kiro/data/ManScattered.dae/scene.txt",
                             "share/doc/kiro/README.md", "share/doc/kiro/copyright", "share/doc/kiro/changelog.gz",
                             "share/man/man6/kiro.6.gz", "share/applications/kiro.desktop",
                             "share/icons/hicolor/256x256/apps/kiro.png"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
    EXPECT_FALSE(fs::exists(prefix_ / "share/kiro/data/.keep"));
    EXPECT_EQ(fs::status(prefix_ / "bin/kiro").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // The icon is a 256 x 256 PNG (its IHDR chunk right after the signature).
    const std::string icon = readFile(prefix_ / "share/icons/hicolor/256x256/apps/kiro.png");
    ASSERT_GE(icon.size(), 24u);
    EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(icon.substr(12, 4), "IHDR");
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8)) << "256 x 256";
    // The desktop entry starts kiro by name, with the icon's name.
    const std::string desktop = readFile(prefix_ / "share/applications/kiro.desktop");
    EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u) << desktop;
    for (const char* line : {"\nType=Application\n", "\nExec=kiro\n", "\nIcon=kiro\n"})
        EXPECT_NE(desktop.find(line), std::string::npos) << line << desktop;
}

TEST_P(Unpacked, PlaysFromWhereItIsUnpacked)
{
    const fs::path kiroPath = prefix_ / "bin" / "kiro";
    {
        ChildProcess kiro(kiroPath, work_.path(), kSliceWithShot);
        EXPECT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
        EXPECT_TRUE(complaints(kiro).empty()) << kiro.err();
        EXPECT_TRUE(fs::exists(work_.path() / "screenshot_0.tga"));
    }
    // The data it read is the unpacked tree's: a picture taken out of it is missed by that name.
    const fs::path picture = prefix_ / "share/kiro/data/creds.jpg";
    fs::remove(picture);
    ChildProcess kiro(kiroPath, work_.path(), kSlice);
    EXPECT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(complaints(kiro), (std::vector<std::string>{"texture: cannot load image (" + picture.string() + ")"}));
}

TEST_P(Unpacked, WithoutItsDataItSaysWhereItLookedAndFails)
{
    if (holdsDemoContent(KIRO_INSTALLED_DATA_DIR))
        GTEST_SKIP() << "kiro is installed at " << KIRO_INSTALLED_DATA_DIR << ", the place looked at last";
    fs::remove_all(prefix_ / "share/kiro/data");
    ChildProcess kiro(prefix_ / "bin" / "kiro", work_.path(), kSlice);
    EXPECT_EQ(kiro.wait(kLimitSeconds), 1) << kiro.err();
    const std::vector<std::string> lines = kiro.errLines();
    ASSERT_EQ(lines.size(), 1u) << kiro.err();
    EXPECT_EQ(lines[0].rfind("kiro: no data directory with the demo's content (looked in data under " +
                                 work_.path().string() + ", ",
                             0),
              0u)
        << lines[0];
    for (const fs::path& place : {prefix_ / "bin/data", prefix_ / "share/kiro/data", fs::path(KIRO_INSTALLED_DATA_DIR)})
        EXPECT_NE(lines[0].find(place.string()), std::string::npos) << place << "\n" << lines[0];
    EXPECT_TRUE(work_.files().empty());
}

// Test names and failures show the case by its name.
void PrintTo(const PackageKind& param, std::ostream* out)
{
    *out << param.name;
}

INSTANTIATE_TEST_SUITE_P(KiroRelease, Unpacked, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<PackageKind>& param) { return std::string(param.param.name); });

TEST(KiroRelease, TheDebianPackageDependsOnTheLibrariesItLinks)
{
    const fs::path deb = packageFile(".deb");
    ASSERT_FALSE(deb.empty());
    const std::string depends = runTool("dpkg-deb", {"--field", deb.string(), "Depends"});
    for (const char* library : {"libsdl2-", "libglew", "libdevil", "libmpg123-", "libkissfft-float", "libasound2"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in: " << depends;
    EXPECT_EQ(runTool("dpkg-deb", {"--field", deb.string(), "Package"}), "kiro\n");
    EXPECT_EQ(runTool("dpkg-deb", {"--field", deb.string(), "Version"}), KIRO_VERSION "\n");
}

TEST(KiroRelease, LintianFindsNoErrorInTheDebianPackage)
{
    if (programOnPath("lintian").empty())
        GTEST_SKIP() << "lintian is not installed (scripts/deps.sh --all)";
    const fs::path deb = packageFile(".deb");
    ASSERT_FALSE(deb.empty());
    ChildProcess lintian("lintian", {}, {deb.string()});
    const int status = lintian.wait(kLimitSeconds);
    EXPECT_EQ(status, 0) << lintian.out() << lintian.err();
    EXPECT_EQ(lintian.out().find("E: "), std::string::npos) << lintian.out();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the program's own texts
// ---------------------------------------------------------------------------------------------

TEST(KiroRelease, VersionNamesTheReleaseAndTheManPageIsMadeFromTheHelp)
{
    const ScratchDirectory work("kiro-release-version");
    ChildProcess kiro(kKiro, work.path(), {"--version"});
    EXPECT_EQ(kiro.wait(kLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.out().rfind("kiro " KIRO_VERSION "\n", 0), 0u) << kiro.out();
    EXPECT_TRUE(kiro.err().empty()) << kiro.err();

    const std::string page = runTool("gzip", {"-dc", KIRO_BINARY_DIR "/kiro.6.gz"});
    EXPECT_EQ(page.find(".TH KIRO \"6\""), page.find(".TH KIRO")) << page.substr(0, 300);
    EXPECT_NE(page.find("kiro " KIRO_VERSION), std::string::npos);
    // Every option of --help has its entry.
    for (const char* option : {"\\-\\-data", "\\-\\-version", "\\-\\-windowed", "\\-\\-offline", "\\-\\-capture"})
        EXPECT_NE(page.find(std::string("\\fB") + option + "\\fR"), std::string::npos) << option;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] live reload
// ---------------------------------------------------------------------------------------------

TEST(KiroRelease, LiveReloadWatchesTheDataDirectoryFound)
{
    // A data directory of the test's own named by --data, away from the working directory: a
    // copy of the build's (links out of the data directory are not followed).
    const ScratchDirectory content("kiro-release-content");
    const ScratchDirectory work("kiro-release-live");
    const fs::path data = content.path() / "content";
    fs::copy(KIRO_DATA_DIR, data, fs::copy_options::recursive);
    // Real-time play, inside the pig's slot, with no sound device needed.
    ChildProcess kiro(kKiro, work.path(),
                      {"--windowed", "--data", data.string(), "--start", "26000", "--screenshot-at", "26000"},
                      environmentWith({"SDL_AUDIODRIVER=dummy"}));
    // The first frame is saved once the main loop, and with it the watch, runs.
    waitUntil([&] { return fs::exists(work.path() / "screenshot_0.tga") || !kiro.running(); }, kLimitSeconds);
    ASSERT_TRUE(fs::exists(work.path() / "screenshot_0.tga")) << kiro.err();

    {
        std::ofstream(data / "pig.fp.new") << "void main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n";
    }
    fs::rename(data / "pig.fp.new", data / "pig.fp");
    EXPECT_TRUE(kiro.waitForError("live_reload: shader reloaded (" + (data / "pig.fp").string() + ")", kLimitSeconds))
        << kiro.err();
    EXPECT_EQ(kiro.stop(SIGTERM, kLimitSeconds), 0) << kiro.err();
    EXPECT_EQ(kiro.err().find("shader:"), std::string::npos) << kiro.err();
}

}  // namespace
