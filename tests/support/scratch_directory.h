// ScratchDirectory: the one way a test makes a directory of its own: a new, empty directory in
// the system's temporary directory, named after a prefix and the running test (mkdtemp adds six
// letters, so that two of one test, or two processes running the same test, never meet), removed
// with everything in it when the ScratchDirectory goes. With BuildData it holds "data", a link to
// the build's data directory, as a working directory for a run of the kiro program needs.
// Screenshots, videos, JSON files, scene records and shader sources the tests write land here.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

class ScratchDirectory {
public:
    enum Contents { Empty, BuildData };

    explicit ScratchDirectory(const std::string& prefix, Contents contents = Empty)
    {
        // Outside a test (a suite's set-up) the prefix alone names it.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = prefix + "-";
        if (info != nullptr)
            name += std::string(info->name()) + "-";
        // A parameterised test's name holds a slash ("Plays/Archive").
        std::replace(name.begin(), name.end(), '/', '-');
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a scratch directory " << pattern << ": " << std::strerror(errno);
            return;
        }
        path_ = pattern;
        if (contents == BuildData)
            std::filesystem::create_directory_symlink(KIRO_DATA_DIR, path_ / "data");
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

    // The names in the directory other than "data".
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            if (entry.path().filename() != "data")
                names.insert(entry.path().filename().string());
        }
        return names;
    }

private:
    std::filesystem::path path_;
};
