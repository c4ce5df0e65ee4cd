#!/usr/bin/env bash
# Installs the Debian 12 packages kiro needs, by purpose, and does nothing when they are there.
#   bash scripts/deps.sh         what playing needs: the toolchain, the libraries the demo links,
#                                what the content tools need to make data/, and Xvfb and ffmpeg
#                                for the video made when there is no display
#   bash scripts/deps.sh --all   the above, plus what the tests, the sanitizer and fuzz builds,
#                                the memory checks and the benchmarks need
# play.sh calls the first, test.sh the second. apt's own progress is shown.
set -euo pipefail

play=(
  build-essential cmake pkg-config
  libsdl2-dev libx11-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri
  libdevil-dev libmpg123-dev libkissfft-dev libasound2-dev libimgui-dev
  libmp3lame-dev libfreetype-dev fonts-dejavu-core libjpeg-dev zlib1g-dev
  xvfb xauth xdotool ffmpeg
)
checks=(
  git python3 python3-pil python3-matplotlib lame
  libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev
  libassimp-dev assimp-testmodels libtinyobjloader-dev
  clang libclang-rt-14-dev valgrind apitrace linux-perf stress-ng time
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

echo "deps: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
