// Logging and asserts: the one way kiro tells a person what went wrong.
//
// Every floor calls logMessage for content problems a person must hear about (a missing data
// directory, a shader that does not compile, a scene reference that fell back to defaults): one
// line on stderr, "module: what happened (file or name)". KIRO_ASSERT is for programmer
// mistakes: it prints the condition and its message and aborts, in every build type.
// Safe to call from any thread (one fputs per line). No GL state.
#pragma once

#if defined(__GNUC__)
#define KIRO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KIRO_PRINTF_FORMAT(fmt, args)
#endif

// Writes "module: " and the printf-formatted text as one line on stderr (a newline is added).
void logMessage(const char* module, const char* format, ...) KIRO_PRINTF_FORMAT(2, 3);

// Prints "assertion failed: CONDITION (MESSAGE) at FILE:LINE" and aborts.
[[noreturn]] void assertFailed(const char* condition, const char* message, const char* file, int line);

#define KIRO_ASSERT(condition, message) \
    ((condition) ? static_cast<void>(0) : assertFailed(#condition, message, __FILE__, __LINE__))
