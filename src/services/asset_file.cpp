#include "services/asset_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/data_directory.h"

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

}  // namespace

uint64_t maxAssetBytes(AssetKind kind)
{
    switch (kind) {
    case AssetKind::Image: return 257 * kMiB;
    case AssetKind::Shader: return 1 * kMiB;
    case AssetKind::Music: return 256 * kMiB;
    case AssetKind::Scene: return 256 * kMiB;
    case AssetKind::Timeline: return 1 * kMiB;
    }
    return 0;
}

namespace {

// Whether path names a file under the data directory: spelled with its name as the first
// components ("data/pig.fp", "data/../x" too: what it resolves to is checked), or naming it
// once made absolute and normal.
bool namedUnderAssetDirectory(const std::string& path)
{
    const std::string& directory = dataDirectory();
    if (directory.empty())
        return false;
    if (path.compare(0, directory.size() + 1, directory + "/") == 0)
        return true;
    std::error_code error;
    const std::filesystem::path root = std::filesystem::absolute(directory, error).lexically_normal();
    const std::filesystem::path file = std::filesystem::absolute(path, error).lexically_normal();
    if (error)
        return false;
    const std::string rootText = root.string();
    const std::string fileText = file.string();
    const std::string prefix = rootText.back() == '/' ? rootText : rootText + "/";
    return fileText.compare(0, prefix.size(), prefix) == 0;
}

// Where the descriptor really leads (the kernel's own name for the open file), or where path
// resolves to when /proc cannot tell.
std::string resolvedPathOf(int fd, const std::string& path)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link, target.data(), target.size());
    if (length > 0 && static_cast<size_t>(length) < target.size()) {
        target.resize(static_cast<size_t>(length));
        return target;
    }
    char* const resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    target = resolved;
    std::free(resolved);
    return target;
}

// Whether the file open at fd lies inside the data directory as it resolves now (a data
// directory that is itself a link is followed: its target is the data).
bool insideAssetDirectory(int fd, const std::string& path)
{
    char* const root = ::realpath(dataDirectory().c_str(), nullptr);
    if (root == nullptr)
        return false;
    std::string prefix = root;
    std::free(root);
    if (prefix.back() != '/')
        prefix += '/';
    const std::string real = resolvedPathOf(fd, path);
    return real.compare(0, prefix.size(), prefix) == 0;
}

// Only a name that leads to nothing is missing; out of descriptors (EMFILE, ENFILE), without
// permission or out of memory the file is there and the cause must be told.
AssetFile openFailure(int error)
{
    AssetFile file;
    file.error = error;
    file.status = error == ENOENT || error == ENOTDIR ? AssetStatus::CannotOpen : AssetStatus::OpenFailed;
    return file;
}

}  // namespace

AssetFile openAssetFile(const std::string& path, AssetKind kind)
{
    AssetFile file;
    // A file of the data directory is found without opening it first (O_PATH: no FIFO waits,
    // no device acts on an open), checked to lie inside the directory wherever its links lead,
    // and only then opened for reading through that same descriptor, so that the file checked
    // is the file read. A link out of the directory would hand outside files (a picture, a text
    // that the GLSL compiler then quotes back) to the screen and the log.
    int fd = -1;
    if (namedUnderAssetDirectory(path)) {
        const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (found < 0)
            return openFailure(errno);
        if (!insideAssetDirectory(found, path)) {
            ::close(found);
            file.status = AssetStatus::OutsideData;
            return file;
        }
        char reopen[64];
        std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", found);
        // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; on
        // a regular file it means nothing, and it is cleared below all the same.
        fd = ::open(reopen, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int openError = errno;
        ::close(found);
        errno = openError;
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return openFailure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        file.status = AssetStatus::ReadFailed;
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        file.status = AssetStatus::NotRegular;
        return file;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > maxAssetBytes(kind)) {
        ::close(fd);
        file.status = AssetStatus::TooLarge;
        return file;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        file.status = AssetStatus::ReadFailed;
        return file;
    }
    file.fd = fd;
    file.size = size;
    file.status = AssetStatus::Ok;
    return file;
}

AssetStatus readAssetFile(const std::string& path, AssetKind kind, std::string* bytes, int* openError)
{
    bytes->clear();
    const AssetFile file = openAssetFile(path, kind);
    if (openError != nullptr)
        *openError = file.error;
    if (file.status != AssetStatus::Ok)
        return file.status;
    bytes->resize(static_cast<size_t>(file.size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = ::read(file.fd, bytes->data() + done, bytes->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(file.fd);
    // A file that shrank while it was read is as good as damaged; one that grew is read up to
    // the size it had when it was checked.
    if (done != bytes->size()) {
        bytes->clear();
        return AssetStatus::ReadFailed;
    }
    return AssetStatus::Ok;
}

std::string assetProblem(AssetStatus status, AssetKind kind, int error)
{
    switch (status) {
    case AssetStatus::Ok: return "";
    case AssetStatus::CannotOpen: return "cannot open the file";
    case AssetStatus::OpenFailed:
        return error != 0 ? std::string("cannot open the file: ") + std::strerror(error) : "cannot open the file";
    case AssetStatus::NotRegular: return "not a regular file";
    case AssetStatus::TooLarge: return "file too large, over " + std::to_string(maxAssetBytes(kind) / kMiB) + " MiB";
    case AssetStatus::ReadFailed: return "cannot read the file";
    case AssetStatus::OutsideData: return "a link out of the data directory, not followed";
    }
    return "";
}
