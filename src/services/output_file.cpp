/*
 * Builds a file under a temporary name beside its target, then renames it over the target. Sharing
 * the directory keeps both names on one filesystem, which rename needs. Failures travel as errno
 * values, saved before any cleanup call could overwrite them. The advance check goes through the
 * same creation step as the real write, so it meets the same directory errors.
 */
#include "services/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace {

// Splits at the last slash: "out/a.json" gives "out" and "a.json", "/a.json" gives "/", and a bare
// name gives "". A trailing slash leaves *name empty.
std::string directoryOf(const std::string& path, std::string* name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *name = path;
        return "";
    }
    *name = path.substr(slash + 1);
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string pathInDirectory(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

int createFreshFile(const std::string& directory, const std::string& name, std::string* path)
{
    // The random part makes the name unknown beforehand; O_EXCL makes a name someone did guess
    // a failed try, and the next one is drawn.
    static std::random_device entropy;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char random[17];
        std::snprintf(random, sizeof random, "%08x%08x", entropy(), entropy());
        *path = pathInDirectory(directory, "." + name + "." + std::to_string(getpid()) + "." + random + ".tmp");
        const int file = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a taken name is worth another draw; a missing directory or denied permission would
        // fail again, and its errno is left for the caller.
        if (file >= 0 || errno != EEXIST)
            return file;
    }
    errno = EEXIST;
    return -1;
}

int writeAllAndClose(int fd, const void* data, size_t size)
{
    int error = 0;
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so EIO stands in for it and the loop cannot spin.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    // close can report a write error that was delayed until then, but an earlier error is kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

int replaceFileWith(const std::string& path, const std::string& bytes)
{
    std::string name;
    const std::string directory = directoryOf(path, &name);
    std::string temp;
    const int fd = createFreshFile(directory, name, &temp);
    if (fd < 0)
        return errno;
    int error = writeAllAndClose(fd, bytes.data(), bytes.size());
    if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.c_str());
    return error;
}

int checkReplaceableFile(const std::string& path)
{
    struct stat existing {};
    // lstat looks at a link itself, which rename would replace. When it fails, nothing is decided
    // yet: the target may simply not exist, and the trial creation below finds a bad directory.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            return EISDIR;
        if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
            return EINVAL;
    }
    std::string name;
    const std::string directory = directoryOf(path, &name);
    // Reached for an empty path, or for "out/" when nothing is there.
    if (name.empty())
        return EISDIR;
    std::string temp;
    const int fd = createFreshFile(directory, name, &temp);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return 0;
}
