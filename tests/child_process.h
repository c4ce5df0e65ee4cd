// ChildProcess: a program a test starts and watches (the kiro binary, in the tests that run it
// whole: tests/gl/app_test.cpp, demo_test.cpp and capture_test.cpp).
//
// Owns one child process, started with fork and execve in a working directory of the test's,
// with the arguments and environment it is given; its stdout and stderr go to "stdout.txt" and
// "stderr.txt" in that directory, where the test reads them back. The test polls it, sends it
// signals and waits for its exit status with a deadline, so a hung program fails its test
// instead of hanging the suite. One still running when its ChildProcess goes out of scope is
// killed and reaped: no test leaves a process behind. A program that must draw on an X server
// of the test's own gets PrivateDisplay::environment() (private_display.h) as its environment.
// A limit on the size of the files the child writes (RLIMIT_FSIZE, set in the child before
// execve) lets a test run it against a full disk of sorts.
// Header-only; no GL, nothing of this process changes.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

class ChildProcess {
public:
    // Starts program with args (argv[0] is the program's path) in dir; fileSizeLimit bytes is
    // the largest file it may write (RLIM_INFINITY: no limit of the test's).
    ChildProcess(const std::filesystem::path& program, const std::filesystem::path& dir,
                 const std::vector<std::string>& args, const std::vector<std::string>& environment = environmentWith(),
                 rlim_t fileSizeLimit = RLIM_INFINITY)
        : dir_(dir)
    {
        // Everything the child needs is made before fork: the test process has threads, and the
        // child may call nothing but async-signal-safe functions until execve.
        std::vector<std::string> argStrings = {program.string()};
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
        const std::string outPath = (dir / "stdout.txt").string();
        const std::string errPath = (dir / "stderr.txt").string();
        // Emptied here, not only in the child: a test that reads them as soon as this returns
        // must not find what an earlier run in the same directory wrote (a progress line it then
        // takes for this run's).
        std::ofstream(outPath, std::ios::binary | std::ios::trunc).close();
        std::ofstream(errPath, std::ios::binary | std::ios::trunc).close();

        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dirPath.c_str()) != 0)
                _exit(126);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0)
                _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            if (fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit = {fileSizeLimit, fileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Without a child there is nothing to wait for; waitpid(-1) would reap any child of the
        // test process (a PrivateDisplay's server, say).
        if (pid_ < 0)
            finished_ = true;
    }

    ~ChildProcess()
    {
        if (!finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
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
            return false;
        }
        return true;
    }

    // The exit status, 128 + the signal's number when a signal ended it. The limit only keeps a
    // hung program from hanging the suite, far above what a healthy run takes; -1 when the
    // program had to be killed at it (or never started).
    int wait(int limitSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                finished_ = true;
                status_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    // Waits until stderr holds text (a progress line, say); false when the program ended or the
    // limit passed first.
    bool waitForError(const std::string& text, int limitSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (err().find(text) != std::string::npos)
                return true;
            if (!running())
                return err().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Sends a signal while the program runs; once it is reaped its id may belong to another.
    void signal(int number)
    {
        if (!finished_)
            kill(pid_, number);
    }

    std::string out() const { return readAll(dir_ / "stdout.txt"); }
    std::string err() const { return readAll(dir_ / "stderr.txt"); }

private:
    static std::string readAll(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool finished_ = false;
    int status_ = -1;
};
