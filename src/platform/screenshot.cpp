#include "platform/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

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

static std::string pathIn(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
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
    if (access(target.c_str(), F_OK) == 0) {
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
    const std::string target = pathIn(directory, name);
    // A hidden name of this process, so that a half-written file never carries the final name and
    // never looks like a screenshot to highestScreenshotNumber.
    const std::string temp = pathIn(directory, "." + name + "." + std::to_string(getpid()) + ".tmp");
    bool written = false;
    int error = 0;
    const int file = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        error = errno;
    } else {
        // A file larger than RLIMIT_FSIZE fails here with EFBIG (the program ignores SIGXFSZ).
        const uint8_t* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = write(file, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
        if (close(file) != 0 && error == 0)
            error = errno;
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

int saveScreenshot(const std::string& directory, int* counter, int width, int height, const uint8_t* rgb)
{
    const std::vector<uint8_t> bytes = encodeTga(width, height, rgb);
    const int highest = highestScreenshotNumber(directory);
    if (highest >= *counter)
        *counter = highest == INT_MAX ? INT_MAX : highest + 1;
    // Another writer may take a number between the scan and the move; the next free one is used
    // then. A few tries bound the loop.
    for (int attempt = 0; attempt < 16 && *counter < INT_MAX; ++attempt) {
        const int number = (*counter)++;
        bool exists = false;
        if (writeNewFile(directory, screenshotFileName(number), bytes, &exists))
            return number;
        if (!exists)
            return -1;
    }
    errno = EEXIST;
    return -1;
}
