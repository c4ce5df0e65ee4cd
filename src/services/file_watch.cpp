#include "services/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// What a watched directory reports. IN_DELETE_SELF ends its watch (IN_IGNORED follows); the rest
// name a file or a directory inside it.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_ONLYDIR;
// What the root's parent reports: the root's name coming and going (the rest of the parent's
// entries are passed over).
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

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

// The root without trailing slashes, split into its parent and its last component; false when
// it has no parent to watch ("/", ".", "..").
bool splitRoot(const std::string& root, std::string* parent, std::string* name)
{
    std::string path = root;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    *parent = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
    return !name->empty() && *name != "." && *name != "..";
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
    std::string parent;
    if (splitRoot(root, &parent, &rootName_))
        parentWatch_ = inotify_add_watch(fd_, parent.c_str(), kParentMask);
    watchTree("", false);
    if (rootWatch_ < 0) {
        if (problem)
            *problem = std::strerror(errno);
        close();
        return false;
    }
    // The tree as it is now is listed at once: what open returns watches all of it.
    scan(SIZE_MAX);
    return true;
}

void FileWatch::close()
{
    closeScan();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    parentWatch_ = -1;
    rootWatch_ = -1;
    rootLostAtMs_ = -1;
    directories_.clear();
    pending_.clear();
    pendingFrom_ = 0;
    pendingNames_.clear();
    lostNotices_ = false;
    rootReplacedPending_ = false;
    rootReplaced_ = false;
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
    // Watched before it is listed, so that a file made in between is a notice if the listing
    // misses it.
    watchDirectory(relative);
    scanQueue_.push_back({relative, filesChanged});
}

void FileWatch::closeScan()
{
    if (scanDir_ != nullptr)
        ::closedir(scanDir_);
    scanDir_ = nullptr;
    scanQueue_.clear();
}

void FileWatch::scan(size_t budget)
{
    size_t done = 0;
    while (done < budget) {
        if (scanDir_ == nullptr) {
            if (scanQueue_.empty())
                return;
            scanItem_ = std::move(scanQueue_.front());
            scanQueue_.pop_front();
            scanDir_ = ::opendir(join(scanItem_.relative).c_str());
            if (scanDir_ == nullptr)
                continue;
        }
        const dirent* entry = ::readdir(scanDir_);
        if (entry == nullptr) {
            ::closedir(scanDir_);
            scanDir_ = nullptr;
            continue;
        }
        ++done;
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string child = scanItem_.relative.empty() ? std::string(name) : scanItem_.relative + "/" + name;
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            directory = ::lstat(join(child).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        // A link to a directory (DT_LNK) is not followed: its target lies outside the tree.
        if (directory)
            watchTree(child, scanItem_.filesChanged);
        else if (scanItem_.filesChanged)
            noteChanged(child, nowMs_);
    }
}

void FileWatch::dropTree()
{
    closeScan();
    for (const auto& [wd, relative] : directories_)
        inotify_rm_watch(fd_, wd);
    // Their IN_IGNORED notices, and any still queued from the old tree, name descriptors the
    // map no longer holds and are passed over.
    directories_.clear();
    rootWatch_ = -1;
    rootLostAtMs_ = nowMs_;
}

void FileWatch::rootAppeared()
{
    dropTree();
    // Everything in the directory now at the root's name is new: the caller is told so once,
    // rather than handed every name in it.
    if (isDirectory(root_)) {
        watchTree("", false);
        rootReplacedPending_ = true;
        rootReplacedAtMs_ = nowMs_;
        lastNoticeMs_ = nowMs_;
    }
}

void FileWatch::noteChanged(const std::string& relative, int64_t nowMs)
{
    if (pendingFrom_ == pending_.size())
        firstPendingMs_ = nowMs;
    lastNoticeMs_ = nowMs;
    if (pendingNames_.insert(relative).second)
        pending_.push_back(relative);
}

void FileWatch::handleParentNotice(uint32_t mask, const std::string& name)
{
    if (name != rootName_)
        return;
    lastNoticeMs_ = nowMs_;
    if (mask & (IN_CREATE | IN_MOVED_TO))
        rootAppeared();
    else if (mask & (IN_DELETE | IN_MOVED_FROM))
        dropTree();
}

void FileWatch::handleNotices(size_t bytes, int64_t nowMs)
{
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
        if (event.wd == parentWatch_ && parentWatch_ >= 0) {
            if (event.mask & IN_IGNORED)
                parentWatch_ = -1;
            else if (event.len > 0)
                handleParentNotice(event.mask, std::string(name, strnlen(name, event.len)));
            continue;
        }
        // Any notice of the tree is activity that keeps what is pending from settling; the
        // parent's notices of its other entries are not.
        lastNoticeMs_ = nowMs;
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
        const std::string& directory = found->second;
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
    // Nothing waiting and nothing lost: one read() and no clock. Only notices, pending files, a
    // listing under way or a lost root make a round read the time.
    if (pendingFrom_ == pending_.size() && rootWatch_ >= 0 && !scanning() && !rootReplacedPending_) {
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
        // The root came back (removed and made again) without its parent telling.
        if (isDirectory(root_))
            rootAppeared();
    }
    for (int reads = 0; reads < kMaxReadsPerPoll; ++reads) {
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got <= 0)
            break;
        handleNotices(static_cast<size_t>(got), nowMs);
    }
    if (scanning()) {
        scan(kScanEntriesPerPoll);
        // A listing under way is notices still coming.
        lastNoticeMs_ = nowMs;
    }
    if (rootReplacedPending_) {
        // A new directory at the root's name is told once it has settled (a copy being made
        // there would otherwise be taken in half made); its names are all in that telling.
        pending_.clear();
        pendingFrom_ = 0;
        pendingNames_.clear();
        if (nowMs - lastNoticeMs_ >= kSettleMs || nowMs - rootReplacedAtMs_ >= kReplacedMaxWaitMs) {
            rootReplacedPending_ = false;
            rootReplaced_ = true;
        }
        return false;
    }
    if (pendingFrom_ == pending_.size())
        return false;
    if (nowMs - lastNoticeMs_ < kSettleMs && nowMs - firstPendingMs_ < kMaxWaitMs)
        return false;
    const size_t count = std::min(kMaxChangedPerPoll, pending_.size() - pendingFrom_);
    for (size_t i = pendingFrom_; i < pendingFrom_ + count; ++i) {
        pendingNames_.erase(pending_[i]);
        changed->push_back(std::move(pending_[i]));
    }
    pendingFrom_ += count;
    if (pendingFrom_ == pending_.size()) {
        pending_.clear();
        pendingFrom_ = 0;
    } else {
        // What is left was noticed as long ago as what went: the next poll hands it on.
        firstPendingMs_ = nowMs - kMaxWaitMs;
    }
    return true;
}

void FileWatch::settlePending()
{
    settlePending(steadyMs());
}

void FileWatch::settlePending(int64_t now)
{
    if (fd_ < 0)
        return;
    for (int reads = 0; reads < kMaxReadsPerPoll; ++reads) {
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got <= 0)
            break;
        handleNotices(static_cast<size_t>(got), now);
    }
    lastNoticeMs_ = now - kMaxWaitMs;
    firstPendingMs_ = now - kMaxWaitMs;
    rootReplacedAtMs_ = now - kReplacedMaxWaitMs;
}

bool FileWatch::takeRootReplaced()
{
    const bool replaced = rootReplaced_;
    rootReplaced_ = false;
    return replaced;
}

bool FileWatch::takeLostNotices()
{
    const bool lost = lostNotices_;
    lostNotices_ = false;
    return lost;
}
