#include "services/asset_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    }
    return 0;
}

AssetFile openAssetFile(const std::string& path, AssetKind kind)
{
    AssetFile file;
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; on a
    // regular file it means nothing, and it is cleared below all the same.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a name that leads to nothing is missing; out of descriptors (EMFILE, ENFILE),
        // without permission or out of memory the file is there and the cause must be told.
        file.error = errno;
        file.status = file.error == ENOENT || file.error == ENOTDIR ? AssetStatus::CannotOpen : AssetStatus::OpenFailed;
        return file;
    }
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
    }
    return "";
}
