#!/usr/bin/env bash
# kiro's own-code share: how much of `kiro --bench` runs in the kiro executable's machine code,
# outside the GL driver and the other libraries, for the whole run and per timeline slot.
#
#   bench/own_code.sh [BUILD_DIR] [RUNS] [FPS]      (defaults: build, 2, 60)
#
# Each run is a pair, in turn (which one goes first alternates): `kiro --bench` on its own, and
# the same under `perf record`, sampling user space only: hardware cycles where the machine
# counts them, else the cpu-clock software event (a sample per millisecond of a thread's CPU
# time; virtual machines often offer no hardware counters). bench/own_code.py reads the
# recording: `perf report --sort dso` for the whole run, perf's sample times (recorded on the
# monotonic clock) against the slot spans in the bench's JSON for the slots, and the run without
# perf for what recording costs. Prints one table per run and a summary line for each.
# Needs linux-perf (scripts/deps.sh --all) and a built BUILD_DIR (bash scripts/build.sh
# BUILD_DIR); starts a private Xvfb when there is no display. kernel.perf_event_paranoid up to 2
# is enough: only the user space of kiro's own process is sampled. LP_NUM_THREADS passes
# through to llvmpipe. Files land in BUILD_DIR/bench-own-code (KIRO_BENCH_OUT overrides).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-2}
fps=${3:-60}
out=${KIRO_BENCH_OUT:-$build/bench-own-code}

if ! command -v perf >/dev/null; then
    echo "own_code: perf is missing (apt-get install linux-perf, or scripts/deps.sh --all)" >&2
    exit 1
fi
if [ ! -x "$build/kiro" ]; then
    echo "own_code: no kiro in $build (bash scripts/build.sh)" >&2
    exit 1
fi

# perf stat prints the count first, or "<not supported>" where the event does not exist.
if perf stat -x, -e cycles:u true 2>&1 | grep -q '^[0-9]'; then
    event=cycles:u
    period=2000000
elif perf stat -x, -e cpu-clock:u true 2>&1 | grep -q '^[0-9]'; then
    event=cpu-clock:u
    period=1000000
else
    echo "own_code: perf may not sample here (kernel.perf_event_paranoid is $(cat /proc/sys/kernel/perf_event_paranoid))" >&2
    exit 1
fi

# shellcheck source=../scripts/xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb

mkdir -p "$out"
rm -f "$out"/plain-*.json "$out"/plain-*.txt "$out"/perf-*.json "$out"/perf-*.txt "$out"/perf-*.data "$out"/own-*.txt
# kiro reads data/ from the working directory.
cd "$build"
bench=(./kiro --windowed --bench --fps "$fps")

plain_run() {
    "${bench[@]}" --bench-json "$out/plain-$1.json" > "$out/plain-$1.txt" 2> "$out/plain-$1.err"
}
perf_run() {
    perf record -q -e "$event" -c "$period" -k monotonic -o "$out/perf-$1.data" -- \
        "${bench[@]}" --bench-json "$out/perf-$1.json" > "$out/perf-$1.txt" 2> "$out/perf-$1.err"
}

echo "own_code: $runs runs of kiro --bench --fps $fps, each without and under perf record -e $event -c $period" \
    "(LP_NUM_THREADS=${LP_NUM_THREADS:-default})" >&2
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        plain_run "$run"
        perf_run "$run"
    else
        perf_run "$run"
        plain_run "$run"
    fi
    echo
    echo "run $run of $runs, perf record -e $event -c $period:"
    python3 "$here/bench/own_code.py" "$out/perf-$run.data" "$out/perf-$run.json" "$build/kiro" "$event" "$period" \
        "$out/plain-$run.json" | tee "$out/own-$run.txt"
done

echo
for run in $(seq 1 "$runs"); do
    echo "run $run: $(sed -n 's/^summary: //p' "$out/own-$run.txt")"
done
