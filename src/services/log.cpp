#include "services/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void logMessage(const char* module, const char* format, ...)
{
    // Formatted into one buffer and written with one call, so that lines of two threads never
    // interleave. Longer messages are cut; a log line is never that long on purpose.
    char line[1024];
    int length = std::snprintf(line, sizeof line, "%s: ", module);
    if (length < 0)
        return;
    va_list args;
    va_start(args, format);
    const int body = std::vsnprintf(line + length, sizeof line - static_cast<size_t>(length), format, args);
    va_end(args);
    if (body > 0)
        length += body;
    if (length > static_cast<int>(sizeof line) - 2)
        length = static_cast<int>(sizeof line) - 2;
    line[length] = '\n';
    line[length + 1] = '\0';
    std::fputs(line, stderr);
}

void assertFailed(const char* condition, const char* message, const char* file, int line)
{
    std::fprintf(stderr, "assertion failed: %s (%s) at %s:%d\n", condition, message, file, line);
    std::abort();
}
