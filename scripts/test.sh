#!/usr/bin/env bash
# Installs what is missing, builds kiro, starts a private Xvfb when there is no display (always
# under CI=true), and runs every check, each stage timed:
#   - the whole test suite in the normal build (build/);
#   - the whole test suite again in a build with AddressSanitizer and UndefinedBehaviorSanitizer
#     (build-asan/, no recovery from UB reports);
#   - the demo under valgrind memcheck over the first second of every timeline slot
#     (scripts/valgrind.sh --slice; the whole timeline is `bash scripts/valgrind.sh`);
#   - the scene reader's libFuzzer target for a fixed 12000 executions (scripts/fuzz.sh --smoke,
#     clang, build-fuzz/).
# Exits non-zero on any failure. KIRO_BUILD_PREFIX=NAME uses NAME/, NAME-asan/ and NAME-fuzz/
# instead of the three build directories.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=${KIRO_BUILD_PREFIX:-build}
bash "$here/scripts/deps.sh" --all
# shellcheck source=xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb
jobs=$(nproc 2>/dev/null || echo 2)

status=0
failed=()
stage_start=$SECONDS
stage() {
  echo "== $1"
  stage_start=$SECONDS
}
stage_end() {
  echo "== $1: $((SECONDS - stage_start)) s"
}

# LeakSanitizer's stop-the-world tracer now and then crashes by itself at process exit ("Tracer
# caught signal 11", a fault of the sanitizer runtime when many threads run, here llvmpipe's),
# in a test process or in a kiro process a test started. Prints the ctest regex of the failed
# tests of a JUnit file when every one of them shows that crash, nothing otherwise: those are
# run once more and must pass then; any other failure stands.
tracer_crashes_only() {
  python3 - "$1" <<'EOF'
import re, sys, xml.etree.ElementTree as ET
failed = [t for t in ET.parse(sys.argv[1]).getroot().iter("testcase") if t.get("status") == "fail"]
def tracer_crash(t):
    out = t.findtext("system-out") or ""
    return "Tracer caught signal" in out and "LeakSanitizer has encountered a fatal error" in out
if failed and all(tracer_crash(t) for t in failed):
    print("^(" + "|".join(re.escape(t.get("name")) for t in failed) + ")$")
EOF
}

# The suites, the benchmarks and the import tool are built beside the demo.
everything=(-DKIRO_TESTS=ON -DKIRO_BENCH=ON -DKIRO_IMPORT_TOOL=ON)

stage "build ($prefix/)"
bash "$here/scripts/build.sh" "$prefix" "${everything[@]}"
stage_end "build"

stage "tests ($prefix/)"
(cd "$here/$prefix" && ctest --output-on-failure -j "$jobs" --timeout 300) || { status=1; failed+=("tests"); }
stage_end "tests"

stage "build with AddressSanitizer and UndefinedBehaviorSanitizer ($prefix-asan/)"
# -O1, as the sanitizers' own documentation suggests, and line tables only (-g1): the reports keep
# their functions, files and lines, and the build takes far less time than at -O2 -g. No
# benchmarks: no test runs them.
bash "$here/scripts/build.sh" "$prefix-asan" "${everything[@]}" -DKIRO_BENCH=OFF -DKIRO_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
stage_end "build with sanitizers"

stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer ($prefix-asan/)"
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
junit="$here/$prefix-asan/Testing/kiro-junit.xml"
# The first run's test times let ctest start the longest tests first here.
mkdir -p "$here/$prefix-asan/Testing/Temporary"
cp "$here/$prefix/Testing/Temporary/CTestCostData.txt" "$here/$prefix-asan/Testing/Temporary/" 2>/dev/null || true
if ! (cd "$here/$prefix-asan" && ctest --output-on-failure -j "$jobs" --timeout 600 --output-junit "$junit"); then
  again=$(tracer_crashes_only "$junit" || true)
  if [ -n "$again" ]; then
    # The tracer (GCC 12's leak checker at exit) can die walking a thread's dynamic TLS vector,
    # whose entries a library unloaded at run time can leave as garbage on glibc 2.36; whether it
    # does depends on the heap's layout alone (the length of the working directory's name turns it
    # on and off). That is no leak verdict: those tests run once more with every check but the
    # leak check, which is the tool that failed.
    echo "== LeakSanitizer's tracer crashed in these tests; running them once more without the leak check: $again"
    (cd "$here/$prefix-asan" && ASAN_OPTIONS="abort_on_error=0:detect_leaks=0" \
       ctest --output-on-failure --timeout 600 -R "$again") || { status=1; failed+=("asan tests"); }
  else
    status=1
    failed+=("asan tests")
  fi
fi
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
stage_end "tests under sanitizers"

stage "valgrind memcheck over every timeline slot ($prefix/)"
KIRO_BUILD_DIR=$prefix bash "$here/scripts/valgrind.sh" --slice || { status=1; failed+=("valgrind"); }
stage_end "valgrind"

stage "scene reader fuzz smoke run ($prefix-fuzz/)"
KIRO_FUZZ_BUILD_DIR=$prefix-fuzz bash "$here/scripts/fuzz.sh" --smoke || { status=1; failed+=("fuzz"); }
stage_end "fuzz"

echo "== all checks: ${SECONDS} s"
if [ "$status" -ne 0 ]; then
  echo "== FAILED: ${failed[*]}" >&2
fi
exit $status
