/*
 * Formats each line into a fixed stack buffer and passes it to the one installed sink under a
 * lock. Swapping the sink takes the same lock, so the swap waits for a line being delivered. A
 * failed assert uses neither lock nor sink, so it can fire inside a sink.
 */
#include "services/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& sinkLock()
{
    // Built on first use, so logging from another file's static initializer finds it ready.
    static std::mutex lock;
    return lock;
}

LogSink& installedSink()
{
    static LogSink sink{logToStderr, nullptr};
    return sink;
}

} // namespace

void logToStderr(const char* tag, const char* message, void*)
{
    // One call per line, so that a line never mixes with what another thread writes on stderr
    // without the log (the capture's progress bar, a library's own message).
    char line[1200];
    int length = std::snprintf(line, sizeof line - 1, "%s: %s", tag, message);
    if (length < 0)
        return;
    // snprintf returns the length it wanted, not what fitted. At most 1198 characters are kept,
    // leaving the last two bytes for newline and terminator.
    if (length > static_cast<int>(sizeof line) - 2)
        length = static_cast<int>(sizeof line) - 2;
    line[length] = '\n';
    line[length + 1] = '\0';
    std::fputs(line, stderr);
}

LogSink setLogSink(LogSink sink)
{
    if (sink.function == nullptr)
        sink = LogSink{logToStderr, nullptr};
    const std::lock_guard<std::mutex> hold(sinkLock());
    const LogSink before = installedSink();
    installedSink() = sink;
    return before;
}

void logMessage(const char* tag, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length < 0)
        message[0] = '\0';
    // Taken after formatting, so threads wait only for the sink. The mutex is not recursive: a
    // sink must not call setLogSink either.
    const std::lock_guard<std::mutex> hold(sinkLock());
    const LogSink& sink = installedSink();
    sink.function(tag, message, sink.user);
}

void assertFailed(const char* condition, const char* message, const char* file, int line)
{
    std::fprintf(stderr, "assertion failed: %s (%s) at %s:%d\n", condition, message, file, line);
    std::abort();
}
