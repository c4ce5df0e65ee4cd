#!/usr/bin/env bash
# kiro's heap policy (the two mallopt calls in src/app/main.cpp) side by side with glibc's
# tunables and with no policy, in the tube slot, round by round in turn.
#
#   bench/reference/heap_policy.sh [--build DIR] [--rounds N] [--duration MS]
#
# Variants: "policy" (kiro as built), "policy+tunables" (GLIBC_TUNABLES trim threshold 512 MB,
# top pad 64 MB, mmap threshold 32 MB on top), "none" (mallopt made a no-op by a preloaded shim,
# glibc's defaults), and the none+ variants with one tunable each, to tell which knob matters.
# Each run is `kiro --bench --start 83500 --duration MS` (default 6500, the whole slot) under
# `perf record -e page-faults -c 1`; per variant: the median over the rounds of the slot's median
# frame, and the page faults per frame in the slot. Needs linux-perf and a C compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=build
rounds=3
duration=6500
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--rounds N] [--duration MS]" >&2; exit 2 ;;
  esac
done
build=$(cd "$here" && cd "$build" && pwd)
# shellcheck source=../../scripts/xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; if [ -n "${KIRO_XVFB_PID:-}" ]; then kill "$KIRO_XVFB_PID" 2>/dev/null; fi' EXIT

printf 'int mallopt(int param, int value) { (void)param; (void)value; return 1; }\n' >"$scratch/nomallopt.c"
cc -shared -fPIC -O2 -o "$scratch/nomallopt.so" "$scratch/nomallopt.c"
shim=$scratch/nomallopt.so
all=glibc.malloc.trim_threshold=536870912:glibc.malloc.top_pad=67108864:glibc.malloc.mmap_threshold=33554432
variants="policy policy+tunables none none+trim none+top_pad none+mmap"
environment() {
  case $1 in
    policy) echo "" ;;
    policy+tunables) echo "GLIBC_TUNABLES=$all" ;;
    none) echo "LD_PRELOAD=$shim" ;;
    none+trim) echo "LD_PRELOAD=$shim GLIBC_TUNABLES=glibc.malloc.trim_threshold=536870912" ;;
    none+top_pad) echo "LD_PRELOAD=$shim GLIBC_TUNABLES=glibc.malloc.top_pad=67108864" ;;
    none+mmap) echo "LD_PRELOAD=$shim GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432" ;;
  esac
}

mkdir -p "$scratch/run"
ln -s "$build/data" "$scratch/run/data"
results=$scratch/results.txt
: >"$results"
for round in $(seq 1 "$rounds"); do
  order=$variants
  [ $((round % 2)) = 0 ] && order=$(echo "$variants" | tr ' ' '\n' | tac | tr '\n' ' ')
  for v in $order; do
    # shellcheck disable=SC2046
    (cd "$scratch/run" && env $(environment "$v") perf record -q -e page-faults -c 1 -k monotonic -o perf.data \
      "$build/kiro" --windowed --bench --start 83500 --duration "$duration" --bench-json bench.json >out.txt 2>&1)
    median=$(awk '$1 == "83500-90000" { sub("ms", "", $4); print $4; exit }' "$scratch/run/out.txt")
    faults=$(python3 "$here/bench/reference/slot_faults.py" "$scratch/run/perf.data" "$scratch/run/bench.json" 83500 |
             awk '{print $6}')
    echo "$v $median $faults" >>"$results"
    echo "heap_policy: round $round, $v: $median ms, $faults faults a frame" >&2
  done
done

echo
echo "tube slot 83500-$((83500 + duration)) ms, $rounds rounds in turn, medians over the rounds"
printf '%-18s %10s %14s\n' variant "median ms" "faults/frame"
for v in $variants; do
  awk -v v="$v" '$1 == v { m[++n] = $2; f[n] = $3 }
    function med(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END { printf "%-18s %10.2f %14.2f\n", v, med(m, n), med(f, n) }' "$results"
done
