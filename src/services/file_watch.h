// FileWatch: the files under a directory tree whose writing has finished, as Linux's inotify
// tells them.
//
// The live reload (engine/live_reload.h) opens one on the data directory when real-time play
// begins and drains it once a round of the main loop; tests open their own on scratch
// directories. Every directory of the tree is watched, not the files in it: editors that save
// by writing a new file and renaming it over the old one (vim, most IDEs) replace the file's
// inode, which a watch on the file itself would lose, while its directory sees the rename as
// IN_MOVED_TO. A file counts as changed when it is closed after writing (IN_CLOSE_WRITE), moved
// into place (IN_MOVED_TO) or created as a symbolic link (IN_CREATE; a regular file's creation
// is followed by its IN_CLOSE_WRITE, so reading it at IN_CREATE would catch it half written).
// A directory created or moved into the tree is watched from then on, and every file already in
// it counts as changed; a watched directory that goes away is dropped and watched again when it
// comes back.
//
// The root is followed by its name, not by its inode: its parent directory is watched for that
// name too, so a root removed and made again, moved away and replaced by a copy, or a link at
// its name pointed elsewhere, is dropped and the directory now at the name watched in its place
// (takeRootReplaced tells the caller that everything in it is new). A watch on the old inode alone would never end while
// anything keeps it alive (a file in it still open, a shell's working directory, a tree moved
// aside), and the new directory would never be watched. Where the parent cannot be watched, the
// root is looked for again every kRootRetryMs once its own watch has gone.
//
// Bounded work per poll: a directory moved in with a hundred thousand files must not stall the
// caller's loop (a signal waits for it). Its listing goes kScanEntriesPerPoll entries a poll, at
// most kMaxReadsPerPoll buffers of notices are read a poll, and at most kMaxChangedPerPoll names
// are handed out a poll, the rest in the polls after, each name once (a hashed set of the names
// waiting).
//
// Why inotify and not a poll of modification times: a round with no change costs one
// non-blocking read() that returns EAGAIN, and no stat of every file; a change is seen in the
// next round instead of up to a poll period later; and a rename over a file within the same
// second as the last write, which a seconds-granular mtime would miss, is a notice like any
// other. inotify is Linux-only, as kiro is.
//
// Debouncing: one save is several notices, sometimes spread over a few milliseconds (a backup
// rename, the new file, its close). Changed files are collected and handed out together once
// the tree has been quiet for kSettleMs, or kMaxWaitMs after the first of them while notices
// keep coming, so one save is one reload.
//
// poll allocates nothing when nothing changed. Single-threaded; no GL state; the descriptor is
// close-on-exec.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

class FileWatch {
public:
    static constexpr int64_t kSettleMs = 40;
    static constexpr int64_t kMaxWaitMs = 400;
    static constexpr int64_t kRootRetryMs = 250;
    // A new directory at the root's name is told once quiet for kSettleMs, at the latest this
    // long after it appeared (a copy of the data directory being made takes a while).
    static constexpr int64_t kReplacedMaxWaitMs = 4000;
    static constexpr size_t kMaxChangedPerPoll = 256;
    static constexpr size_t kScanEntriesPerPoll = 2048;
    static constexpr int kMaxReadsPerPoll = 16;

    FileWatch() = default;
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches root and every directory beneath it. False (and nothing watched) when root is no
    // directory or inotify cannot be had (the per-user limit of instances, say); *problem then
    // says why.
    bool open(const std::string& root, std::string* problem = nullptr);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& root() const { return root_; }
    // How many directories are watched now.
    size_t watchedDirectories() const { return directories_.size(); }

    // Drains the notices that arrived since the last call and appends to *changed the changed
    // files (their paths relative to the root, "dof/blur1.fp") whose writing has settled, each
    // once, in the order they were first noticed, at most kMaxChangedPerPoll of them. nowMs is a steady clock in milliseconds; the form
    // without it reads std::chrono::steady_clock. True when anything was appended.
    bool poll(std::vector<std::string>* changed, int64_t nowMs);
    bool poll(std::vector<std::string>* changed);

    // Reads the notices that arrived since the last poll and counts every change noticed so far
    // as settled: the next poll hands it out at once. For changes made while nobody polled (the
    // program loading), which are long over when they are first read. nowMs as for poll.
    void settlePending(int64_t nowMs);
    void settlePending();

    // True once when a new directory has been found at the root's name since the last call and
    // has settled: everything in it is new, and its names are not handed out one by one.
    bool takeRootReplaced();
    // True once when the kernel dropped notices (its queue overflowed) since the last call:
    // which files changed is then unknown, and the caller takes everything in again.
    bool takeLostNotices();

    // Whether a directory's listing is still under way (a tree moved in, the root made again).
    bool scanning() const { return scanDir_ != nullptr || !scanQueue_.empty(); }

private:
    struct ScanItem {
        std::string relative;
        bool filesChanged;
    };
    void watchTree(const std::string& relative, bool filesChanged);
    void watchDirectory(const std::string& relative);
    void dropTree();
    void rootAppeared();
    void scan(size_t budget);
    void closeScan();
    void noteChanged(const std::string& relative, int64_t nowMs);
    void handleNotices(size_t bytes, int64_t nowMs);
    void handleParentNotice(uint32_t mask, const std::string& name);
    std::string join(const std::string& relative) const;

    int fd_ = -1;
    std::string root_;
    std::string rootName_;                       // the root's last component, looked for in its parent
    int parentWatch_ = -1;
    int rootWatch_ = -1;
    int64_t rootLostAtMs_ = -1;                  // when the root's watch went; -1 while it is kept
    std::map<int, std::string> directories_;     // watch descriptor -> path relative to the root
    std::vector<std::string> pending_;           // changed, not yet handed out, from pendingFrom_ on
    size_t pendingFrom_ = 0;
    std::unordered_set<std::string> pendingNames_;   // the names in pending_ from pendingFrom_
    std::deque<ScanItem> scanQueue_;             // directories watched whose listing is to come
    DIR* scanDir_ = nullptr;                     // the listing under way
    ScanItem scanItem_;
    int64_t firstPendingMs_ = 0;
    int64_t lastNoticeMs_ = 0;
    int64_t nowMs_ = 0;                          // the poll under way, for the notices it reads
    bool lostNotices_ = false;
    bool rootReplacedPending_ = false;           // a new root, not settled yet
    int64_t rootReplacedAtMs_ = 0;
    bool rootReplaced_ = false;                  // a new root, settled, not told yet
    alignas(8) char buffer_[16384];
};
