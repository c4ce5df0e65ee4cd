#!/usr/bin/env bash
# Every figure of the demo's performance in one run (about an hour on llvmpipe):
#
#   bench/all.sh [BUILD_DIR]          (default: build; build it first with scripts/build.sh)
#
# 1. bench/replay.sh: kiro / glretrace replay per timeline slot at 60 fps, LP_NUM_THREADS=2 and the
#    default thread count, with kiro's own tables (frame times, CPU share, loading phase by layer
#    and kind, peak memory) and the GL state queries per frame;
# 2. frame pacing on the real clock: kiro --bench-realtime for both thread settings;
# 3. kiro --capture at 60 fps with the default thread count, its wall time against the demo's
#    two minutes;
# 4. the sprite benchmark (batched against drawBillboard) for both thread settings, and the mesh
#    loading benchmark against tinyobjloader;
# 5. bench/frame_census.sh: file access and allocations per frame;
# 6. bench/own_code.sh: kiro's own-code share per timeline slot from perf record, one run.
# Output files land in BUILD_DIR/bench-*; the figures are printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
xvfb() { xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" "$@"; }

bash "$here/bench/replay.sh" "$build" 60 2

out=$build/bench-realtime
mkdir -p "$out"
cd "$build"
for threads in 2 default; do
    if [ "$threads" = default ]; then unset LP_NUM_THREADS; else export LP_NUM_THREADS=$threads; fi
    echo
    xvfb ./kiro --windowed --bench-realtime --bench-json "$out/realtime-$threads.json" 2>/dev/null | tee "$out/realtime-$threads.txt" |
        sed -n '1,/^all/p'
done
unset LP_NUM_THREADS

echo
start=$(date +%s.%N)
xvfb ./kiro --windowed --capture "$out/capture.mp4" --fps 60 > "$out/capture.txt" 2>&1
end=$(date +%s.%N)
python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); print('capture at 60 fps: %.1f s for the 120 s demo (%.2f x its length)' % (s, s/120))" "$start" "$end"

for threads in 2 default; do
    if [ "$threads" = default ]; then unset LP_NUM_THREADS; else export LP_NUM_THREADS=$threads; fi
    echo
    echo "sprites, threads $threads:"
    xvfb bench/kiro_bench --benchmark_filter=OpeningSceneSprites 2>/dev/null | grep BM_
done
unset LP_NUM_THREADS
echo
bench/kiro_bench --benchmark_filter='SceneMesh|TinyObj' 2>/dev/null | grep BM_

echo
bash "$here/bench/frame_census.sh" "$build" 2

echo
bash "$here/bench/own_code.sh" "$build" 1
