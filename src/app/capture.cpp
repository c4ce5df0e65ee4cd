// Sections:
//   Signals          the ending signals a capture catches, and the handlers it puts back
//   Child processes  ffmpeg started so that it never outlives kiro, waited for with a limit, ended
//   Part files       the part file of this process, stale ones of dead processes, the target check
//   Helpers          the PATH search, the frame count, ffmpeg's arguments, the progress line
//   VideoCapture     begin, the frames through the pipe, finish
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
#include <sys/ioctl.h>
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
// Signals
// ---------------------------------------------------------------------------------------------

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
// Child processes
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
// reading from inputFd (-1: /dev/null), in a process group of its own: a Ctrl-C on the terminal
// reaches kiro, which then ends the video in order, and not ffmpeg, which would stop mid-stream.
// The child is killed by the kernel when kiro's main thread ends (PR_SET_PDEATHSIG), so that an
// encoder never outlives a kiro that was killed, and the signals kiro catches or ignores are
// back at their defaults in it. -1, with a message, when it cannot start.
pid_t spawnWithInput(const std::vector<std::string>& arguments, int inputFd)
{
    // Everything the child needs is made before fork: kiro has threads (audio, the GL driver's),
    // so the child calls nothing but async-signal-safe functions until execve.
    const std::string program = findProgram(arguments[0]);
    if (program.empty()) {
        logMessage("capture", "cannot start %s (not found in PATH)", arguments[0].c_str());
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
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
        if (dup2(input, 0) == 0)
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

// The exit status of a child that has ended, -1 when a signal ended it.
int exitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to limitMs for the child to end; true with *status set when it did.
bool waitForChildFor(pid_t pid, int limitMs, int* status)
{
    const WallClock::time_point start = WallClock::now();
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            *status = exitStatus(raw);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            *status = -1;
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

// The exit status of a child (-1 when a signal ended it or it had to be ended). limitMs < 0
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
            return -1;
        }
    }
}

void removeQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// ---------------------------------------------------------------------------------------------
// Part files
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
    return rest == ".part" || rest == ".cut.part" ? pid : -1;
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
    // Making a file is the real test (permissions, ACLs, a read-only mount, root's rights): the
    // part file's own name, which no other process uses, made and removed again.
    const std::string probePath = capturePartPath(path, static_cast<long>(getpid()));
    const int probe = open(probePath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int error = errno;
    if (probe >= 0) {
        close(probe);
        unlink(probePath.c_str());
        return true;
    }
    const std::string dir = directoryOf(path);
    if (error == ENOENT || error == ENOTDIR)
        logMessage("capture", "there is no directory for the video (%s: %s)", path.c_str(), std::strerror(error));
    else
        logMessage("capture", "cannot make files in %s for the video (%s: %s)", dir.c_str(), path.c_str(),
                   std::strerror(error));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Helpers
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

std::vector<std::string> ffmpegArguments(const CaptureSettings& settings, const std::string& outputPath, int64_t frames)
{
    const int fps = settings.fps > 0 ? settings.fps : kDefaultCaptureFps;
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "bgra",
        "-video_size", std::to_string(settings.width) + "x" + std::to_string(settings.height),
        "-framerate", std::to_string(fps), "-i", "pipe:0",
    };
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
    args.insert(args.end(), {"-vf", filters, "-c:v", "libx264", "-preset", "medium", "-crf", "18",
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
// VideoCapture
// ---------------------------------------------------------------------------------------------

VideoCapture::~VideoCapture()
{
    if (active_)
        finish();
}

bool VideoCapture::reachedEnd() const
{
    return engine_ != nullptr && engine_->frameTime() >= settings_.endMs;
}

bool VideoCapture::interrupted() const
{
    return endingSignal != 0 || (engine_ && engine_->state() == DemoEngine::Stopped && !reachedEnd());
}

bool VideoCapture::begin(const CaptureSettings& settings, DemoEngine* engine)
{
    settings_ = settings;
    if (settings_.fps <= 0)
        settings_.fps = kDefaultCaptureFps;
    engine_ = engine;
    settings_.startMs = engine->runStartMs();
    partPath_ = capturePartPath(settings_.path, static_cast<long>(getpid()));
    total_ = captureFrameCount(settings_.fps, settings_.startMs, settings_.endMs, engine->lastEnd());
    written_ = 0;
    failed_ = false;
    pending_ = -1;
    next_ = 0;
    drawn_ = -1;

    // The part file is this process's own, made here so that no other capture of the same name
    // writes into it; ffmpeg then fills it.
    removeStalePartFiles(settings_.path);
    const int part = open(partPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (part < 0) {
        logMessage("capture", "cannot make the part file (%s: %s)", partPath_.c_str(), std::strerror(errno));
        return false;
    }
    close(part);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        logMessage("capture", "no pipe to ffmpeg (%s)", std::strerror(errno));
        removeQuietly(partPath_);
        return false;
    }
    // Only kiro's end waits in poll; ffmpeg's standard input stays a plain blocking pipe.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::vector<std::string> arguments = {"ffmpeg"};
    const std::vector<std::string> rest = ffmpegArguments(settings_, partPath_, total_);
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    // Caught before the child starts, so no signal falls between; the child gets the defaults.
    catchSignals();
    encoder_ = spawnWithInput(arguments, fds[0]);
    close(fds[0]);
    if (encoder_ < 0) {
        close(fds[1]);
        restoreSignals();
        removeQuietly(partPath_);
        return false;
    }
    pipe_ = fds[1];

    const size_t w = static_cast<size_t>(settings_.width);
    const size_t h = static_cast<size_t>(settings_.height);
    frameBytes_ = w * h * 4;
    if (glHasPixelBufferObjects()) {
        GLint previous = 0;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
        glGenBuffers(2, buffers_);
        for (GLuint buffer : buffers_) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(frameBytes_), nullptr, GL_STREAM_READ);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
    } else {
        memory_[0].assign(frameBytes_, 0);
        memory_[1].assign(frameBytes_, 0);
    }

    tty_ = isatty(STDERR_FILENO) == 1;
    // The numbers take about 60 columns; the bar gets what the terminal has left, up to 30.
    barWidth_ = 20;
    winsize terminal = {};
    if (tty_ && ioctl(STDERR_FILENO, TIOCGWINSZ, &terminal) == 0 && terminal.ws_col > 0)
        barWidth_ = std::clamp(static_cast<int>(terminal.ws_col) - 62, 0, 30);
    startCount_ = platform::counter();
    lastShown_ = 0;
    active_ = true;
    return true;
}

void VideoCapture::frameDrawn()
{
    if (!active_)
        return;
    drawn_ = next_;
    next_ = 1 - next_;
    readFrame(drawn_);
}

void VideoCapture::framePresented()
{
    if (!active_ || drawn_ < 0)
        return;
    flushPending();
    pending_ = drawn_;
    drawn_ = -1;
    // The engine's first frame shows the first step's time; written twice, it also stands for
    // the start time itself.
    pendingRepeats_ = written_ == 0 ? 2 : 1;
    afterFrame();
}

void VideoCapture::roundWithoutPicture()
{
    // A gap keeps the last picture on screen: the video shows it for one more frame.
    if (active_ && pending_ >= 0) {
        ++pendingRepeats_;
        afterFrame();
    }
}

void VideoCapture::afterFrame()
{
    if (endingSignal != 0 || failed_ || reachedEnd())
        engine_->stop();
}

void VideoCapture::readFrame(int slot)
{
    const BackBufferRead read(4);
    if (buffers_[slot] != 0) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[slot]);
        glReadPixels(0, 0, settings_.width, settings_.height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        glReadPixels(0, 0, settings_.width, settings_.height, GL_BGRA, GL_UNSIGNED_BYTE, memory_[slot].data());
    }
}

void VideoCapture::flushPending()
{
    if (pending_ < 0)
        return;
    const int slot = pending_;
    const int repeats = pendingRepeats_;
    pending_ = -1;
    pendingRepeats_ = 0;
    if (failed_)
        return;

    const uint8_t* pixels = nullptr;
    const BackBufferRead read(4);
    if (buffers_[slot] != 0) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[slot]);
        pixels = static_cast<const uint8_t*>(glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY));
    } else {
        pixels = memory_[slot].data();
    }
    if (pixels == nullptr) {
        logMessage("capture", "cannot read the frame back from the GL (%s)", settings_.path.c_str());
        failed_ = true;
    }
    for (int i = 0; i < repeats && !failed_; ++i) {
        if (!writeAll(pixels, frameBytes_)) {
            failed_ = true;
            break;
        }
        ++written_;
        showProgress(false);
    }
    if (buffers_[slot] != 0 && pixels != nullptr)
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
}

// The pipe's end is non-blocking: poll waits for room, woken by an ending signal, and the time
// since ffmpeg last took a byte is watched. A frame begun is written whole while ffmpeg takes
// it, also after a signal, so that the video holds no half frame.
bool VideoCapture::writeAll(const uint8_t* data, size_t size)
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
            logMessage("capture", "ffmpeg stopped reading frames (%s)", std::strerror(errno));
            return false;
        }
        const long stalled = millisecondsSince(progress);
        if (endingSignal != 0 && stalled >= kSignalledStallMs) {
            logMessage("capture", "ffmpeg takes no frames, the capture ends without a video (%s)",
                       settings_.path.c_str());
            return false;
        }
        if (stalled >= kEncoderStallMs) {
            logMessage("capture", "ffmpeg took no frame data for %d s, the capture stops (%s)", kEncoderStallMs / 1000,
                       settings_.path.c_str());
            return false;
        }
        pollfd room = {pipe_, POLLOUT, 0};
        poll(&room, 1, kWritePollMs);
    }
    return true;
}

void VideoCapture::showProgress(bool last)
{
    const int64_t now = platform::counter();
    const double frequency = static_cast<double>(std::max<int64_t>(1, platform::counterFrequency()));
    const double seconds = static_cast<double>(now - startCount_) / frequency;
    if (tty_) {
        // About ten redraws a second; each one rewrites the line in place.
        if (!last && written_ != 1 && static_cast<double>(now - lastShown_) < 0.1 * frequency)
            return;
        lastShown_ = now;
        formatCaptureProgress(line_, sizeof line_, written_, total_, seconds, settings_.fps, barWidth_);
        std::fprintf(stderr, "\r%s\033[K%s", line_, last ? "\n" : "");
        std::fflush(stderr);
        return;
    }
    const int64_t every = static_cast<int64_t>(settings_.fps) * 10;
    if (last || written_ % every == 0) {
        formatCaptureProgress(line_, sizeof line_, written_, total_, seconds, settings_.fps, 0);
        std::fprintf(stderr, "%s\n", line_);
    }
}

int VideoCapture::waitForEncoder(int limitMs)
{
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    const int status = encoder_ > 0 ? waitForChild(encoder_, limitMs) : -1;
    encoder_ = -1;
    return status;
}

// The music runs on after the last frame of an interrupted capture; a stream copy cut at the
// video's length keeps only what goes with the pictures.
bool VideoCapture::cutAndRename(double seconds)
{
    const std::string cutPath = capturePartPath(settings_.path, static_cast<long>(getpid()), "cut.part");
    const std::vector<std::string> arguments = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", "file:" + partPath_,
        "-t", decimalSeconds(seconds), "-map", "0", "-c", "copy", "-map_metadata", "-1", "-fflags", "+bitexact",
        "-movflags", "+faststart", "-f", "mp4", "file:" + cutPath};
    const pid_t pid = spawnWithInput(arguments, -1);
    // A further signal during the cut ends it: the person wants out now.
    const bool cut = pid > 0 && waitForChild(pid, -1) == 0;
    removeQuietly(partPath_);
    if (!cut) {
        removeQuietly(cutPath);
        return false;
    }
    if (std::rename(cutPath.c_str(), settings_.path.c_str()) != 0) {
        removeQuietly(cutPath);
        return false;
    }
    return true;
}

void VideoCapture::releaseBuffers()
{
    if (buffers_[0] != 0 || buffers_[1] != 0) {
        glDeleteBuffers(2, buffers_);
        buffers_[0] = buffers_[1] = 0;
    }
    memory_[0].clear();
    memory_[1].clear();
}

int VideoCapture::finish()
{
    if (!active_)
        return 1;
    const bool cutShort = interrupted();
    flushPending();
    if (!failed_)
        showProgress(true);
    releaseBuffers();
    active_ = false;
    // Frames that make no video: ffmpeg is ended at once. After an early end it gets a while to
    // close what it has; after the whole timeline as long as it takes. An ending signal that
    // comes meanwhile ends it.
    const int encoderStatus = waitForEncoder(failed_ ? 0 : cutShort ? kEncoderCloseMs : -1);
    const int signal = endingSignal;
    const int failedStatus = signal != 0 ? 128 + signal : 1;

    int status = 0;
    if (failed_ || encoderStatus != 0 || written_ == 0) {
        removeQuietly(partPath_);
        if (encoderStatus != 0 && !failed_ && signal != 0)
            logMessage("capture", "ended before ffmpeg closed the video, no file (%s)", settings_.path.c_str());
        else if (encoderStatus != 0 && !failed_)
            logMessage("capture", "ffmpeg could not make the video (%s)", settings_.path.c_str());
        else if (written_ == 0 && !failed_)
            logMessage("capture", "no frame was rendered, no video (%s)", settings_.path.c_str());
        status = failedStatus;
    } else if (cutShort) {
        const double seconds = static_cast<double>(written_) / settings_.fps;
        if (cutAndRename(seconds)) {
            logMessage("capture", "interrupted after %lld of %lld frames; %s holds the first %.2f s",
                       static_cast<long long>(written_), static_cast<long long>(total_), settings_.path.c_str(),
                       seconds);
            status = signal != 0 ? 128 + signal : 0;
        } else {
            logMessage("capture", "interrupted, and the part rendered could not be kept (%s)", settings_.path.c_str());
            status = failedStatus;
        }
    } else if (std::rename(partPath_.c_str(), settings_.path.c_str()) != 0) {
        logMessage("capture", "cannot rename %s to %s (%s)", partPath_.c_str(), settings_.path.c_str(),
                   std::strerror(errno));
        removeQuietly(partPath_);
        status = 1;
    } else {
        logMessage("capture", "wrote %s (%lld frames, %dx%d, %d fps)", settings_.path.c_str(),
                   static_cast<long long>(written_), settings_.width, settings_.height, settings_.fps);
    }
    // The handlers stay until here, so that a signal during the waits above ends them.
    restoreSignals();
    return status;
}
