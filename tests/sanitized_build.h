// kSanitizedBuild: whether the tests (and the programs they start) run under AddressSanitizer,
// which cannot start under an address-space limit and reserves terabytes of shadow memory. The
// build says so with KIRO_SANITIZED_BUILD, since the test code itself is not instrumented.
// Header-only.
#pragma once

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
