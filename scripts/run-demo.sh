#!/usr/bin/env bash
# Plays the demo from a build directory (default: build) with the given arguments. Where no
# display can be opened (DISPLAY unset, or a display that does not answer), it says so and makes
# the video of the demo instead, under a private Xvfb, as BUILD/kiro-demo.mp4, and prints where
# the video is (1920x1080). Called by play.sh after the build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
case "$build" in /*) ;; *) build="$here/$build" ;; esac
cd "$build"

display_opens() {
  [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdotool >/dev/null; then
    timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1
    return
  fi
  # Without xdotool a local display (":N") is there when its server's socket is; for any other
  # kiro is asked, and refuses real-time play with one line if the display does not answer.
  case "$DISPLAY" in
    :*) local number=${DISPLAY#:}; [ -S "/tmp/.X11-unix/X${number%%.*}" ] ;;
    *) return 0 ;;
  esac
}

if display_opens; then
  exec ./kiro "$@"
fi

if [ -z "${DISPLAY:-}" ]; then
  reason="DISPLAY is not set"
else
  reason="display $DISPLAY cannot be opened"
fi
unset DISPLAY

# A capture the caller asked for is made as asked; otherwise the demo's video, at 1920x1080
# unless a size is given.
video="$build/kiro-demo.mp4"
capture=(--capture kiro-demo.mp4)
size=(--size 1920x1080)
for arg in "$@"; do
  case "$arg" in
    --capture|--capture=*) capture=(); video="" ;;
    --help|-h) capture=(); video=""; size=() ;;
    --size|--size=*) size=() ;;
  esac
done
[ -n "$video" ] || size=()
if [ -n "$video" ]; then
  echo "play: no display ($reason); making the video of the demo instead: $video" >&2
else
  echo "play: no display ($reason); running kiro under a private X server" >&2
fi

# shellcheck source=xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb
marker=$(mktemp)
status=0
./kiro "${capture[@]}" "${size[@]}" "$@" || status=$?
if [ -n "$video" ] && [ "$status" -eq 0 ] && [ "kiro-demo.mp4" -nt "$marker" ]; then
  echo "play: the video of the demo is $video"
fi
rm -f "$marker"
exit "$status"
