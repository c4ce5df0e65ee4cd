#!/usr/bin/env bash
# kiro against a replay of its own GL calls, slot by slot of the timeline.
#
#   bench/replay.sh [BUILD_DIR] [FPS] [REPEATS]      (defaults: build, 60, 2)
#
# 1. Records every GL call of one `kiro --bench` run with apitrace (the stream of calls is the
#    same whatever the thread count: the run is on a fixed step and seeded).
# 2. For LP_NUM_THREADS=2 and for llvmpipe's default thread count, REPEATS times in turn: runs
#    `kiro --bench` without the tracer (kiro's own frame times) and `glretrace --benchmark
#    --pframe-times` on the trace (the same GL work with nothing of kiro around it).
# 3. Prints per slot the median and 99th-percentile frame time of both and the ratio kiro /
#    replay, the glGet* calls per frame found in the trace, and kiro's own tables. On a machine
#    that other work shares, one run's slot can be slowed by whatever else ran then: each figure
#    is the smallest of the REPEATS runs (their spread is printed too).
# KIRO_REPLAY_THREADS picks the thread settings ("2 default" without it).
# Everything lands in BUILD_DIR/bench-replay (KIRO_BENCH_OUT overrides). Needs apitrace, xvfb
# (scripts/deps.sh) and a built BUILD_DIR (bash scripts/build.sh BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
fps=${2:-60}
repeats=${3:-2}
out=${KIRO_BENCH_OUT:-$build/bench-replay}
settings=${KIRO_REPLAY_THREADS:-2 default}
mkdir -p "$out"

xvfb() { xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" "$@"; }
# kiro reads data/ from the working directory.
cd "$build"

echo "replay: recording the GL calls of kiro --bench --fps $fps" >&2
rm -f "$out/kiro.trace"
xvfb apitrace trace -o "$out/kiro.trace" ./kiro --windowed --bench --fps "$fps" --bench-json "$out/traced.json" \
    > "$out/traced.txt" 2> "$out/traced.err"
echo "replay: listing the state queries of every frame" >&2
apitrace dump --call-nos=no --arg-names=no --grep='^(glGet|glIs|glXSwapBuffers)' "$out/kiro.trace" > "$out/queries.txt"

rm -f "$out"/kiro-*.json "$out"/kiro-*.txt "$out"/replay-*.txt
for run in $(seq 1 "$repeats"); do
    for threads in $settings; do
        if [ "$threads" = default ]; then
            unset LP_NUM_THREADS
        else
            export LP_NUM_THREADS=$threads
        fi
        echo "replay: run $run, kiro --bench, threads $threads" >&2
        xvfb ./kiro --windowed --bench --fps "$fps" --bench-json "$out/kiro-$threads-$run.json" > "$out/kiro-$threads-$run.txt"
        echo "replay: run $run, glretrace --benchmark, threads $threads" >&2
        xvfb glretrace --benchmark --pframe-times "$out/kiro.trace" > "$out/replay-$threads-$run.txt"
    done
done
unset LP_NUM_THREADS

python3 "$here/bench/replay_compare.py" "$out" $settings
for threads in $settings; do
    echo
    cat "$out/kiro-$threads-1.txt"
done
