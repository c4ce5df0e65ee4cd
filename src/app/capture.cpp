// Sections, each beginning at its "// [SECTION] Name" line:
//   [SECTION] Signals          the ending signals a capture catches, and the handlers it puts back
//   [SECTION] Child processes  ffmpeg started so that it never outlives kiro, waited for with a limit, ended
//   [SECTION] Part files       the part file of this process, stale ones of dead processes, the target check
//   [SECTION] Helpers          the PATH search, the frame count, ffmpeg's arguments, the progress line
//   [SECTION] VideoCapture     begin, the frames through the pipe, finish
#include "app/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/gl.h"
#include "platform/gl_read.h"
#include "platform/platform.h"
#include "services/log.h"
#include "services/timer.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Signals
// ---------------------------------------------------------------------------------------------

// The part files beside the video: ffmpeg's output, and the copy cut at the video's length after
// an early end. The cut's suffix is the shorter, so a name whose part file fits fits both.
constexpr const char* kPartSuffix = "part";
constexpr const char* kCutSuffix = "cut";

// SIGHUP (the terminal closed, the ssh connection dropped) ends a capture as SIGTERM does.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal that asked the capture to end, 0 while none did, and how many came: a
// further one while ffmpeg closes the file stops that too. Set by the handler only.
volatile sig_atomic_t endingSignal = 0;
volatile sig_atomic_t endingSignalCount = 0;

void onEndingSignal(int signal)
{
    if (endingSignal == 0)
        endingSignal = signal;
    endingSignalCount = endingSignalCount + 1;
}

struct SavedSignals {
    struct sigaction ending[std::size(kEndingSignals)] = {};
    struct sigaction brokenPipe = {};
    bool saved = false;
};
SavedSignals savedSignals;

void catchSignals()
{
    endingSignal = 0;
    endingSignalCount = 0;
    // No SA_RESTART: a signal interrupts a wait on ffmpeg (write, poll), which then looks at
    // endingSignal. The handler blocks the other ending signals while it runs.
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals)
        sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &action, &savedSignals.ending[i]);
    // A dead ffmpeg shows up as a failed write (EPIPE), not as a signal that ends the program
    // before the part file is cleaned up.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &savedSignals.brokenPipe);
    savedSignals.saved = true;
}

void restoreSignals()
{
    if (!savedSignals.saved)
        return;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &savedSignals.ending[i], nullptr);
    sigaction(SIGPIPE, &savedSignals.brokenPipe, nullptr);
    savedSignals.saved = false;
}

std::string decimalSeconds(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Child processes
// ---------------------------------------------------------------------------------------------

using WallClock = std::chrono::steady_clock;

// How long a pipe write waits in poll before it looks at the ending signal and the clock again.
constexpr int kWritePollMs = 100;
// ffmpeg takes a frame in the time it encodes one: this long without a byte taken, it is stuck.
constexpr int kEncoderStallMs = 30000;
// After an ending signal the capture waits this long for ffmpeg to take the rest of a frame.
constexpr int kSignalledStallMs = 500;
// After an early end ffmpeg gets this long to close the file it has (encode the frames it holds,
// write the index); a further signal cuts it short.
constexpr int kEncoderCloseMs = 10000;
// Between the SIGTERM that asks a child to end and the SIGKILL that makes it.
constexpr int kKillGraceMs = 500;

long millisecondsSince(WallClock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now() - start).count());
}

// Starts `arguments` (arguments[0] is the program, searched in PATH) with its standard input
// reading from inputFd (-1: /dev/null), its standard error going to errorFd (-1: kiro's own), and
// each of files at descriptor 3, 4 and so on, in a process group of its own: a Ctrl-C on the
// terminal reaches kiro, which then ends the video in order, and not ffmpeg, which would stop
// mid-stream. The files a child writes are handed over open, as /proc/self/fd/N, so that no name
// a child opens can be swapped for a link to somewhere else. The child is killed by the kernel
// when kiro's main thread ends (PR_SET_PDEATHSIG), so that an encoder never outlives a kiro that
// was killed, and the signals kiro catches or ignores are back at their defaults in it. -1, with
// a message, when it cannot start.
pid_t spawnChild(const std::vector<std::string>& arguments, int inputFd, const std::vector<int>& files = {},
                 int errorFd = -1)
{
    // Everything the child needs is made before fork: kiro has threads (audio, the GL driver's,
    // the frame writer), so the child calls nothing but async-signal-safe functions until execve.
    const std::string program = findProgram(arguments[0]);
    if (program.empty()) {
        logMessage("capture", "cannot start %s (not found in PATH)", arguments[0].c_str());
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<int> moved(files.size(), -1);
    const int input = inputFd >= 0 ? inputFd : open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The child writes execve's errno here; the end closes on a successful execve.
    int report[2] = {-1, -1};
    if (input < 0 || pipe2(report, O_CLOEXEC) != 0) {
        logMessage("capture", "cannot start %s (%s)", argv[0], std::strerror(errno));
        if (input >= 0 && input != inputFd)
            close(input);
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // kiro may have died before the line above: the child then belongs to another parent.
        if (getppid() != parent)
            _exit(127);
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        for (int signal : kEndingSignals)
            sigaction(signal, &defaults, nullptr);
        sigaction(SIGPIPE, &defaults, nullptr);
        sigaction(SIGXFSZ, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Moved above the numbers they go to first, so that none is overwritten on the way;
        // dup2 clears close-on-exec on the copy.
        bool placed = dup2(input, 0) == 0 && (errorFd < 0 || dup2(errorFd, 2) == 2);
        for (size_t i = 0; placed && i < files.size(); ++i) {
            moved[i] = fcntl(files[i], F_DUPFD_CLOEXEC, 64);
            placed = moved[i] >= 0;
        }
        for (size_t i = 0; placed && i < files.size(); ++i)
            placed = dup2(moved[i], static_cast<int>(3 + i)) == static_cast<int>(3 + i);
        if (placed)
            execve(program.c_str(), argv.data(), environ);
        const int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    const int forkError = errno;
    close(report[1]);
    if (input != inputFd)
        close(input);
    if (pid < 0) {
        close(report[0]);
        logMessage("capture", "cannot start %s (%s)", argv[0], std::strerror(forkError));
        return -1;
    }
    int childError = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        waitpid(pid, nullptr, 0);
        logMessage("capture", "cannot start %s (%s)", program.c_str(), std::strerror(childError));
        return -1;
    }
    return pid;
}

// How a child ended, as waitpid says; kNotEnded while it runs, kEndedByUs when kiro had to end it.
constexpr int kNotEnded = -1;
constexpr int kEndedByUs = -2;

// Waits up to limitMs for the child to end; true with *status (waitpid's) set when it did.
bool waitForChildFor(pid_t pid, int limitMs, int* status)
{
    const WallClock::time_point start = WallClock::now();
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            *status = raw;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            *status = kEndedByUs;
            return true;
        }
        if (millisecondsSince(start) >= limitMs)
            return false;
        poll(nullptr, 0, 10);
    }
}

// Asks the child to end (SIGTERM), makes it (SIGKILL) when it has not after kKillGraceMs, and
// reaps it. A child that even SIGKILL does not end at once (stuck in the kernel) is left to
// end on its own: the kernel kills it with kiro at the latest.
void endChild(pid_t pid)
{
    int status = 0;
    kill(pid, SIGTERM);
    if (waitForChildFor(pid, kKillGraceMs, &status))
        return;
    kill(pid, SIGKILL);
    waitForChildFor(pid, kKillGraceMs, &status);
}

// How the child ended (waitpid's status, kEndedByUs when kiro had to end it). limitMs < 0
// waits as long as it runs; otherwise it is ended after limitMs. An ending signal that comes
// during the wait ends it too.
int waitForChild(pid_t pid, int limitMs)
{
    const sig_atomic_t signalsBefore = endingSignalCount;
    const WallClock::time_point start = WallClock::now();
    for (;;) {
        int status = 0;
        if (waitForChildFor(pid, 20, &status))
            return status;
        if (endingSignalCount != signalsBefore || (limitMs >= 0 && millisecondsSince(start) >= limitMs)) {
            endChild(pid);
            return kEndedByUs;
        }
    }
}

bool endedWell(int status)
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "exit status 1", "killed by SIGXFSZ (File size limit exceeded)", "ended by kiro".
std::string howItEnded(int status)
{
    if (status == kEndedByUs || status == kNotEnded)
        return "ended by kiro";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return std::string("killed by SIG") + (name ? name : std::to_string(signal).c_str()) + " (" +
               strsignal(signal) + ")";
    }
    return "status " + std::to_string(status);
}

// The last line a child wrote into errors (a memory file), without its newline; "" for none.
std::string lastLineOf(int errors)
{
    if (errors < 0)
        return {};
    struct stat info = {};
    if (fstat(errors, &info) != 0 || info.st_size <= 0)
        return {};
    char tail[512];
    const off_t from = std::max<off_t>(0, info.st_size - static_cast<off_t>(sizeof tail));
    const ssize_t n = pread(errors, tail, sizeof tail, from);
    if (n <= 0)
        return {};
    std::string text(tail, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const size_t newline = text.find_last_of("\r\n");
    if (newline != std::string::npos)
        text.erase(0, newline + 1);
    return text;
}

void removeQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Part files
// ---------------------------------------------------------------------------------------------

// The directory a path's file is in ("." for a bare name) and the file's name.
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id in the name of a part file of target made by capturePartPath, or -1.
long partFileOwner(const std::string& fileName, const std::string& targetName)
{
    const std::string prefix = "." + targetName + ".";
    if (fileName.size() <= prefix.size() || fileName.compare(0, prefix.size(), prefix) != 0)
        return -1;
    size_t end = prefix.size();
    long pid = 0;
    while (end < fileName.size() && fileName[end] >= '0' && fileName[end] <= '9' && end - prefix.size() < 10)
        pid = pid * 10 + (fileName[end++] - '0');
    if (end == prefix.size() || pid <= 0)
        return -1;
    const std::string rest = fileName.substr(end);
    return rest == ".part" || rest == ".cut" || rest == ".cut.part" ? pid : -1;
}

}  // namespace

std::string capturePartPath(const std::string& target, long pid, const char* suffix)
{
    const std::string name = "." + nameOf(target) + "." + std::to_string(pid) + "." + suffix;
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? name : target.substr(0, slash + 1) + name;
}

int removeStalePartFiles(const std::string& target)
{
    namespace fs = std::filesystem;
    const std::string targetName = nameOf(target);
    const long self = static_cast<long>(getpid());
    std::error_code error;
    int removed = 0;
    for (fs::directory_iterator it(directoryOf(target), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const long pid = partFileOwner(it->path().filename().string(), targetName);
        if (pid <= 0)
            continue;
        // This process has made none yet: one with its id is of an earlier process of that id.
        // EPERM means a process of another user has the id: alive, its file is kept.
        const bool dead = pid == self || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        std::error_code ignored;
        if (dead && fs::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

namespace {

// Whether the name still leads to the file open at fd, and not to a link or another file put
// there since.
bool nameIsFile(const std::string& path, int fd)
{
    struct stat named = {}, open = {};
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Makes the file at path for this process alone (O_EXCL, O_NOFOLLOW), open for reading and
// writing. Whatever already has this process's own part name was planted there by someone
// else (stale ones of dead processes are gone by now): its name goes, never what it leads to.
int makeOwnFile(const std::string& path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        unlink(path.c_str());
    }
    errno = EEXIST;
    return -1;
}

// The name ffmpeg opens a file kiro handed it at descriptor fd (3, 4, ...) by.
std::string descriptorName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// The outcome of moving a finished file into place: false, with the reason in errno, when the
// name no longer leads to it or rename fails.
bool renameOwnFile(int fd, const std::string& from, const std::string& to)
{
    if (!nameIsFile(from, fd)) {
        errno = ESTALE;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

bool checkCaptureTarget(const std::string& path)
{
    struct stat target = {};
    if (stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) {
            logMessage("capture", "the video needs a file name, and %s is a directory", path.c_str());
            return false;
        }
        if (!S_ISREG(target.st_mode)) {
            logMessage("capture", "the video cannot take the place of %s, which is no regular file", path.c_str());
            return false;
        }
    }
    // Making a file is the real test (permissions, ACLs, a read-only mount, root's rights, the
    // length of a name): every name the run may make beside the video, made and removed again.
    // They are this process's own, which no other process uses.
    for (const char* suffix : {kPartSuffix, kCutSuffix}) {
        const std::string probePath = capturePartPath(path, static_cast<long>(getpid()), suffix);
        const int probe = open(probePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int error = errno;
        if (probe >= 0) {
            close(probe);
            unlink(probePath.c_str());
            continue;
        }
        const std::string dir = directoryOf(path);
        if (error == ENOENT || error == ENOTDIR)
            logMessage("capture", "there is no directory for the video (%s: %s)", path.c_str(), std::strerror(error));
        else if (error == ENAMETOOLONG)
            logMessage("capture", "the video's name is too long for the part file made beside it (%s: %zu bytes)",
                       path.c_str(), nameOf(probePath).size());
        else
            logMessage("capture", "cannot make files in %s for the video (%s: %s)", dir.c_str(), path.c_str(),
                       std::strerror(error));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    for (;;) {
        const size_t colon = dirs.find(':', begin);
        std::string dir = dirs.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        std::error_code error;
        if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, error))
            return candidate;
        if (colon == std::string::npos)
            return std::string();
        begin = colon + 1;
    }
}

int64_t captureFrameCount(int fps, uint32_t startMs, uint32_t endMs, uint32_t lastEndMs)
{
    const int64_t pictures = DemoEngine::fixedStepPictures(fps, startMs, endMs, lastEndMs);
    return pictures > 0 ? pictures + 1 : 0;
}

namespace {

// ffmpeg's options up to its first input: raw BGRA frames of this size and rate on its standard
// input.
std::vector<std::string> rawFrameInput(int width, int height, int fps)
{
    return {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
            "-video_size", std::to_string(width) + "x" + std::to_string(height), "-framerate", std::to_string(fps),
            "-i", "pipe:0"};
}

}  // namespace

bool checkCaptureEncoder(int width, int height, int fps)
{
    std::vector<std::string> arguments = {"ffmpeg"};
    const std::vector<std::string> input = rawFrameInput(width, height, fps > 0 ? fps : kDefaultCaptureFps);
    arguments.insert(arguments.end(), input.begin(), input.end());
    arguments.insert(arguments.end(), {"-f", "null", "-"});
    const int errors = memfd_create("ffmpeg-errors", MFD_CLOEXEC);
    const pid_t pid = spawnChild(arguments, -1, {}, errors);
    if (pid < 0) {
        if (errors >= 0)
            close(errors);
        return false;
    }
    const int status = waitForChild(pid, kEncoderCloseMs);
    const bool ok = endedWell(status);
    if (!ok) {
        const std::string said = lastLineOf(errors);
        logMessage("capture", "ffmpeg takes no %dx%d frames (%s)", width, height,
                   (said.empty() ? howItEnded(status) : said).c_str());
    }
    if (errors >= 0)
        close(errors);
    return ok;
}

bool checkVideoContainer(int fd, std::string* problem)
{
    // Top-level boxes: a 32-bit size and a type, the size 1 for a 64-bit size after the type,
    // 0 for a box that runs to the end of the file. A sound MP4 opens with ftyp and holds moov
    // (the index) and mdat (the frames).
    struct stat info = {};
    if (fstat(fd, &info) != 0) {
        *problem = std::strerror(errno);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(std::max<off_t>(0, info.st_size));
    bool index = false, frames = false;
    uint64_t at = 0;
    int boxes = 0;
    while (at < size) {
        uint8_t head[16];
        const ssize_t got = pread(fd, head, sizeof head, static_cast<off_t>(at));
        if (got < 8) {
            *problem = "a box cut short at byte " + std::to_string(at) + " of " + std::to_string(size);
            return false;
        }
        uint64_t box = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (box == 1) {
            if (got < 16) {
                *problem = "a box cut short at byte " + std::to_string(at) + " of " + std::to_string(size);
                return false;
            }
            box = 0;
            for (int i = 8; i < 16; ++i)
                box = (box << 8) | head[i];
        } else if (box == 0) {
            box = size - at;
        }
        if (boxes == 0 && type != "ftyp") {
            *problem = "no MP4 file (" + std::to_string(size) + " bytes, no ftyp box at its start)";
            return false;
        }
        if (box < 8 || box > size - at) {
            *problem = "the " + type + " box runs past the file's end (" + std::to_string(size) + " bytes)";
            return false;
        }
        index = index || type == "moov";
        frames = frames || type == "mdat";
        at += box;
        ++boxes;
    }
    if (boxes == 0 || !index || !frames) {
        *problem = "an MP4 file of " + std::to_string(size) + " bytes without " +
                   (boxes == 0 ? "any box" : !index ? "its index (moov)" : "its frames (mdat)");
        return false;
    }
    return true;
}

std::vector<std::string> ffmpegArguments(const CaptureSettings& settings, const std::string& outputPath, int64_t frames)
{
    const int fps = settings.fps > 0 ? settings.fps : kDefaultCaptureFps;
    std::vector<std::string> args = rawFrameInput(settings.width, settings.height, fps);
    const bool audio = !settings.musicFile.empty();
    const std::string seconds = decimalSeconds(static_cast<double>(frames) / fps);
    if (audio) {
        // The track lasts as long as the pictures: the music is cut where the last frame ends,
        // and where it ends first (it ends with the timeline, and the last picture is shown for
        // one frame after that) it is made up with silence to there.
        args.insert(args.end(), {"-ss", decimalSeconds(settings.startMs / 1000.0), "-t", seconds});
        args.insert(args.end(), {"-i", "file:" + settings.musicFile});
    }
    args.insert(args.end(), {"-map", "0:v:0"});
    if (audio)
        args.insert(args.end(), {"-map", "1:a:0", "-af", "apad=whole_dur=" + seconds});
    // GL rows come bottom first. yuv420p halves the chroma in both directions, so an odd size
    // gets one black column or row added; the colour matrix is written into the stream, so that
    // players convert back with the one used here.
    std::string filters = "vflip";
    if (settings.width % 2 != 0 || settings.height % 2 != 0)
        filters += ",pad=ceil(iw/2)*2:ceil(ih/2)*2";
    filters += ",scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
    // veryfast at CRF 18: on two cores it encodes a 1080p frame in about two thirds of medium's
    // time, in a smaller file, at an SSIM of 0.997 against a lossless encoding of the same frames
    // (bench/capture/capture.sh --quality measures all three).
    args.insert(args.end(), {"-vf", filters, "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                             "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                             "-color_range", "tv"});
    if (audio)
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    // No encoder version or time stamps in the file: the same frames give the same bytes.
    args.insert(args.end(), {"-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact",
                             "-movflags", "+faststart", "-f", "mp4", "file:" + outputPath});
    return args;
}

size_t formatCaptureProgress(char* out, size_t size, int64_t done, int64_t total, double seconds, int fps,
                             int barWidth)
{
    if (size == 0)
        return 0;
    size_t used = 0;
    auto append = [&](const char* format, auto... values) {
        if (used + 1 >= size)
            return;
        const int n = std::snprintf(out + used, size - used, format, values...);
        if (n > 0)
            used = std::min(size - 1, used + static_cast<size_t>(n));
    };
    append("%s", "capture ");
    const double fraction = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    if (barWidth > 0) {
        const int filled = static_cast<int>(fraction * barWidth);
        append("%s", "[");
        for (int i = 0; i < barWidth; ++i)
            append("%s", i < filled ? "#" : ".");
        append("%s", "] ");
    }
    append("%lld/%lld frames", static_cast<long long>(done), static_cast<long long>(total));
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    if (rate > 0.0) {
        const double left = std::max(0.0, static_cast<double>(total - done) / rate);
        const long whole = std::lround(left);
        append("  %.1f fps (%.2fx)  ", rate, rate / std::max(1, fps));
        if (whole >= 3600)
            append("%ld:%02ld:%02ld left", whole / 3600, whole / 60 % 60, whole % 60);
        else
            append("%ld:%02ld left", whole / 60, whole % 60);
    }
    return used;
}

std::string captureProgressText(int64_t done, int64_t total, double seconds, int fps, int barWidth)
{
    char text[256];
    const size_t n = formatCaptureProgress(text, sizeof text, done, total, seconds, fps, barWidth);
    return std::string(text, n);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] VideoCapture
// ---------------------------------------------------------------------------------------------

VideoCapture::VideoCapture(const CaptureSettings& settings, uint32_t lengthMs)
    : settings_(settings), lengthMs_(lengthMs)
{
}

VideoCapture::~VideoCapture()
{
    if (active_)
        finish();
}

bool VideoCapture::interrupted() const
{
    return endingSignal != 0 || (runStopped_ && !reachedEnd());
}

bool VideoCapture::prepare()
{
    // Without ffmpeg there is no point in opening a window; a size the encoder cannot take is
    // refused before the window opens and the demo loads.
    if (findProgram("ffmpeg").empty()) {
        logMessage("kiro", "--capture needs ffmpeg, which is not installed (Debian package: ffmpeg, "
                   "sudo apt-get install ffmpeg)");
        return false;
    }
    return checkCaptureEncoder(settings_.width, settings_.height, settings_.fps);
}

void VideoCapture::runBegins(const RunStart& start)
{
    CaptureSettings settings = settings_;
    settings.musicFile = start.musicFile;
    settings.startMs = start.startMs;
    settings.timelineEndMs = start.timelineEndMs;
    settings.endMs = start.timelineEndMs;
    if (lengthMs_ > 0 && settings.endMs > settings.startMs && settings.endMs - settings.startMs > lengthMs_)
        settings.endMs = settings.startMs + lengthMs_;
    // Nothing to capture, or no capture: the main loop does not run.
    if (!start.loaded || !begin(settings))
        requestEnd();
}

bool VideoCapture::begin(const CaptureSettings& settings)
{
    KIRO_ASSERT(!active_, "VideoCapture::begin while a capture runs: finish it first");
    settings_ = settings;
    if (settings_.fps <= 0)
        settings_.fps = kDefaultCaptureFps;
    lastTimeMs_ = settings_.startMs;
    runStopped_ = false;
    partPath_ = capturePartPath(settings_.path, static_cast<long>(getpid()), kPartSuffix);
    total_ = captureFrameCount(settings_.fps, settings_.startMs, settings_.endMs, settings_.timelineEndMs);
    written_ = 0;
    framesQueued_ = 0;
    failed_ = false;
    fault_ = WriteFault::None;
    pending_ = -1;
    next_ = 0;
    drawn_ = -1;
    readTicks_ = waitTicks_ = pipeTicks_ = 0;

    if (!startEncoder())
        return false;
    makeReadBuffers();
    startWriter();
    active_ = true;
    return true;
}

// The part file, ffmpeg's messages and the pipe, and ffmpeg started on them with the ending
// signals caught. False, with a message, when any of them cannot be made.
bool VideoCapture::startEncoder()
{
    // The part file is this process's own, made here so that no other capture of the same name
    // writes into it; ffmpeg then fills it through the descriptor.
    removeStalePartFiles(settings_.path);
    part_ = makeOwnFile(partPath_);
    if (part_ < 0) {
        logMessage("capture", "cannot make the part file (%s: %s)", partPath_.c_str(), std::strerror(errno));
        return false;
    }
    errors_ = memfd_create("ffmpeg-errors", MFD_CLOEXEC);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        logMessage("capture", "no pipe to ffmpeg (%s)", std::strerror(errno));
        closeFiles();
        return false;
    }
    // Only kiro's end waits in poll; ffmpeg's standard input stays a plain blocking pipe.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::vector<std::string> arguments = {"ffmpeg"};
    const std::vector<std::string> rest = ffmpegArguments(settings_, descriptorName(3), total_);
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    // Caught before the child starts, so no signal falls between; the child gets the defaults.
    catchSignals();
    encoder_ = spawnChild(arguments, fds[0], {part_}, errors_);
    close(fds[0]);
    if (encoder_ < 0) {
        close(fds[1]);
        restoreSignals();
        closeFiles();
        return false;
    }
    pipe_ = fds[1];
    return true;
}

// The ring of read-back buffers: pixel-pack buffers (the binding put back), or memory without
// them.
void VideoCapture::makeReadBuffers()
{
    const size_t w = static_cast<size_t>(settings_.width);
    const size_t h = static_cast<size_t>(settings_.height);
    frameBytes_ = w * h * 4;
    if (glHasPixelBufferObjects()) {
        GLint previous = 0;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
        for (Slot& slot : slots_) {
            glGenBuffers(1, &slot.buffer);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
            glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(frameBytes_), nullptr, GL_STREAM_READ);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
    } else {
        for (Slot& slot : slots_)
            slot.memory.assign(frameBytes_, 0);
    }
}

// The progress line's set-up and the writer thread, which the ending signals never reach.
void VideoCapture::startWriter()
{
    tty_ = isatty(STDERR_FILENO) == 1;
    // The numbers take about 60 columns; the bar gets what the terminal has left, up to 30.
    barWidth_ = 20;
    winsize terminal = {};
    if (tty_ && ioctl(STDERR_FILENO, TIOCGWINSZ, &terminal) == 0 && terminal.ws_col > 0)
        barWidth_ = std::clamp(static_cast<int>(terminal.ws_col) - 62, 0, 30);
    startCount_ = platform::counter();
    lastShown_ = 0;
    stopping_ = false;
    queueHead_ = queueSize_ = 0;
    // The ending signals go to the program thread, which waits in the places that look at them;
    // the writer sees endingSignal within one poll.
    sigset_t ending, previousMask;
    sigemptyset(&ending);
    for (int signal : kEndingSignals)
        sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &previousMask);
    writer_ = std::thread(&VideoCapture::writerLoop, this);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void VideoCapture::frameDrawn(const DemoFrame& frame)
{
    if (!active_ || frame.held)
        return;
    drawn_ = next_;
    next_ = (next_ + 1) % kSlots;
    Slot& slot = slots_[drawn_];
    takeBack(slot);
    readFrame(slot);
}

void VideoCapture::framePresented(const DemoFrame& frame)
{
    if (!active_ || frame.held || drawn_ < 0)
        return;
    queuePending();
    pending_ = drawn_;
    drawn_ = -1;
    // The engine's first frame shows the first step's time; written twice, it also stands for
    // the start time itself.
    pendingRepeats_ = framesQueued_ == 0 ? 2 : 1;
    afterFrame(frame.timeMs);
}

void VideoCapture::roundWithoutPicture(const DemoFrame& frame)
{
    // A gap keeps the last picture on screen: the video shows it for one more frame.
    if (active_ && pending_ >= 0) {
        ++pendingRepeats_;
        afterFrame(frame.timeMs);
    }
}

void VideoCapture::afterFrame(uint32_t timeMs)
{
    lastTimeMs_ = timeMs;
    if (endingSignal != 0 || failed_ || reachedEnd())
        requestEnd();
}

void VideoCapture::runEnds(const RunEnd& end)
{
    if (!active_)
        return;
    lastTimeMs_ = end.timeMs;
    runStopped_ = end.stopped;
}

// Waits until the writer is done with the slot (the encoder's pace when it is behind) and
// unmaps it, so that the GL may read into it again.
void VideoCapture::takeBack(Slot& slot)
{
    if (slot.queued) {
        const int64_t start = platform::counter();
        std::unique_lock<std::mutex> lock(mutex_);
        slotWritten_.wait(lock, [&] { return !slot.queued; });
        waitTicks_ += platform::counter() - start;
    }
    if (slot.pixels != nullptr && slot.buffer != 0) {
        const BackBufferRead read(4);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    slot.pixels = nullptr;
}

void VideoCapture::readFrame(Slot& slot)
{
    const int64_t start = platform::counter();
    const BackBufferRead read(4);
    if (slot.buffer != 0) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        glReadPixels(0, 0, settings_.width, settings_.height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        glReadPixels(0, 0, settings_.width, settings_.height, GL_BGRA, GL_UNSIGNED_BYTE, slot.memory.data());
    }
    readTicks_ += platform::counter() - start;
}

// Maps the pending frame (one frame after its read, so that a GL that reads asynchronously has
// finished it) and hands it to the writer.
void VideoCapture::queuePending()
{
    if (pending_ < 0)
        return;
    Slot& slot = slots_[pending_];
    const int repeats = pendingRepeats_;
    pending_ = -1;
    pendingRepeats_ = 0;
    if (failed_)
        return;
    const int64_t start = platform::counter();
    const uint8_t* pixels = nullptr;
    if (slot.buffer != 0) {
        const BackBufferRead read(4);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        pixels = static_cast<const uint8_t*>(glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY));
    } else {
        pixels = slot.memory.data();
    }
    readTicks_ += platform::counter() - start;
    if (pixels == nullptr) {
        logMessage("capture", "cannot read the frame back from the GL (%s)", settings_.path.c_str());
        failed_ = true;
        return;
    }
    framesQueued_ += repeats;
    std::lock_guard<std::mutex> lock(mutex_);
    slot.pixels = pixels;
    slot.repeats = repeats;
    slot.queued = true;
    queue_[(queueHead_ + queueSize_) % kSlots] = static_cast<int>(&slot - slots_);
    ++queueSize_;
    queuedOrStop_.notify_one();
}

void VideoCapture::writerLoop()
{
    for (;;) {
        int index = -1;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queuedOrStop_.wait(lock, [&] { return queueSize_ > 0 || stopping_; });
            if (queueSize_ == 0)
                return;
            index = queue_[queueHead_];
        }
        Slot& slot = slots_[index];
        for (int i = 0; i < slot.repeats && !failed_; ++i) {
            const WriteFault fault = writeAll(slot.pixels, frameBytes_);
            if (fault != WriteFault::None) {
                fault_ = fault;
                failed_ = true;
                break;
            }
            ++written_;
            showProgress(false);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        queueHead_ = (queueHead_ + 1) % kSlots;
        --queueSize_;
        slot.queued = false;
        slotWritten_.notify_one();
    }
}

// The pipe's end is non-blocking: poll waits for room, and the time since ffmpeg last took a
// byte is watched, as is the ending signal. A frame begun is written whole while ffmpeg takes
// it, also after a signal, so that the video holds no half frame. Writer thread.
VideoCapture::WriteFault VideoCapture::writeAll(const uint8_t* data, size_t size)
{
    WallClock::time_point progress = WallClock::now();
    while (size > 0) {
        const ssize_t n = write(pipe_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            progress = WallClock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            writeErrno_ = errno;
            return WriteFault::EncoderGone;
        }
        const long stalled = millisecondsSince(progress);
        if (endingSignal != 0 && stalled >= kSignalledStallMs)
            return WriteFault::StalledAfterSignal;
        if (stalled >= kEncoderStallMs)
            return WriteFault::Stalled;
        const int64_t start = platform::counter();
        pollfd room = {pipe_, POLLOUT, 0};
        poll(&room, 1, kWritePollMs);
        pipeTicks_ += platform::counter() - start;
    }
    return WriteFault::None;
}

void VideoCapture::showProgress(bool last)
{
    const int64_t now = platform::counter();
    const double frequency = static_cast<double>(std::max<int64_t>(1, platform::counterFrequency()));
    const double seconds = static_cast<double>(now - startCount_) / frequency;
    const int64_t written = written_;
    if (tty_) {
        // About ten redraws a second; each one rewrites the line in place.
        if (!last && written != 1 && static_cast<double>(now - lastShown_) < 0.1 * frequency)
            return;
        lastShown_ = now;
        formatCaptureProgress(line_, sizeof line_, written, total_, seconds, settings_.fps, barWidth_);
        std::fprintf(stderr, "\r%s\033[K%s", line_, last ? "\n" : "");
        std::fflush(stderr);
        return;
    }
    const int64_t every = static_cast<int64_t>(settings_.fps) * 10;
    if (last || written % every == 0) {
        formatCaptureProgress(line_, sizeof line_, written, total_, seconds, settings_.fps, 0);
        std::fprintf(stderr, "%s\n", line_);
    }
}

void VideoCapture::stopWriter()
{
    if (!writer_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queuedOrStop_.notify_one();
    }
    writer_.join();
}

int VideoCapture::waitForEncoder(int limitMs)
{
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    const int status = encoder_ > 0 ? waitForChild(encoder_, limitMs) : kEndedByUs;
    encoder_ = -1;
    return status;
}

// How ffmpeg failed, in kiro's one line about it: its last line and how it ended.
std::string VideoCapture::encoderFault(int status) const
{
    const std::string said = lastLineOf(errors_);
    return said.empty() ? howItEnded(status) : said + "; " + howItEnded(status);
}

// The music runs on after the last frame of an interrupted capture; a stream copy cut at the
// video's length keeps only what goes with the pictures. ffmpeg reads the part file and writes
// the cut one through descriptors kiro made.
bool VideoCapture::cutAndRename(double seconds)
{
    const std::string cutPath = capturePartPath(settings_.path, static_cast<long>(getpid()), kCutSuffix);
    const int cut = makeOwnFile(cutPath);
    bool done = false;
    if (cut >= 0) {
        const std::vector<std::string> arguments = {
            "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", "file:" + descriptorName(3),
            "-t", decimalSeconds(seconds), "-map", "0", "-c", "copy", "-map_metadata", "-1", "-fflags", "+bitexact",
            "-movflags", "+faststart", "-f", "mp4", "file:" + descriptorName(4)};
        if (errors_ >= 0 && ftruncate(errors_, 0) != 0)
            logMessage("capture", "cannot clear ffmpeg's messages (%s)", std::strerror(errno));
        const pid_t pid = spawnChild(arguments, -1, {part_, cut}, errors_);
        // A further signal during the cut ends it: the person wants out now.
        const int status = pid > 0 ? waitForChild(pid, -1) : kEndedByUs;
        std::string problem;
        if (pid > 0 && !endedWell(status))
            logMessage("capture", "ffmpeg could not cut the video (%s; %s)", encoderFault(status).c_str(),
                       settings_.path.c_str());
        else if (pid > 0 && !checkVideoContainer(cut, &problem))
            logMessage("capture", "ffmpeg wrote no complete cut video (%s; %s)", problem.c_str(),
                       settings_.path.c_str());
        else if (pid > 0)
            done = renameOwnFile(cut, cutPath, settings_.path);
    }
    removeQuietly(partPath_);
    if (!done && cut >= 0 && nameIsFile(cutPath, cut))
        removeQuietly(cutPath);
    if (cut >= 0)
        close(cut);
    return done;
}

// Removes the part file unless it went into place (the name then leads to the video), and
// closes it and ffmpeg's messages.
void VideoCapture::closeFiles()
{
    if (part_ >= 0 && nameIsFile(partPath_, part_))
        removeQuietly(partPath_);
    if (part_ >= 0)
        close(part_);
    part_ = -1;
    if (errors_ >= 0)
        close(errors_);
    errors_ = -1;
}

void VideoCapture::releaseBuffers()
{
    for (Slot& slot : slots_) {
        takeBack(slot);
        if (slot.buffer != 0)
            glDeleteBuffers(1, &slot.buffer);
        slot.buffer = 0;
        slot.memory.clear();
    }
}

int VideoCapture::finish()
{
    if (!active_)
        return 1;
    const bool cutShort = interrupted();
    queuePending();
    stopWriter();
    if (!failed_)
        showProgress(true);
    releaseBuffers();
    active_ = false;
    // Frames that make no video: ffmpeg is ended at once, unless it ended by itself (the pipe
    // broke), whose status and last words say why. After an early end it gets a while to close
    // what it has; after the whole timeline as long as it takes. An ending signal that comes
    // meanwhile ends it.
    const int encoderLimit = fault_ == WriteFault::EncoderGone ? kEncoderCloseMs : failed_ ? 0 : cutShort ? kEncoderCloseMs : -1;
    const int encoderStatus = waitForEncoder(encoderLimit);
    const int signal = endingSignal;
    const int failedStatus = signal != 0 ? 128 + signal : 1;
    const char* path = settings_.path.c_str();

    std::string problem;
    const bool encoded = endedWell(encoderStatus);
    const bool sound = encoded && !failed_ && written_ > 0 && checkVideoContainer(part_, &problem);
    int status = 0;
    if (!sound) {
        removeQuietly(partPath_);
        switch (failed_ ? fault_ : WriteFault::None) {
        case WriteFault::EncoderGone:
            logMessage("capture", "ffmpeg stopped taking frames (%s; %s)", encoderFault(encoderStatus).c_str(), path);
            break;
        case WriteFault::StalledAfterSignal:
            logMessage("capture", "ffmpeg takes no frames, the capture ends without a video (%s)", path);
            break;
        case WriteFault::Stalled:
            logMessage("capture", "ffmpeg took no frame data for %d s, the capture stops (%s)", kEncoderStallMs / 1000,
                       path);
            break;
        case WriteFault::None:
            if (failed_)
                break;  // the read-back said why
            if (!encoded && signal != 0)
                logMessage("capture", "ended before ffmpeg closed the video, no file (%s)", path);
            else if (!encoded)
                logMessage("capture", "ffmpeg could not make the video (%s; %s)", encoderFault(encoderStatus).c_str(),
                           path);
            else if (written_ == 0)
                logMessage("capture", "no frame was rendered, no video (%s)", path);
            else
                logMessage("capture", "ffmpeg wrote no complete video (%s; %s)", problem.c_str(), path);
            break;
        }
        status = failedStatus;
    } else if (cutShort) {
        const double seconds = static_cast<double>(written_) / settings_.fps;
        // A lost window ends the capture as a signal would, but nobody asked for the end: the
        // video is shorter than was wanted, and the status says so.
        const bool lost = platform::displayLost();
        if (cutAndRename(seconds)) {
            logMessage("capture", "%s after %lld of %lld frames; %s holds the first %.2f s",
                       lost ? "the window or the X server went away" : "interrupted",
                       static_cast<long long>(written_.load()), static_cast<long long>(total_), path, seconds);
            status = signal != 0 ? 128 + signal : lost ? 1 : 0;
        } else {
            logMessage("capture", "interrupted, and the part rendered could not be kept (%s)", path);
            status = failedStatus;
        }
    } else if (!renameOwnFile(part_, partPath_, settings_.path)) {
        logMessage("capture", "cannot rename %s to %s (%s)", partPath_.c_str(), path, std::strerror(errno));
        if (nameIsFile(partPath_, part_))
            removeQuietly(partPath_);
        status = 1;
    } else {
        const double frequency = static_cast<double>(std::max<int64_t>(1, platform::counterFrequency()));
        const double seconds = static_cast<double>(platform::counter() - startCount_) / frequency;
        logMessage("capture", "wrote %s (%lld frames, %dx%d, %d fps) in %.1f s: read-back %.1f s, waiting for "
                   "the encoder %.1f s, pipe full %.1f s", path, static_cast<long long>(written_.load()),
                   settings_.width, settings_.height, settings_.fps, seconds,
                   static_cast<double>(readTicks_) / frequency, static_cast<double>(waitTicks_) / frequency,
                   static_cast<double>(pipeTicks_) / frequency);
    }
    closeFiles();
    // The handlers stay until here, so that a signal during the waits above ends them.
    restoreSignals();
    return status;
}
