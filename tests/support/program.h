// The kiro program as the tests start it (through ChildProcess, support/child_process.h): the
// binary the build made, the size of the picture its window shows, the limit a run of it gets,
// and whether the build is the sanitized one. Header-only.
#pragma once

#include <filesystem>

inline const std::filesystem::path kKiro = std::filesystem::path(KIRO_BINARY_DIR) / "kiro";

// The window's size, windowed or not: the pictures it shows and the screenshots it writes.
constexpr int kKiroWidth = 1024;
constexpr int kKiroHeight = 768;

// How long one start of the program may take, from its start to its end or to what a test
// waits for: far above what a healthy run takes (a few seconds of loading and the part of the
// timeline asked for), also under AddressSanitizer on a busy machine.
constexpr double kProgramLimitSeconds = 180;

// Under AddressSanitizer a program cannot start under an address-space limit (the sanitizer
// reserves terabytes of shadow memory), and runs several times slower. The sanitized build says
// so with KIRO_SANITIZED_BUILD, since the test code itself is not instrumented there.
#if defined(KIRO_SANITIZED_BUILD) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif
