// Logging and asserts: the one way kiro tells a person what went wrong.
//
// Every floor and every tool calls logMessage for content problems a person must hear about (a
// missing data directory, a shader that does not compile, a scene reference that fell back to
// defaults): one line, "tag: what happened (file or name)". The line goes to the installed sink:
// stderr by default; a test installs its own to record what was said (setLogSink).
// KIRO_ASSERT is for programmer mistakes: it prints the condition and its message on stderr and
// aborts, in every build type.
//
// Tags: one fixed tag per module, the module's header name without ".h", as the file names it
// ("shader", "texture", "gl_window", "layer_pig1", "live_reload"), so that a line leads to its file.
// A module spread over several sources takes its header's name ("platform" for platform_sdl.cpp
// and platform_audio.cpp). Two kinds of speaker are not modules and take the program's name: what
// the program itself says about its command line and its run (the app floor's entry and run, as
// any command names itself: "kiro"), and each tool ("make_scenes", "scene-import"). The app
// floor's timeline lines (a jump of the timeline keys, the timeline file) say "timeline", the word
// a person moving on the timeline looks for.
//
// Safe to call from any thread: lines are handed to the sink one at a time (under one lock), so
// a sink needs no lock of its own and lines of two threads never interleave. No GL state.
#pragma once

#if defined(__GNUC__)
#define KIRO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KIRO_PRINTF_FORMAT(fmt, args)
#endif

// Where log lines go: function is called once per line with the tag and the formatted message
// (no tag in front, no newline), and the user pointer given with it. It runs under the log's lock,
// so it must not call logMessage itself.
struct LogSink {
    void (*function)(const char* tag, const char* message, void* user) = nullptr;
    void* user = nullptr;
};

// Writes "tag: message" and a newline on stderr with one call: the default sink.
void logToStderr(const char* tag, const char* message, void* user);

// Installs sink for every line from now on and gives back the one it replaces; a sink without a
// function puts back the default (stderr).
LogSink setLogSink(LogSink sink);

// Formats the message with printf rules and hands it with its tag to the sink. Longer messages
// than a line buffer holds (about 1000 characters) are cut; a log line is never that long on purpose.
void logMessage(const char* tag, const char* format, ...) KIRO_PRINTF_FORMAT(2, 3);

// Prints "assertion failed: CONDITION (MESSAGE) at FILE:LINE" on stderr and aborts. Never through
// the sink: an assert says where the program broke, to the person running it, even in a test.
[[noreturn]] void assertFailed(const char* condition, const char* message, const char* file, int line);

#define KIRO_ASSERT(condition, message) \
    ((condition) ? static_cast<void>(0) : assertFailed(#condition, message, __FILE__, __LINE__))
