// PrivateDisplay: an X server (Xvfb with GLX) of the test's own, for programs the test starts.
//
// Tests that start the kiro binary and send it keys with xdotool must not share an X display
// with tests running in parallel: xdotool types into whichever window has the focus, and a
// window another test maps can take it. A PrivateDisplay starts `Xvfb -displayfd` on a free
// display number, waits until the server is ready, and stops it by its process id when it goes
// out of scope. Programs started with its environment() (or a command prefixed with prefix())
// draw and receive keys there, and nowhere else. Header-only; no GL, no state of this process
// changes (DISPLAY of the test process itself is left alone).
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class PrivateDisplay {
public:
    // Starts the server and waits up to startSeconds for it to report its display number.
    explicit PrivateDisplay(int startSeconds = 30)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const int readEnd = fds[0];
        const int writeEnd = fds[1];
        fcntl(readEnd, F_SETFD, FD_CLOEXEC);

        // Everything the child needs is made before fork: the test process may have threads.
        const std::string fdArg = std::to_string(writeEnd);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fdArg, "-screen", "0", "1920x1080x24",
                                         "+extension", "GLX", "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            // A test process killed by its timeout takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(writeEnd);
        if (pid_ < 0) {
            close(readEnd);
            return;
        }

        // Xvfb writes the display number followed by a newline once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(startSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{readEnd, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue;
            char c = 0;
            const ssize_t got = read(readEnd, &c, 1);
            if (got <= 0)
                break;  // the server ended before it was ready
            if (c == '\n')
                break;
            if (c >= '0' && c <= '9')
                number += c;
        }
        close(readEnd);
        if (!number.empty())
            name_ = ":" + number;
    }

    ~PrivateDisplay()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(20000);
        }
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // True when the server is up and name() is its display.
    bool ok() const { return !name_.empty(); }
    // ":N"; empty when the server did not start.
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

    // "DISPLAY=:N " to put in front of a shell command.
    std::string prefix() const { return "DISPLAY=" + name_ + " "; }

    // This process's environment with DISPLAY set to the private display, for execve.
    std::vector<std::string> environment() const
    {
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            if (std::strncmp(*e, "DISPLAY=", 8) != 0)
                env.emplace_back(*e);
        }
        env.push_back("DISPLAY=" + name_);
        return env;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};
