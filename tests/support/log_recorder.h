// LogRecorder: what kiro's code says through logMessage while the recorder lives, recorded
// through the log's sink instead of reaching stderr.
//
// In-process tests make one around the calls whose lines they check, and read the lines (each
// "tag: message", as stderr would show it) afterwards; the sink it replaced is put back when it
// ends, so recorders nest. Lines may come from any thread (the capture's writer, a decoder): the
// recorder takes them under its own lock. Program tests that start kiro as a child process read
// its stderr instead: that is the product's output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "services/log.h"

class LogRecorder {
public:
    // Installed once its own members are made: a line of another thread may arrive at once.
    LogRecorder() { replaced_ = setLogSink(LogSink{record, this}); }
    ~LogRecorder() { setLogSink(replaced_); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Every line said so far, in order, as "tag: message".
    std::vector<std::string> lines() const
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

    // The lines joined, each ending with a newline: what stderr would have shown.
    std::string text() const
    {
        std::string joined;
        for (const std::string& line : lines())
            joined += line + '\n';
        return joined;
    }

    // How many lines hold part.
    size_t count(const std::string& part) const
    {
        const std::vector<std::string> said = lines();
        return static_cast<size_t>(std::count_if(said.begin(), said.end(),
                                                 [&part](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    // Forgets what was said so far.
    void clear()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        lines_.clear();
    }

private:
    static void record(const char* tag, const char* message, void* user)
    {
        auto* self = static_cast<LogRecorder*>(user);
        const std::lock_guard<std::mutex> hold(self->lock_);
        self->lines_.push_back(std::string(tag) + ": " + message);
    }

    LogSink replaced_;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};
