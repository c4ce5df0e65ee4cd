#include "services/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// What a watched directory reports. IN_DELETE_SELF ends its watch (IN_IGNORED follows); the rest
// name a file or a directory inside it.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_ONLYDIR;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

FileWatch::~FileWatch()
{
    close();
}

bool FileWatch::open(const std::string& root, std::string* problem)
{
    close();
    if (!isDirectory(root)) {
        if (problem)
            *problem = "not a directory";
        return false;
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        if (problem)
            *problem = std::strerror(errno);
        return false;
    }
    root_ = root;
    nowMs_ = steadyMs();
    watchTree("", false);
    if (rootWatch_ < 0) {
        if (problem)
            *problem = std::strerror(errno);
        close();
        return false;
    }
    return true;
}

void FileWatch::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    rootWatch_ = -1;
    rootLostAtMs_ = -1;
    directories_.clear();
    pending_.clear();
    lostNotices_ = false;
}

std::string FileWatch::join(const std::string& relative) const
{
    return relative.empty() ? root_ : root_ + "/" + relative;
}

void FileWatch::watchDirectory(const std::string& relative)
{
    const int wd = inotify_add_watch(fd_, join(relative).c_str(), kWatchMask);
    if (wd < 0)
        return;
    // The same directory reached again (moved within the tree) keeps its descriptor: the map
    // then follows it to its new name.
    directories_[wd] = relative;
    if (relative.empty()) {
        rootWatch_ = wd;
        rootLostAtMs_ = -1;
    }
}

void FileWatch::watchTree(const std::string& relative, bool filesChanged)
{
    watchDirectory(relative);
    std::error_code error;
    std::filesystem::directory_iterator it(join(relative), error);
    if (error)
        return;
    for (const std::filesystem::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        const std::string child = relative.empty() ? name : relative + "/" + name;
        // A link to a directory is not followed: its target lies outside the tree.
        if (entry.is_directory(error) && !entry.is_symlink(error))
            watchTree(child, filesChanged);
        else if (filesChanged)
            noteChanged(child, nowMs_);
    }
}

void FileWatch::noteChanged(const std::string& relative, int64_t nowMs)
{
    if (pending_.empty())
        firstPendingMs_ = nowMs;
    lastNoticeMs_ = nowMs;
    if (std::find(pending_.begin(), pending_.end(), relative) == pending_.end())
        pending_.push_back(relative);
}

void FileWatch::handleNotices(size_t bytes, int64_t nowMs)
{
    lastNoticeMs_ = nowMs;
    const char* p = buffer_;
    const char* const end = buffer_ + bytes;
    while (p < end) {
        inotify_event event{};
        std::memcpy(&event, p, sizeof event);
        const char* const name = p + sizeof(inotify_event);
        p += sizeof(inotify_event) + event.len;
        if (event.mask & IN_Q_OVERFLOW) {
            lostNotices_ = true;
            continue;
        }
        const auto found = directories_.find(event.wd);
        if (event.mask & IN_IGNORED) {
            if (found != directories_.end()) {
                if (event.wd == rootWatch_) {
                    rootWatch_ = -1;
                    rootLostAtMs_ = nowMs;
                }
                directories_.erase(found);
            }
            continue;
        }
        if (found == directories_.end() || event.len == 0)
            continue;
        const std::string directory = found->second;
        const std::string file(name, strnlen(name, event.len));
        const std::string relative = directory.empty() ? file : directory + "/" + file;
        if (event.mask & IN_ISDIR) {
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                watchTree(relative, true);
        } else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
            noteChanged(relative, nowMs);
        } else if (event.mask & IN_CREATE) {
            struct stat info {};
            if (::lstat(join(relative).c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                noteChanged(relative, nowMs);
        }
    }
}

bool FileWatch::poll(std::vector<std::string>* changed)
{
    if (fd_ < 0)
        return false;
    // Nothing waiting and nothing lost: one read() and no clock. Only notices, pending files or
    // a lost root make a round read the time.
    if (pending_.empty() && rootWatch_ >= 0) {
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got <= 0)
            return false;
        nowMs_ = steadyMs();
        handleNotices(static_cast<size_t>(got), nowMs_);
    }
    return poll(changed, steadyMs());
}

bool FileWatch::poll(std::vector<std::string>* changed, int64_t nowMs)
{
    if (fd_ < 0)
        return false;
    nowMs_ = nowMs;
    if (rootWatch_ < 0 && nowMs - rootLostAtMs_ >= kRootRetryMs) {
        rootLostAtMs_ = nowMs;
        // The root came back (removed and made again): everything in it is new.
        if (isDirectory(root_))
            watchTree("", true);
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got <= 0)
            break;
        handleNotices(static_cast<size_t>(got), nowMs);
    }
    if (pending_.empty())
        return false;
    if (nowMs - lastNoticeMs_ < kSettleMs && nowMs - firstPendingMs_ < kMaxWaitMs)
        return false;
    changed->insert(changed->end(), pending_.begin(), pending_.end());
    pending_.clear();
    return true;
}

bool FileWatch::takeLostNotices()
{
    const bool lost = lostNotices_;
    lostNotices_ = false;
    return lost;
}
