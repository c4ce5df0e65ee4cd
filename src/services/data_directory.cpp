/*
 * Works out which directory the assets come from and holds that choice for the process. The search
 * inputs are gathered first, then the candidate places are tried in order until one has the right
 * content. The search only reports its result: the caller must hand it to setDataDirectory before
 * dataFile builds names on it. The stored string has no lock, so it must be set before other
 * threads read it.
 */
#include "services/data_directory.h"

#include <filesystem>
#include <system_error>
#include <vector>

#ifndef KIRO_INSTALLED_DATA_DIR
#define KIRO_INSTALLED_DATA_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

// The working directory's candidate, spelled relative so that what kiro says about its files
// reads "data/olv.mp3" there, as a person in that directory would name them.
constexpr const char* kWorkingDirectoryData = "data";

std::string withoutTrailingSlashes(std::string path)
{
    // Stops at one character so that "/" stays the root, while "data//" becomes "data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The length test comes first: without it the subtraction would wrap for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string& currentDataDirectory()
{
    // A local static is built on first use, so callers never see it unconstructed. The setter
    // writes through the same reference.
    static std::string directory = kWorkingDirectoryData;
    return directory;
}

}  // namespace

DataSearch programDataSearch(const std::string& given)
{
    DataSearch search;
    search.given = given;
    std::error_code error;
    // The link's target names the executable: /opt/bin/kiro gives /opt/bin. On an error the
    // directory stays empty.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        search.programDirectory = program.parent_path().string();
    search.installedDirectory = KIRO_INSTALLED_DATA_DIR;
    return search;
}

bool holdsDemoContent(const std::string& dir)
{
    std::error_code error;
    if (!fs::is_directory(dir, error))
        return false;
    // symlink_status looks at the link itself, so even a broken link of this name counts.
    if (fs::exists(fs::symlink_status(fs::path(dir) / "olv.mp3", error)))
        return true;
    // Only names are compared, case included. A failed step sets error and ends the loop without
    // throwing.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (endsWith(name, ".jpg") || endsWith(name, ".dae"))
            return true;
    }
    return false;
}

bool findDataDirectory(const DataSearch& search, std::string* found, std::string* problem)
{
    std::error_code error;
    if (!search.given.empty()) {
        const std::string given = withoutTrailingSlashes(search.given);
        if (fs::is_directory(given, error)) {
            *found = given;
            return true;
        }
        *problem = "no data directory (--data " + search.given + " is not a directory)";
        return false;
    }

    struct Place {
        std::string path;
        std::string told;       // how the line at the end names it
    };
    std::vector<Place> places;
    // Used only in the message; the candidate itself stays relative.
    const fs::path cwd = fs::current_path(error);
    places.push_back({kWorkingDirectoryData, std::string(kWorkingDirectoryData) + " under " + cwd.string()});
    if (!search.programDirectory.empty()) {
        const fs::path program(search.programDirectory);
        const std::string beside = (program / "data").lexically_normal().string();
        // Normalised as text, without following links: /opt/bin gives /opt/share/kiro/data.
        const std::string moved = (program / ".." / "share" / "kiro" / "data").lexically_normal().string();
        places.push_back({beside, beside});
        places.push_back({moved, moved});
    }
    if (!search.installedDirectory.empty()) {
        const std::string installed = fs::path(search.installedDirectory).lexically_normal().string();
        places.push_back({installed, installed});
    }

    std::string looked;
    std::vector<fs::path> seen;
    for (const Place& place : places) {
        // One directory reached two ways (a build run from its own directory) is looked at once.
        fs::path identity = fs::weakly_canonical(place.path, error);
        // A place that cannot be resolved is compared by its spelling instead.
        if (error)
            identity = place.path;
        bool again = false;
        for (const fs::path& before : seen)
            again = again || identity == before;
        if (again)
            continue;
        // Recorded before the content test, so a rejected directory is neither tried nor reported
        // twice.
        seen.push_back(identity);
        if (holdsDemoContent(place.path)) {
            *found = place.path;
            return true;
        }
        looked += (looked.empty() ? "" : ", ") + place.told;
    }
    *problem = "no data directory with the demo's content (looked in " + looked + "); name one with --data DIR";
    return false;
}

const std::string& dataDirectory()
{
    return currentDataDirectory();
}

void setDataDirectory(const std::string& directory)
{
    // Changes the string in place, so references dataDirectory() returned earlier see the new
    // value.
    currentDataDirectory() = withoutTrailingSlashes(directory);
}

std::string dataFile(const std::string& name)
{
    return currentDataDirectory() + "/" + name;
}
