#!/usr/bin/env bash
# Runs the demo offline under valgrind memcheck, on a private Xvfb when there is no display.
#
#   bash scripts/valgrind.sh            the whole timeline, one frame per demo second (takes long:
#                                       llvmpipe under memcheck draws a frame in seconds)
#   bash scripts/valgrind.sh --slice    the first second of every timeline slot, two frames a
#                                       second (what scripts/test.sh runs)
#   bash scripts/valgrind.sh FPS        the whole timeline at FPS frames per demo second
#
# Builds build/ first (KIRO_BUILD_DIR names another build directory, relative to the source). Fails when memcheck reports
# an invalid read or write, a use of an uninitialised value or a definitely lost block that
# tests/valgrind.supp does not name, or when the run does not reach the end of the timeline
# (its last screenshot is missing). Blocks still reachable at exit are the process-wide caches
# and are not counted. The log is kept in the build directory: valgrind-kiro-slice.log,
# valgrind-kiro-1fps.log and so on.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/${KIRO_BUILD_DIR:-build}"

mode=${1:-1}
if [ "$mode" = "--slice" ]; then
  run_args=(--offline 2 --slice 1000 --screenshot-at 500,15000,110500)
  last_shot=screenshot_2.tga
elif [[ "$mode" =~ ^[0-9]+$ ]] && [ "$mode" -gt 0 ]; then
  run_args=(--offline "$mode" --screenshot-at 5000,60000,119000)
  last_shot=screenshot_2.tga
else
  echo "usage: bash scripts/valgrind.sh [--slice | FPS]" >&2
  exit 2
fi

bash "$here/scripts/deps.sh" --all
bash "$here/scripts/build.sh" "${KIRO_BUILD_DIR:-build}"
# shellcheck source=xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb

work=$(mktemp -d)
log="$build/valgrind-kiro-$([ "$mode" = "--slice" ] && echo slice || echo "${mode}fps").log"
ln -s "$build/data" "$work/data"
start=$(date +%s)
status=0
# LP_NUM_THREADS=0: llvmpipe rasterises on the program thread; memcheck runs one thread at a
# time anyway, and the driver's worker threads would only add switching.
(cd "$work" && LP_NUM_THREADS=0 valgrind --tool=memcheck --error-exitcode=99 \
   --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
   --suppressions="$here/tests/valgrind.supp" --num-callers=40 --child-silent-after-fork=yes \
   --log-file="$log" "$build/kiro" --windowed "${run_args[@]}" >"$work/stdout.txt" 2>"$work/stderr.txt") || status=$?
seconds=$(( $(date +%s) - start ))

echo "valgrind: kiro ${run_args[*]} in ${seconds} s, exit status $status"
grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:|possibly lost:|still reachable:" "$log" | sed 's/^==[0-9]*== */valgrind:   /'
if [ ! -s "$work/$last_shot" ]; then
  echo "valgrind: the run did not reach the end of the timeline ($last_shot missing)" >&2
  grep -v '^ALSA lib' "$work/stderr.txt" >&2 || true
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "valgrind: FAILED; the first reports (whole log: $log):" >&2
  grep -v '^==[0-9]*== *$' "$log" | grep -A30 -m3 -E "Invalid|uninitialised|definitely lost in" >&2 || true
fi
rm -rf "$work"
exit "$status"
