#!/usr/bin/env bash
# Stands in for ffmpeg on PATH while capture.sh runs kiro --capture. The capture's own encoding
# (the one that encodes with libx264) is changed as the environment asks and run by the real
# ffmpeg; every other ffmpeg call (the cut, the size check) goes through unchanged.
#   KIRO_REAL_FFMPEG    the real ffmpeg (required)
#   KIRO_RECORD_FRAMES  also keeps the raw frames kiro writes, zstd-compressed, in this file, and
#                       the encoding command's arguments (NUL-separated) in FILE.args
#   KIRO_X264           replaces "-preset medium -crf 18" (or whatever follows -c:v libx264 up to
#                       -colorspace) with these words, for example "-qp 0 -preset ultrafast"
set -euo pipefail
real=${KIRO_REAL_FFMPEG:?}
encodes_frames=0
for a in "$@"; do [ "$a" = libx264 ] && encodes_frames=1; done
[ $encodes_frames = 1 ] || exec "$real" "$@"

args=("$@")
if [ -n "${KIRO_X264:-}" ]; then
  read -r -a x264 <<<"$KIRO_X264"
  out=()
  i=0
  while [ $i -lt ${#args[@]} ]; do
    out+=("${args[$i]}")
    if [ "${args[$i]}" = libx264 ]; then
      out+=("${x264[@]}")
      i=$((i + 1))
      while [ $i -lt ${#args[@]} ] && [ "${args[$i]}" != -colorspace ]; do i=$((i + 1)); done
      continue
    fi
    i=$((i + 1))
  done
  args=("${out[@]}")
fi
if [ -n "${KIRO_RECORD_FRAMES:-}" ]; then
  printf '%s\0' "${args[@]}" >"$KIRO_RECORD_FRAMES.args"
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/kiro-frames.XXXXXX")
  mkfifo -m 600 "$fifo"
  zstd -1 -T2 -q -f -o "$KIRO_RECORD_FRAMES" <"$fifo" &
  compressor=$!
  status=0
  tee "$fifo" | "$real" "${args[@]}" || status=$?
  wait "$compressor"
  rm -f "$fifo"
  exit "$status"
fi
exec "$real" "${args[@]}"
