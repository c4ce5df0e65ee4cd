#!/usr/bin/env bash
# Remakes the README's pictures, docs/shot-*.png, from a build directory (default: build): four
# screenshots of one fixed-step run of the demo at 1920x1080, the size of the video play.sh
# makes, each scaled to 640x360 by ffmpeg (averaging, area filter) and turned into a PNG file by
# the build's tga_to_png; and the HUD with its timeline strip (docs/shot-hud.png), unscaled from
# a 1024x768 run with --hud. Builds nothing: run scripts/build.sh (or play.sh) first. Where no
# display can be opened, kiro runs under a private Xvfb. The same build gives the same demo
# pictures on every run; the HUD's frame-time graph and rate are those of the run.
#
#   bash scripts/docs-shots.sh [BUILD]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac

for program in kiro tools/tga_to_png; do
  if [ ! -x "$build/$program" ]; then
    echo "docs-shots: no $build/$program; build first (bash scripts/build.sh)" >&2
    exit 1
  fi
done
if ! command -v ffmpeg >/dev/null; then
  echo "docs-shots: no ffmpeg; install it (bash scripts/deps.sh)" >&2
  exit 1
fi
if [ ! -d "$build/data" ]; then
  echo "docs-shots: no $build/data; build first (bash scripts/build.sh)" >&2
  exit 1
fi

# One moment of each kind of picture: the opening, the pig under its overlay, the tubes, the
# greetings over the pig. In time order, as kiro numbers its screenshots.
names=(opening pig tubes greetings)
times=5000,15000,22000,50000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build/data" "$work/data"

display_opens() {
  [ -n "${DISPLAY:-}" ] || return 1
  command -v xdotool >/dev/null || return 0
  timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1
}

# In a subshell, so that the private X server (if one is started) stops when kiro is done.
(
  display_opens || unset DISPLAY
  # shellcheck source=xvfb.sh
  source "$here/scripts/xvfb.sh"
  kiro_start_xvfb
  cd "$work"
  "$build/kiro" --windowed --offline 30 --size 1920x1080 --screenshot-at "$times" >kiro.log 2>&1 || {
    echo "docs-shots: kiro failed; what it said:" >&2
    cat kiro.log >&2
    exit 1
  }
  # The HUD with its timeline strip, at the window's own size so that its text stays legible,
  # from a run of its own (--hud puts the HUD in the shot).
  mkdir hud
  ln -s "$build/data" hud/data
  (cd hud && "$build/kiro" --windowed --offline 30 --hud --start 29000 --screenshot-at 30500 >kiro.log 2>&1) || {
    echo "docs-shots: kiro --hud failed; what it said:" >&2
    cat hud/kiro.log >&2
    exit 1
  }
)

mkdir -p "$here/docs"
for i in "${!names[@]}"; do
  shot="$work/screenshot_$i.tga"
  if [ ! -f "$shot" ]; then
    echo "docs-shots: kiro saved no screenshot_$i.tga" >&2
    exit 1
  fi
  ffmpeg -loglevel error -y -i "$shot" -vf scale=640:360:flags=area -pix_fmt bgr24 -rle 0 "$work/small_$i.tga"
  "$build/tools/tga_to_png" "$work/small_$i.tga" "$here/docs/shot-${names[$i]}.png"
  echo "docs/shot-${names[$i]}.png"
done
if [ ! -f "$work/hud/screenshot_0.tga" ]; then
  echo "docs-shots: kiro --hud saved no screenshot_0.tga" >&2
  exit 1
fi
"$build/tools/tga_to_png" "$work/hud/screenshot_0.tga" "$here/docs/shot-hud.png"
echo "docs/shot-hud.png"
