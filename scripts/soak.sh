#!/usr/bin/env bash
# Soak run of the demo, on a private Xvfb when there is no display:
#   1. the whole timeline offline, ten times in a row (ten processes), each one's peak memory
#      (maximum resident set) reported; fails when a run does not reach the end of the timeline
#      or the peak of a later run exceeds the first run's by more than 5 %;
#   2. one real-time run that is paused and resumed with Space (xdotool) every few seconds and
#      must end by itself at 120 s of demo time: its last screenshot is taken at 119.5 s of demo
#      time, and its wall time from its first frame (the screenshot asked for at 0 ms tells when
#      that is) is the demo's 120 s plus the time it stood paused.
#
#   bash scripts/soak.sh          (about 5 minutes: SOAK_RUNS=10 runs at SOAK_FPS=5, then 2.5 min)
#
# Builds build/ first (KIRO_BUILD_DIR names another build directory, relative to the source).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/${KIRO_BUILD_DIR:-build}"
runs=${SOAK_RUNS:-10}
fps=${SOAK_FPS:-5}
pause_every=8       # seconds of play between two pauses
pause_for=3         # seconds each pause lasts

bash "$here/scripts/deps.sh" --all
bash "$here/scripts/build.sh" "${KIRO_BUILD_DIR:-build}"
# shellcheck source=xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb

work=$(mktemp -d)
ln -s "$build/data" "$work/data"
cleanup() {
  rm -rf "$work"
}
trap 'cleanup; [ -n "${KIRO_XVFB_PID:-}" ] && kill "$KIRO_XVFB_PID" 2>/dev/null; true' EXIT
status=0

# ---- 1. offline runs, peak memory of each ------------------------------------------------------
echo "soak: $runs offline runs of the whole timeline at $fps frames per demo second"
peaks=()
for i in $(seq 1 "$runs"); do
  rm -f "$work"/screenshot_*.tga
  start=$SECONDS
  rc=0
  (cd "$work" && /usr/bin/time -f "%M" -o "$work/peak.txt" "$build/kiro" --windowed --offline "$fps" \
     --screenshot-at 60000,119000 >"$work/stdout.txt" 2>"$work/stderr.txt") || rc=$?
  peak=$(tail -n 1 "$work/peak.txt")
  peaks+=("$peak")
  shots=$(find "$work" -maxdepth 1 -name 'screenshot_*.tga' | wc -l)
  printf 'soak: run %2d  exit %d  %3d s  peak memory %7d KiB (%d MiB)  screenshots %d\n' \
    "$i" "$rc" "$((SECONDS - start))" "$peak" "$((peak / 1024))" "$shots"
  if [ "$rc" -ne 0 ] || [ "$shots" -ne 2 ]; then
    echo "soak: run $i did not reach the end of the timeline" >&2
    grep -v '^ALSA lib' "$work/stderr.txt" >&2 || true
    status=1
  fi
done
first=${peaks[0]}
lowest=$first
highest=$first
for p in "${peaks[@]}"; do
  [ "$p" -lt "$lowest" ] && lowest=$p
  [ "$p" -gt "$highest" ] && highest=$p
done
echo "soak: peak memory from $((lowest / 1024)) to $((highest / 1024)) MiB over $runs runs (first $((first / 1024)) MiB)"
for i in "${!peaks[@]}"; do
  if [ "${peaks[$i]}" -gt $((first + first / 20)) ]; then
    echo "soak: run $((i + 1)) peaked more than 5 % above the first run" >&2
    status=1
  fi
done

# ---- 2. real time, paused and resumed ------------------------------------------------------------
echo "soak: a real-time run, paused for ${pause_for} s after every ${pause_every} s of play"
rm -f "$work"/screenshot_*.tga
(cd "$work" && exec /usr/bin/time -f "%M" -o "$work/peak.txt" "$build/kiro" --windowed --screenshot-at 0,119500 \
   >"$work/stdout.txt" 2>"$work/stderr.txt") &
timer_pid=$!
kiro_pid=""
# Limits far above what a healthy start takes, also on a busy machine.
for _ in $(seq 1 600); do
  kiro_pid=$(pgrep -P "$timer_pid" -x kiro || true)
  [ -n "$kiro_pid" ] && break
  sleep 0.1
done
window=$(timeout 180 xdotool search --sync --onlyvisible --pid "${kiro_pid:-0}" --name '^KIRO$' | head -n 1 || true)
if [ -z "$window" ]; then
  echo "soak: no KIRO window appeared" >&2
  kill "$timer_pid" 2>/dev/null || true
  exit 1
fi
# Keys released during the loading phase would all act at once when the main loop starts: the
# pauses begin with the demo's first frame, and stop well before its end so that the run ends on
# its own.
for _ in $(seq 1 1800); do
  [ -s "$work/screenshot_0.tga" ] && break
  kill -0 "$timer_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/screenshot_0.tga" ]; then
  echo "soak: the real-time run never showed its first frame" >&2
  grep -v '^ALSA lib' "$work/stderr.txt" >&2 || true
  kill "$timer_pid" 2>/dev/null || true
  exit 1
fi
start=$SECONDS
paused_total=0
pauses=0
while kill -0 "$timer_pid" 2>/dev/null && [ $((SECONDS - start - paused_total)) -lt 100 ]; do
  sleep "$pause_every"
  kill -0 "$timer_pid" 2>/dev/null || break
  xdotool windowfocus --sync "$window" key space 2>/dev/null || true
  sleep "$pause_for"
  xdotool windowfocus --sync "$window" key space 2>/dev/null || true
  paused_total=$((paused_total + pause_for))
  pauses=$((pauses + 1))
done
# The demo's remaining time plus a generous margin; a run that does not end by then is hung.
rc=0
for _ in $(seq 1 300); do
  kill -0 "$timer_pid" 2>/dev/null || break
  sleep 1
done
if kill -0 "$timer_pid" 2>/dev/null; then
  echo "soak: the real-time run did not end by itself" >&2
  kill "$timer_pid" 2>/dev/null || true
  status=1
fi
wait "$timer_pid" || rc=$?
wall=$((SECONDS - start))
peak=$(tail -n 1 "$work/peak.txt" 2>/dev/null || echo 0)
shots=$(find "$work" -maxdepth 1 -name 'screenshot_*.tga' | wc -l)
printf 'soak: real time  exit %d  %d s wall from the first frame, %d pauses of %d s  peak memory %d MiB  screenshot at 119.5 s: %s\n' \
  "$rc" "$wall" "$pauses" "$pause_for" "$((peak / 1024))" "$([ -s "$work/screenshot_1.tga" ] && echo yes || echo no)"
if [ "$rc" -ne 0 ] || [ "$shots" -ne 2 ] || [ ! -s "$work/screenshot_1.tga" ]; then
  echo "soak: the real-time run did not reach 120 s of demo time" >&2
  grep -v '^ALSA lib' "$work/stderr.txt" >&2 || true
  status=1
fi
# Paused time must have stopped the demo clock: the run took the demo's 120 s plus most of it.
if [ "$wall" -lt $((120 + paused_total - pauses - 2)) ]; then
  echo "soak: the run ended after $wall s, too soon for 120 s of demo time plus $paused_total s paused" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "soak: passed" || echo "soak: FAILED" >&2
exit "$status"
