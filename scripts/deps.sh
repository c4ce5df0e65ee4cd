#!/usr/bin/env bash
# Installs the Debian 12 packages kiro needs, by purpose, and does nothing when they are there.
#   bash scripts/deps.sh         what playing and packaging need: the toolchain, the libraries the
#                                demo links, what the content tools need to make data/, Xvfb and
#                                ffmpeg for the video made when there is no display, help2man
#                                for the man page and dpkg-dev for the package's dependencies
#   bash scripts/deps.sh --all   the above, plus what the tests, the sanitizer and fuzz builds,
#                                the memory checks, the benchmarks and the package check need
# play.sh and package.sh call the first, test.sh the second.
# Each step is one line (what it does, how many packages, how long it took); apt's own output
# goes to a log file, named on the first line, whose end is printed when a step fails.
# KIRO_DEPS_LOG=FILE puts the log elsewhere.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

play=(
  build-essential cmake pkg-config
  libsdl2-dev libx11-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri
  libdevil-dev libmpg123-dev libkissfft-dev libasound2-dev libimgui-dev
  libmp3lame-dev libfreetype-dev fonts-dejavu-core fonts-dejavu-extra libjpeg-dev zlib1g-dev
  xvfb xauth xdotool ffmpeg
  help2man dpkg-dev
)
checks=(
  git python3 python3-pil python3-matplotlib lame
  libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev
  libassimp-dev assimp-testmodels libtinyobjloader-dev
  clang libclang-rt-14-dev valgrind apitrace linux-perf stress-ng time
  lintian
)

packages=("${play[@]}")
case "${1:-}" in
  --all) packages+=("${checks[@]}") ;;
  "") ;;
  *) echo "deps: unknown option $1 (use --all or nothing)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

count=${#missing[@]}
noun=packages
[ "$count" -eq 1 ] && noun=package
log=${KIRO_DEPS_LOG:-$here/build/deps.log}
mkdir -p "$(dirname "$log")"
: >"$log"
echo "deps: $count $noun to install, apt's output in $log" >&2

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# step DESCRIPTION COMMAND...: runs the command with its output in the log, then says in one
# line how long it took; on failure the log's last lines follow and the script stops.
step() {
  local what=$1 start=$SECONDS
  shift
  echo "== $what" >>"$log"
  if "$@" >>"$log" 2>&1 </dev/null; then
    echo "deps: $what: done in $((SECONDS - start)) s" >&2
  else
    local status=$?
    echo "deps: $what: failed (status $status) after $((SECONDS - start)) s; the end of $log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    exit "$status"
  fi
}

step "apt-get update (the package lists)" "${sudo_cmd[@]}" apt-get update
step "installing $count $noun (${missing[*]})" \
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
