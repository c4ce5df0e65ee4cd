// ChildProcess and PrivateDisplay: the programs a test starts and watches, and the X server of
// its own that they draw on.
//
// ChildProcess owns one child process (the kiro binary, Xvfb, xdotool), started with fork and
// execve with the arguments, environment and working directory it is given. Its stdout and
// stderr come back through pipes that a thread of its own reads as the child writes, so a test
// can wait for a line (waitForError) or for the child's end (wait), always with a limit far above
// what a healthy run takes: a program that never gets there fails its test instead of hanging the
// suite. A child still running when its ChildProcess goes out of scope is killed and reaped, and
// one whose test process dies gets SIGTERM from the kernel: no test leaves a process behind.
//
// PrivateDisplay starts an Xvfb with GLX of the test's own (xdotool types into whichever window
// has the focus, and a window another test maps on a shared display can take it). Programs
// started with its environment() draw and receive keys there; findWindow, key and picture find
// a window by its name, send it keys through xdotool and read what it shows.
//
// Nothing polls with a fixed sleep for a program to get somewhere: waitUntil (support/wait.h)
// checks a condition (a file, a window's picture) until it holds or its limit passes.
//
// A limit on the size of the files the child writes (RLIMIT_FSIZE, set in the child before
// execve) lets a test run it against a full disk of sorts.
//
// Header-only; no GL, and nothing of the test process changes (its DISPLAY included). Link
// libxcb (the picture of a window is read through it).
//
// Sections: the environment · ChildProcess · PrivateDisplay.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "support/wait.h"

extern char** environ;

// ---------------------------------------------------------------------------------------------
// The environment
// ---------------------------------------------------------------------------------------------

// This process's environment with each "NAME=value" of overrides in place of the variable of
// that name (or added, where there is none).
inline std::vector<std::string> environmentWith(const std::vector<std::string>& overrides = {})
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const std::string& o : overrides)
            replaced = replaced || std::strncmp(*e, o.c_str(), o.find('=') + 1) == 0;
        if (!replaced)
            env.emplace_back(*e);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The path of a program on this process's PATH ("" when there is none); a name holding a slash
// is taken as it is.
inline std::filesystem::path programOnPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// ChildProcess
// ---------------------------------------------------------------------------------------------

class ChildProcess {
public:
    // Starts program with args (argv[0] is the program's path) in dir (an empty dir: this
    // process's working directory), with environment as its whole environment. A program name
    // without a slash is looked up on PATH. fileSizeLimit bytes is the largest file it may write
    // (RLIM_INFINITY: no limit of the test's).
    ChildProcess(const std::filesystem::path& program, const std::filesystem::path& dir,
                 const std::vector<std::string>& args, const std::vector<std::string>& environment = environmentWith(),
                 rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        // Everything the child needs is made before fork: the test process has threads, and the
        // child may call nothing but async-signal-safe functions until execve.
        std::vector<std::string> argStrings = {programOnPath(program.string()).string()};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings = environment;
        std::vector<char*> argv, envp;
        for (std::string& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string dirPath = dir.string();

        // Close-on-exec everywhere: a child started later must not hold this one's pipes open,
        // or their ends would never be seen.
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
            for (int fd : {out[0], out[1], err[0], err[1], wake_[0], wake_[1]})
                if (fd >= 0)
                    close(fd);
            wake_[0] = wake_[1] = -1;
            finished_ = true;
            return;
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The kernel ends the child when the test process dies (a test killed at its
            // timeout); the check after it covers a parent that died before.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(125);
            if (!dirPath.empty() && chdir(dirPath.c_str()) != 0)
                _exit(126);
            const int in = open("/dev/null", O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
                _exit(126);
            if (fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit = {fileSizeLimit, fileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
        fcntl(outFd_, F_SETFL, O_NONBLOCK);
        fcntl(errFd_, F_SETFL, O_NONBLOCK);
        // Without a child there is nothing to wait for; waitpid(-1) would reap any child of the
        // test process.
        if (pid_ < 0)
            finished_ = true;
        reader_ = std::thread([this] { readOutput(); });
    }

    ~ChildProcess()
    {
        if (!finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            const char stop = 1;
            while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
            }
            reader_.join();
        }
        for (int fd : {outFd_, errFd_, wake_[0], wake_[1]})
            if (fd >= 0)
                close(fd);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // False once the program has ended (its status is then kept for wait()).
    bool running()
    {
        if (finished_)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            finished_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Everything it wrote is in the pipes now; out() and err() hold all of it from here.
            std::lock_guard<std::mutex> lock(mutex_);
            drain();
            return false;
        }
        return true;
    }

    // The exit status, 128 + the signal's number when a signal ended it. The limit only keeps a
    // hung program from hanging the suite, far above what a healthy run takes; -1 when the
    // program had to be killed at it (or never started).
    int wait(double limitSeconds)
    {
        if (!waitUntil([this] { return !running(); }, limitSeconds)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            finished_ = true;
            status_ = -1;
            std::lock_guard<std::mutex> lock(mutex_);
            drain();
        }
        return status_;
    }

    // Sends a signal and waits for the end as wait does.
    int stop(int number, double limitSeconds)
    {
        signal(number);
        return wait(limitSeconds);
    }

    // Waits until stderr holds text (a progress line, say); false when the program ended or the
    // limit passed first.
    bool waitForError(const std::string& text, double limitSeconds) { return waitForText(err_, text, limitSeconds); }
    // The same for stdout.
    bool waitForOutput(const std::string& text, double limitSeconds) { return waitForText(out_, text, limitSeconds); }

    // Waits until every process holding the program's stdout and stderr has ended: the program,
    // and any it started that inherited them (ffmpeg under --capture, say).
    bool waitForOutputClosed(double limitSeconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                                 [this] { return outClosed_ && errClosed_; });
    }

    // Sends a signal while the program runs; once it is reaped its id may belong to another.
    void signal(int number)
    {
        if (!finished_)
            kill(pid_, number);
    }

    // What the program wrote so far.
    std::string out() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }
    std::string err() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return err_;
    }
    // The complete lines of stderr so far, without their newlines.
    std::vector<std::string> errLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(err());
        for (std::string line; std::getline(in, line);) {
            if (!in.eof())
                lines.push_back(line);
        }
        return lines;
    }

private:
    bool waitForText(const std::string& buffer, const std::string& text, double limitSeconds)
    {
        const auto holds = [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return buffer.find(text) != std::string::npos;
        };
        // The program's end is seen by polling waitpid; new output wakes the wait at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
        for (;;) {
            if (holds())
                return true;
            if (!running())
                return holds();
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    // Reads what is in the pipes now, without blocking. Called with mutex_ held.
    void drain()
    {
        char buffer[4096];
        for (auto [fd, text, closed] : {std::tuple{outFd_, &out_, &outClosed_}, std::tuple{errFd_, &err_, &errClosed_}}) {
            while (fd >= 0 && !*closed) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got > 0)
                    text->append(buffer, static_cast<size_t>(got));
                else if (got == 0)
                    *closed = true;
                else if (errno != EINTR)
                    break;
            }
        }
        changed_.notify_all();
    }

    // The reader thread: drains the pipes whenever they have something, until both are closed
    // or the destructor wakes it.
    void readOutput()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (outClosed_ && errClosed_)
                    return;
            }
            pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (outClosed_)
                    fds[0].fd = -1;
                if (errClosed_)
                    fds[1].fd = -1;
            }
            if (poll(fds, 3, -1) < 0 && errno != EINTR)
                return;
            if (fds[2].revents != 0)
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            drain();
        }
    }

    pid_t pid_ = -1;
    bool finished_ = false;
    int status_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool outClosed_ = false;
    bool errClosed_ = false;
    std::thread reader_;
};

// ---------------------------------------------------------------------------------------------
// PrivateDisplay
// ---------------------------------------------------------------------------------------------

// What a window shows: RGB bytes, top row first.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    // Pixels of columns [x0, x1) with a channel above threshold.
    size_t litIn(int x0, int x1, int threshold = 16) const
    {
        size_t lit = 0;
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x1 && x < width; ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
                lit += p[0] > threshold || p[1] > threshold || p[2] > threshold ? 1 : 0;
            }
        return lit;
    }
};

class PrivateDisplay {
public:
    // Starts the server and waits up to startSeconds for it to report its display number.
    explicit PrivateDisplay(double startSeconds = 60)
        : server_("Xvfb", {},
                  // -displayfd 1: the display number on stdout once the server takes connections;
                  // -br: a black root window, so that a window shows nothing lit before it draws.
                  {"-displayfd", "1", "-screen", "0", "1920x1080x24", "+extension", "GLX", "-nolisten", "tcp",
                   "-noreset", "-br"})
    {
        if (!server_.waitForOutput("\n", startSeconds))
            return;
        for (char c : server_.out()) {
            if (c == '\n')
                break;
            if (c >= '0' && c <= '9')
                name_ += c;
        }
        if (!name_.empty())
            name_ = ":" + name_;
    }

    ~PrivateDisplay()
    {
        if (connection_)
            xcb_disconnect(connection_);
        // SIGTERM lets the server remove its socket and lock file.
        server_.stop(SIGTERM, 30);
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // True when the server is up and name() is its display.
    bool ok() const { return !name_.empty(); }
    // ":N"; empty when the server did not start.
    const std::string& name() const { return name_; }
    pid_t pid() const { return server_.pid(); }

    // "DISPLAY=:N " to put in front of a shell command.
    std::string prefix() const { return "DISPLAY=" + name_ + " "; }

    // This process's environment with DISPLAY set to the private display (and each
    // "NAME=value" of overrides in place), for a ChildProcess.
    std::vector<std::string> environment(std::vector<std::string> overrides = {}) const
    {
        overrides.insert(overrides.begin(), "DISPLAY=" + name_);
        return environmentWith(overrides);
    }

    // The id of the first visible window whose name matches the regular expression (xdotool
    // search --sync), once there is one; "" when none appeared within the limit.
    std::string findWindow(const std::string& namePattern, double limitSeconds)
    {
        ChildProcess search("xdotool", {}, {"search", "--sync", "--onlyvisible", "--name", namePattern}, environment());
        if (search.wait(limitSeconds) != 0)
            return {};
        const std::string out = search.out();
        return out.substr(0, out.find('\n'));
    }

    // Gives the window the focus and types keys into it (xdotool key names: "F11", "space");
    // true when xdotool did. Each key is released right after its press.
    bool key(const std::string& window, const std::string& keys, double limitSeconds = 60)
    {
        ChildProcess xdotool("xdotool", {}, {"windowfocus", "--sync", window, "key", keys}, environment());
        return xdotool.wait(limitSeconds) == 0;
    }

    // What the window shows now; an empty picture when it cannot be read (no such window, a
    // depth other than 24 bits).
    WindowPicture picture(const std::string& window)
    {
        WindowPicture picture;
        if (!connection_) {
            connection_ = xcb_connect(name_.c_str(), nullptr);
            if (xcb_connection_has_error(connection_)) {
                xcb_disconnect(connection_);
                connection_ = nullptr;
                return picture;
            }
        }
        const xcb_window_t id = static_cast<xcb_window_t>(std::strtoul(window.c_str(), nullptr, 10));
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr);
        if (!geometry)
            return picture;
        const int width = geometry->width;
        const int height = geometry->height;
        const bool depth24 = geometry->depth == 24;
        free(geometry);
        if (!depth24 || width == 0 || height == 0)
            return picture;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (!image)
            return picture;
        // Depth 24 comes as 32 bits a pixel, blue in the lowest byte (Xvfb's little-endian
        // TrueColor).
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        const uint8_t* data = xcb_get_image_data(image);
        if (static_cast<size_t>(xcb_get_image_data_length(image)) == pixels * 4) {
            picture.width = width;
            picture.height = height;
            picture.rgb.resize(pixels * 3);
            for (size_t i = 0; i < pixels; ++i) {
                picture.rgb[3 * i + 0] = data[4 * i + 2];
                picture.rgb[3 * i + 1] = data[4 * i + 1];
                picture.rgb[3 * i + 2] = data[4 * i + 0];
            }
        }
        free(image);
        return picture;
    }

private:
    ChildProcess server_;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
};
