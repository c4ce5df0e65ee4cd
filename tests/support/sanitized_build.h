// kSanitizedBuild: whether the tests (and the programs they start, built alike) run under
// AddressSanitizer, which cannot start under an address-space limit and reserves terabytes of
// shadow memory. Header-only.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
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
