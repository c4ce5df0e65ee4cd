#!/usr/bin/env bash
# scripts/deps.sh's output: one line per step, apt's own output only in the log it names, and the
# log's end when a step fails. apt-get and dpkg-query are stand-ins on PATH (every package
# missing; apt-get prints a thousand lines per call as the real one does, and fails the install
# when FAIL_INSTALL is set); the script itself runs as it is.
#   deps_test.sh <clone root>
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/bin/sh
exit 1
STAND_IN
cat >"$work/bin/apt-get" <<'STAND_IN'
#!/bin/sh
for i in $(seq 1 1000); do echo "apt line $i of $1"; done
if [ "$1" = install ] && [ -n "${FAIL_INSTALL:-}" ]; then
  echo "E: Unable to locate package of the test"
  exit 100
fi
exit 0
STAND_IN
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"
# sudo is not wanted: the stand-ins run as whoever runs the test.
cat >"$work/bin/sudo" <<'STAND_IN'
#!/bin/sh
exec "$@"
STAND_IN
chmod +x "$work/bin/sudo"

fail() { echo "FAIL: $*" >&2; exit 1; }

log=$work/deps.log
out=$(PATH="$work/bin:$PATH" KIRO_DEPS_LOG=$log bash "$root/scripts/deps.sh" 2>&1) || fail "deps.sh failed: $out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 3 ] || fail "three lines expected, got: $out"
count=$(printf '%s\n' "$out" | sed -n '1s/^deps: \([0-9]*\) packages to install, apt.s output in .*$/\1/p')
[ -n "$count" ] && [ "$count" -gt 10 ] || fail "first line names the count and the log: $out"
printf '%s\n' "$out" | sed -n 1p | grep -qF "$log" || fail "the log is named: $out"
printf '%s\n' "$out" | sed -n 2p | grep -Eq '^deps: apt-get update \(the package lists\): done in [0-9]+ s$' ||
  fail "update line: $out"
printf '%s\n' "$out" | sed -n 3p | grep -Eq "^deps: installing $count packages \(build-essential .*\): done in [0-9]+ s$" ||
  fail "install line: $out"
[ "$(grep -c '^apt line' "$log")" -eq 2000 ] || fail "the log holds apt's whole output"

# --all asks for more packages.
all=$(PATH="$work/bin:$PATH" KIRO_DEPS_LOG=$log bash "$root/scripts/deps.sh" --all 2>&1) || fail "deps.sh --all failed"
all_count=$(printf '%s\n' "$all" | sed -n '1s/^deps: \([0-9]*\) packages .*$/\1/p')
[ "$all_count" -gt "$count" ] || fail "--all installs more: $all"
printf '%s\n' "$all" | grep -q 'lintian' || fail "--all installs lintian: $all"

# A failed install: its line with the status, then the log's end, and the status of apt.
status=0
failed=$(PATH="$work/bin:$PATH" KIRO_DEPS_LOG=$log FAIL_INSTALL=1 bash "$root/scripts/deps.sh" 2>&1) || status=$?
[ "$status" -eq 100 ] || fail "apt's status 100 expected, got $status"
printf '%s\n' "$failed" | grep -Eq "^deps: installing $count packages \(.*\): failed \(status 100\) after [0-9]+ s; the end of $log:$" ||
  fail "failure line: $failed"
printf '%s\n' "$failed" | tail -n 1 | grep -qF "  E: Unable to locate package of the test" || fail "the log's end: $failed"
[ "$(printf '%s\n' "$failed" | wc -l)" -lt 40 ] || fail "only the log's end is printed"
echo "deps.sh: one line per step, the log named and kept, its end on failure"
