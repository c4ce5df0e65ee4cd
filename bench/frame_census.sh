#!/usr/bin/env bash
# What a frame of kiro asks of the system, from two `kiro --bench` runs that differ only in
# their frame count (FPS and 2 x FPS over the same timeline): whatever grows with the frames
# happens per frame.
#
#   bench/frame_census.sh [BUILD_DIR] [FPS]      (defaults: build, 2)
#
# - file access: system calls on file names (open, stat, access, readlink...) under strace, on
#   the program thread and all others;
# - allocations: heaptrack's record of every allocation call, each charged to the innermost kiro
#   function on its stack (bench/alloc_diff.py tells kiro's own from the driver's);
# - GL state queries per frame: see bench/replay.sh, which counts them in apitrace's dump.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
fps=${2:-2}
out=${KIRO_BENCH_OUT:-$build/bench-census}
mkdir -p "$out"
xvfb() { xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" "$@"; }
cd "$build"

long=$((fps * 2))
frames=$((120 * (long - fps)))
for f in "$fps" "$long"; do
    xvfb strace -f -qq -e trace=%file -o "$out/strace-$f.txt" ./kiro --windowed --bench --fps "$f" > /dev/null 2>&1
    xvfb heaptrack -o "$out/heaptrack-$f" ./kiro --windowed --bench --fps "$f" > /dev/null 2>&1
    heaptrack_print -f "$out/heaptrack-$f.zst" -F "$out/stacks-$f.txt" --flamegraph-cost-type allocations > /dev/null
done
a=$(grep -cvE '^[0-9]+ +\+\+\+|resumed>' "$out/strace-$fps.txt" || true)
b=$(grep -cvE '^[0-9]+ +\+\+\+|resumed>' "$out/strace-$long.txt" || true)
echo "file-name system calls: $a at $fps fps, $b at $long fps ($frames more frames): $(( b - a )) per $frames frames"
python3 "$here/bench/alloc_diff.py" "$out/stacks-$fps.txt" "$out/stacks-$long.txt" "$frames"
