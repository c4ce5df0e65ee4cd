#!/usr/bin/env bash
# Checks that the suite does not depend on how fast the machine is: runs it three times while
# stress-ng keeps every core busy, then once more on two cores alone (taskset -c 0,1), and prints
# each run's time and result.
#
#   bash scripts/stress-check.sh          scripts/test.sh each time (every stage; long: each run
#                                         takes 15 to 20 minutes unloaded, more under the load)
#   bash scripts/stress-check.sh --ctest  the normal build's test stage only: build/ is built once,
#                                         then ctest -j <cores> in it, on a private Xvfb when
#                                         there is no display
#
# KIRO_STRESS_RUNS sets the number of loaded runs (3). stress-ng runs as many CPU workers as
# there are cores (nproc), is stopped by its PID before the run on two cores, and on any exit.
# Exits non-zero when any run failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${KIRO_STRESS_RUNS:-3}

mode=${1:-}
case "$mode" in
  --ctest | "") ;;
  *) echo "usage: bash scripts/stress-check.sh [--ctest]" >&2; exit 2 ;;
esac

bash "$here/scripts/deps.sh" --all
if [ "$mode" = "--ctest" ]; then
  bash "$here/scripts/build.sh" build -DKIRO_TESTS=ON -DKIRO_BENCH=ON -DKIRO_IMPORT_TOOL=ON
  # shellcheck source=xvfb.sh
  source "$here/scripts/xvfb.sh"
  kiro_start_xvfb
fi

stress_pid=""
stop_stress() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=""
  fi
}
# Replaces xvfb.sh's own trap, so its server is stopped here too.
trap 'stop_stress; [ -n "${KIRO_XVFB_PID:-}" ] && kill "$KIRO_XVFB_PID" 2>/dev/null; true' EXIT

# One run of the suite, with the given command in front (taskset, or nothing).
run_suite() {
  if [ "$mode" = "--ctest" ]; then
    (cd "$here/build" && "$@" bash -c 'ctest --output-on-failure -j "$(nproc)" --timeout 300')
  else
    "$@" bash "$here/scripts/test.sh"
  fi
}

results=()
status=0
timed_run() {
  local name=$1
  shift
  echo "== stress-check: $name"
  local start=$SECONDS rc=0
  run_suite "$@" || rc=$?
  local line
  line=$(printf '%-40s %5d s  %s' "$name" "$((SECONDS - start))" "$([ "$rc" -eq 0 ] && echo passed || echo "FAILED ($rc)")")
  echo "== stress-check: $line"
  results+=("$line")
  [ "$rc" -eq 0 ] || status=1
}

cores=$(nproc)
stress_log=$(mktemp)
stress-ng --cpu "$cores" >"$stress_log" 2>&1 &
stress_pid=$!
echo "== stress-check: stress-ng --cpu $cores running (pid $stress_pid, log $stress_log)"
for i in $(seq 1 "$runs"); do
  timed_run "run $i of $runs, stress-ng --cpu $cores"
  if ! kill -0 "$stress_pid" 2>/dev/null; then
    echo "== stress-check: stress-ng ended during the run; its log:" >&2
    cat "$stress_log" >&2
    status=1
  fi
done
stop_stress
rm -f "$stress_log"

timed_run "taskset -c 0,1, no load" taskset -c 0,1

echo "== stress-check: summary"
printf '   %s\n' "${results[@]}"
exit "$status"
