#!/usr/bin/env bash
# kiro's bound on glibc's malloc arenas (mallopt M_ARENA_MAX in src/app/main.cpp) against glibc's
# default of eight arenas per core, in the tube slot, round by round in turn (the order flips
# every round).
#
#   bench/reference/arena_bound.sh [--build DIR] [--rounds N] [--duration MS]
#
# Variants: "bounded" (kiro as built) and "default" (the M_ARENA_MAX call made a no-op by a
# preloaded shim; kiro's other mallopt calls go through). Both run under the same shim, which
# prints the process's peak address space (VmPeak) and thread count at exit. Each run is
# `kiro --windowed --bench --start 83500 --duration MS` (default 6500, the whole slot); per
# variant: the median over the rounds of the slot's median frame and of VmPeak, and the ratio
# of the medians. Needs a C compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=build
rounds=6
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

cat >"$scratch/arena_shim.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int mallopt(int param, int value)
{
    static int (*next)(int, int);
    if (next == NULL)
        next = (int (*)(int, int))dlsym(RTLD_NEXT, "mallopt");
    if (param == M_ARENA_MAX && getenv("ARENA_SHIM_IGNORE") != NULL)
        return 1;
    return next(param, value);
}
__attribute__((destructor)) static void report(void)
{
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    while (f != NULL && fgets(line, sizeof line, f) != NULL)
        if (strncmp(line, "VmPeak:", 7) == 0 || strncmp(line, "Threads:", 8) == 0)
            fprintf(stderr, "arena_shim: %s", line);
    if (f != NULL)
        fclose(f);
}
C
cc -shared -fPIC -O2 -o "$scratch/arena_shim.so" "$scratch/arena_shim.c" -ldl
variants="bounded default"
mkdir -p "$scratch/run"
ln -s "$build/data" "$scratch/run/data"
results=$scratch/results.txt
: >"$results"
for round in $(seq 1 "$rounds"); do
  order=$variants
  [ $((round % 2)) = 0 ] && order=$(echo "$variants" | tr ' ' '\n' | tac | tr '\n' ' ')
  for v in $order; do
    ignore=()
    [ "$v" = default ] && ignore=(ARENA_SHIM_IGNORE=1)
    (cd "$scratch/run" && env "${ignore[@]}" LD_PRELOAD="$scratch/arena_shim.so" \
      "$build/kiro" --windowed --bench --start 83500 --duration "$duration" >out.txt 2>err.txt)
    median=$(awk '$1 ~ /^83500-/ { sub("ms", "", $4); print $4; exit }' "$scratch/run/out.txt")
    peak=$(awk '$2 == "VmPeak:" { print $3 / 1024 }' "$scratch/run/err.txt")
    threads=$(awk '$2 == "Threads:" { print $3 }' "$scratch/run/err.txt")
    echo "$v $median $peak $threads" >>"$results"
    echo "arena_bound: round $round, $v: $median ms, VmPeak $peak MB, $threads threads at exit" >&2
  done
done

echo
echo "tube slot 83500-$((83500 + duration)) ms, $rounds rounds in turn, medians over the rounds"
printf '%-10s %10s %12s\n' variant "median ms" "VmPeak MB"
for v in $variants; do
  awk -v v="$v" '$1 == v { m[++n] = $2; p[n] = $3 }
    function med(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END { printf "%-10s %10.2f %12.0f\n", v, med(m, n), med(p, n) }' "$results"
done
awk '{ r[$1, ++n[$1]] = $2 } END { for (i = 1; i <= n["bounded"] && i <= n["default"]; i++) printf "round %d: bounded / default %.3f\n", i, r["bounded", i] / r["default", i] }' "$results"
