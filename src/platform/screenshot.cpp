#include "platform/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "services/output_file.h"

std::vector<uint8_t> encodeTga(int width, int height, const uint8_t* rgb)
{
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> bytes(18 + pixelCount * 3, 0);
    bytes[2] = 2;
    bytes[12] = static_cast<uint8_t>(width & 0xFF);
    bytes[13] = static_cast<uint8_t>((width >> 8) & 0xFF);
    bytes[14] = static_cast<uint8_t>(height & 0xFF);
    bytes[15] = static_cast<uint8_t>((height >> 8) & 0xFF);
    bytes[16] = 24;
    uint8_t* out = bytes.data() + 18;
    for (size_t i = 0; i < pixelCount; ++i) {
        out[3 * i + 0] = rgb[3 * i + 2];
        out[3 * i + 1] = rgb[3 * i + 1];
        out[3 * i + 2] = rgb[3 * i + 0];
    }
    return bytes;
}

std::string screenshotFileName(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "screenshot_%d.tga", number);
    return name;
}

// The number of a file name that screenshotFileName could have made, or -1. Only the canonical
// spelling counts ("screenshot_07.tga" is no name of ours and cannot be overwritten by one).
static int screenshotNumberOf(const std::string& name)
{
    static const std::string prefix = "screenshot_";
    static const std::string suffix = ".tga";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 1 && digits[0] == '0')
        return -1;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return -1;
    }
    return static_cast<int>(value);
}

int highestScreenshotNumber(const std::string& directory)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), error);
    int highest = -1;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const int number = screenshotNumberOf(it->path().filename().string());
        if (number > highest)
            highest = number;
    }
    return highest;
}

// Moves temp to target unless target exists. renameat2 makes the check and the move one step;
// on file systems without RENAME_NOREPLACE a hard link does the same, and where neither exists a
// check followed by a rename is the best left.
static bool moveIntoPlace(const std::string& temp, const std::string& target, bool* exists)
{
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        *exists = true;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(temp.c_str(), target.c_str()) == 0) {
        unlink(temp.c_str());
        return true;
    }
    if (errno == EEXIST) {
        *exists = true;
        return false;
    }
    if (faccessat(AT_FDCWD, target.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        *exists = true;
        errno = EEXIST;
        return false;
    }
    return std::rename(temp.c_str(), target.c_str()) == 0;
}

bool writeNewFile(const std::string& directory, const std::string& name, const std::vector<uint8_t>& bytes,
                  bool* exists)
{
    bool taken = false;
    const std::string target = pathInDirectory(directory, name);
    std::string temp;
    bool written = false;
    int error = 0;
    // A file larger than RLIMIT_FSIZE fails in the write with EFBIG (the program ignores SIGXFSZ).
    const int file = createFreshFile(directory, name, &temp);
    if (file < 0) {
        error = errno;
    } else {
        error = writeAllAndClose(file, bytes.data(), bytes.size());
        if (error == 0 && !moveIntoPlace(temp, target, &taken))
            error = errno;
        written = error == 0;
        if (!written)
            unlink(temp.c_str());
    }
    if (exists != nullptr)
        *exists = taken;
    errno = error;
    return written;
}

int saveScreenshot(const std::string& directory, ScreenshotNumbering* numbering, int width, int height,
                   const uint8_t* rgb)
{
    const std::vector<uint8_t> bytes = encodeTga(width, height, rgb);
    // The directory is read once, at the first shot: with thousands of earlier shots a scan per
    // shot would stall the frame it is taken in. Names taken since (by another run, or planted)
    // are met one by one below, as taken names.
    auto skipPastFilesThere = [&]() {
        const int highest = highestScreenshotNumber(directory);
        if (highest >= numbering->next)
            numbering->next = highest == INT_MAX ? INT_MAX : highest + 1;
        numbering->scanned = true;
    };
    if (!numbering->scanned)
        skipPastFilesThere();
    // A run of taken names means another writer is at work here: one more scan jumps past it.
    // The tries are bounded either way.
    for (int attempt = 0; attempt < 32 && numbering->next < INT_MAX; ++attempt) {
        if (attempt == 16)
            skipPastFilesThere();
        const int number = numbering->next++;
        bool exists = false;
        if (writeNewFile(directory, screenshotFileName(number), bytes, &exists))
            return number;
        if (!exists)
            return -1;
    }
    errno = EEXIST;
    return -1;
}
