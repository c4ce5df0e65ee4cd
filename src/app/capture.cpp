#include "app/capture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/gl.h"
#include "platform/gl_read.h"
#include "platform/platform.h"

extern char** environ;

namespace {

// The signal that asked the capture to end; 0 while none did. Set by the handler only.
volatile sig_atomic_t endingSignal = 0;

void onEndingSignal(int signal)
{
    endingSignal = signal;
}

struct SavedSignals {
    struct sigaction interrupt = {};
    struct sigaction terminate = {};
    struct sigaction brokenPipe = {};
    bool saved = false;
};
SavedSignals savedSignals;

void catchSignals()
{
    endingSignal = 0;
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &savedSignals.interrupt);
    sigaction(SIGTERM, &action, &savedSignals.terminate);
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
    sigaction(SIGINT, &savedSignals.interrupt, nullptr);
    sigaction(SIGTERM, &savedSignals.terminate, nullptr);
    sigaction(SIGPIPE, &savedSignals.brokenPipe, nullptr);
    savedSignals.saved = false;
}

std::string decimalSeconds(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// Starts `arguments` (arguments[0] is the program, searched in PATH) with its standard input
// reading from inputFd, in a process group of its own: a Ctrl-C on the terminal reaches kiro,
// which then ends the video in order, and not ffmpeg, which would stop mid-stream. The signals
// kiro catches or ignores are back at their defaults in the child. -1 when it cannot start.
pid_t spawnWithInput(const std::vector<std::string>& arguments, int inputFd)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "capture: cannot start %s (%s)\n", argv[0], std::strerror(error));
        return -1;
    }
    return pid;
}

// The exit status of a child, waiting through interrupting signals; -1 when it was killed.
int waitForChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void removeQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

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
    if (audio) {
        args.insert(args.end(), {"-ss", decimalSeconds(settings.startMs / 1000.0)});
        if (settings.boundedAudio)
            args.insert(args.end(), {"-t", decimalSeconds(static_cast<double>(frames) / fps)});
        args.insert(args.end(), {"-i", "file:" + settings.musicFile});
    }
    args.insert(args.end(), {"-map", "0:v:0"});
    if (audio)
        args.insert(args.end(), {"-map", "1:a:0"});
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
    partPath_ = settings_.path + ".part";
    total_ = captureFrameCount(settings_.fps, settings_.startMs, settings_.endMs, engine->lastEnd());
    written_ = 0;
    failed_ = false;
    pending_ = -1;
    next_ = 0;
    drawn_ = -1;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "capture: no pipe to ffmpeg (%s)\n", std::strerror(errno));
        return false;
    }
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
        std::fprintf(stderr, "capture: cannot read the frame back from the GL (%s)\n", settings_.path.c_str());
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

bool VideoCapture::writeAll(const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(pipe_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "capture: ffmpeg stopped reading frames (%s)\n", std::strerror(errno));
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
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

int VideoCapture::waitForEncoder()
{
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    const int status = encoder_ > 0 ? waitForChild(encoder_) : -1;
    encoder_ = -1;
    return status;
}

// The music runs on after the last frame of an interrupted capture; a stream copy cut at the
// video's length keeps only what goes with the pictures.
bool VideoCapture::cutAndRename(double seconds)
{
    const std::string cutPath = settings_.path + ".cut.part";
    const std::vector<std::string> arguments = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", "file:" + partPath_,
        "-t", decimalSeconds(seconds), "-map", "0", "-c", "copy", "-map_metadata", "-1", "-fflags", "+bitexact",
        "-movflags", "+faststart", "-f", "mp4", "file:" + cutPath};
    const pid_t pid = spawnWithInput(arguments, -1);
    const bool cut = pid > 0 && waitForChild(pid) == 0;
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
    const int encoderStatus = waitForEncoder();
    const int signal = endingSignal;
    restoreSignals();

    if (failed_ || encoderStatus != 0 || written_ == 0) {
        removeQuietly(partPath_);
        if (encoderStatus != 0)
            std::fprintf(stderr, "capture: ffmpeg could not make the video (%s)\n", settings_.path.c_str());
        else if (written_ == 0 && !failed_)
            std::fprintf(stderr, "capture: no frame was rendered, no video (%s)\n", settings_.path.c_str());
        return signal != 0 ? 128 + signal : 1;
    }

    const double seconds = static_cast<double>(written_) / settings_.fps;
    if (cutShort) {
        if (!cutAndRename(seconds)) {
            std::fprintf(stderr, "capture: interrupted, and the part rendered could not be kept (%s)\n",
                         settings_.path.c_str());
            return signal != 0 ? 128 + signal : 1;
        }
        std::fprintf(stderr, "capture: interrupted after %lld of %lld frames; %s holds the first %.2f s\n",
                     static_cast<long long>(written_), static_cast<long long>(total_), settings_.path.c_str(),
                     seconds);
        return signal != 0 ? 128 + signal : 0;
    }
    if (std::rename(partPath_.c_str(), settings_.path.c_str()) != 0) {
        std::fprintf(stderr, "capture: cannot rename %s to %s (%s)\n", partPath_.c_str(), settings_.path.c_str(),
                     std::strerror(errno));
        removeQuietly(partPath_);
        return 1;
    }
    std::fprintf(stderr, "capture: wrote %s (%lld frames, %dx%d, %d fps)\n", settings_.path.c_str(),
                 static_cast<long long>(written_), settings_.width, settings_.height, settings_.fps);
    return 0;
}
