// RunDirectory: a scratch working directory for one run of the kiro program in a test, with
// "data" linked to the build's data directory (unless the test wants none), removed with
// everything in it when the test ends. Screenshots, videos and JSON files land here.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include <unistd.h>

class RunDirectory {
public:
    // A new directory named after prefix, this process and the running test.
    explicit RunDirectory(const std::string& prefix, bool withData = true)
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name holds a slash ("Plays/Archive"): one directory all the same.
        std::string name = info ? info->name() : "run";
        std::replace(name.begin(), name.end(), '/', '-');
        path_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        if (withData)
            std::filesystem::create_directory_symlink(KIRO_DATA_DIR, path_ / "data");
    }
    ~RunDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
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
