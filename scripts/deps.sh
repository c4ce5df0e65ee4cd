#!/usr/bin/env bash
# Installs every Debian 12 package kiro needs to build, run, test and make its content.
# Both README commands call this first; it does nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libsdl2-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri
  libdevil-dev libmpg123-dev libkissfft-dev
  libmp3lame-dev lame libfreetype-dev fonts-dejavu-core libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool ffmpeg python3 python3-pil
  libtinyobjloader-dev libassimp-dev assimp-testmodels
  clang libclang-rt-14-dev valgrind apitrace time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
