#!/usr/bin/env bash
# Builds the libFuzzer target of the scene reader with clang (build-fuzz/) and runs it on a
# private Xvfb when there is no display.
#
#   bash scripts/fuzz.sh              fuzzes for 10 minutes, keeping what it finds in
#                                     build-fuzz/scene-corpus/ for the next run
#   bash scripts/fuzz.sh SECONDS      the same for SECONDS seconds
#   bash scripts/fuzz.sh --smoke      a fixed 12000 executions from the committed seeds, about a
#                                     minute (what scripts/test.sh runs); the build's and
#                                     libFuzzer's output go to build-fuzz/fuzz-smoke.log, and one
#                                     line says how it went (the log's tail too, when it failed)
#
# KIRO_FUZZ_BUILD_DIR names another build directory, relative to the source.
# A crash, a sanitizer report or a GL error left behind stops the run with a non-zero status and
# writes the input as build-fuzz/crash-*; replay it with
#   build-fuzz/tests/fuzz/kiro_scene_fuzz build-fuzz/crash-<hash>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/${KIRO_FUZZ_BUILD_DIR:-build-fuzz}"

mode=${1:-600}
if [ "$mode" = "--smoke" ]; then
  limits=(-runs=12000 -seed=1 -max_total_time=600)
elif [[ "$mode" =~ ^[0-9]+$ ]] && [ "$mode" -gt 0 ]; then
  limits=(-max_total_time="$mode")
else
  echo "usage: bash scripts/fuzz.sh [--smoke | SECONDS]" >&2
  exit 2
fi

bash "$here/scripts/deps.sh" --all
log="$build/fuzz-smoke.log"
if [ "$mode" = "--smoke" ]; then
  mkdir -p "$build"
  : >"$log"
fi
# The smoke run's output goes to its log; a person's long run shows libFuzzer's progress.
to_log() {
  if [ "$mode" = "--smoke" ]; then
    "$@" >>"$log" 2>&1
  else
    "$@"
  fi
}
smoke_failed() {
  echo "fuzz: smoke run FAILED: $1 (log: $log); its end:" >&2
  tail -n 40 "$log" | sed 's/^/fuzz:   /' >&2
}

configure_and_build() {
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIRO_FUZZ=ON >/dev/null &&
    cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kiro_scene_fuzz
}
if ! to_log configure_and_build; then
  [ "$mode" = "--smoke" ] && smoke_failed "the fuzz target did not build"
  exit 1
fi
# shellcheck source=xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb

# The smoke run starts from the seeds alone each time, so that its executions are the same on
# every machine; the long runs grow a corpus of their own.
if [ "$mode" = "--smoke" ]; then
  corpus=$(mktemp -d)
else
  corpus="$build/scene-corpus"
  mkdir -p "$corpus"
fi
cp -n "$here"/tests/fuzz/corpus/* "$corpus"/

export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
status=0
start=$SECONDS
# -close_fd_mask=2: the loaders' fallback messages for every broken input would flood the log;
# libFuzzer and the sanitizers still report.
to_log "$build/tests/fuzz/kiro_scene_fuzz" -close_fd_mask=2 -artifact_prefix="$build/" -print_final_stats=1 \
  "${limits[@]}" "$corpus" || status=$?
seconds=$((SECONDS - start))
if [ "$mode" = "--smoke" ]; then
  rm -rf "$corpus"
  # libFuzzer's final statistics and its last progress line ("#N DONE cov: C ft: F corp: U/S ...").
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  progress=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  coverage=$(sed -E -n 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 edges, \2 features, \3 corpus inputs/p' \
    <<<"$progress")
  summary="${executions:-?} executions, coverage ${coverage:-unknown}, ${seconds} s"
  if [ "$status" -eq 0 ]; then
    echo "fuzz: smoke run passed: $summary (log: $log)"
  else
    smoke_failed "exit status $status after $summary"
  fi
fi
exit "$status"
