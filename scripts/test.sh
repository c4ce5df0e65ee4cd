#!/usr/bin/env bash
# Installs what is missing, builds kiro, starts a private Xvfb when there is no display (always
# under CI=true), and runs the whole test suite twice: in the normal build (build/) and in a
# second build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, no recovery from
# UB reports). Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" build
bash "$here/scripts/build.sh" build-asan -DKIRO_SANITIZE=ON
# shellcheck source=xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb
jobs=$(nproc 2>/dev/null || echo 2)

status=0
echo "== tests (build)"
(cd "$here/build" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
(cd "$here/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
exit $status
