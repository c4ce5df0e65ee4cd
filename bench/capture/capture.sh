#!/usr/bin/env bash
# The capture against its limit: the frames alone, the encoder alone on the same frames and the
# capture, side by side, in turn.
#
#   bench/capture/capture.sh [--build DIR] [--rounds N] [--sizes "1024x768 1920x1080"]
#                            [--cores "all 2"] [--spans "80000:10000 whole"] [--before KIRO]
#                            [--quality] [--lp-threads N]
#
# For every span (START:MS of the timeline, or "whole"), size and core count ("all", or N: kiro,
# ffmpeg and a private X server pinned to N cores with taskset) it first records the raw frames
# of one capture (ffmpeg_stand_in.sh keeps them zstd-compressed, with the encoding command's
# arguments). Each round then runs, in an order that turns every round:
#   frames   kiro --bench on the span (the same frames, read back by nobody, encoded by nobody)
#   encoder  the capture's own ffmpeg command, fed the recorded frames (decompressed by a zstd
#            outside the pinned cores, so that the encoder is charged for its own work only)
#   capture  kiro --capture on the span
#   before   with --before: an earlier kiro's capture (another build's binary)
# and the table gives the medians of the wall times and the capture over its limit, the
# median of the rounds' capture / max(frames, encoder): what a perfectly overlapped capture
# would take. Where the rest goes comes from the capture's last line: the program thread's time
# in reading frames back, its time waiting for the encoder to take a frame (a full ring of
# read-back buffers), and the writer thread's time waiting on a full pipe (the encoder busy).
#
# --quality adds, per span and size, a lossless capture of the same frames (x264 -qp 0) and
# the SSIM of the capture against it, and the file size against one made with the earlier
# settings (-preset medium -crf 18). --lp-threads sets LP_NUM_THREADS (llvmpipe's rasteriser
# threads) for kiro. Needs a GLX display (a private Xvfb per core count is started), ffmpeg,
# zstd and taskset; the whole timeline at 1920x1080 keeps about 13 GB of compressed frames in
# the scratch directory ($TMPDIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=build
rounds=6
sizes="1024x768 1920x1080"
cores="all 2"
spans="80000:5000"
before=
quality=0
lp_threads=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --spans) spans=$2; shift 2 ;;
    --before) before=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --quality) quality=1; shift ;;
    --lp-threads) lp_threads=$2; shift 2 ;;
    *) sed -n '4,7p' "$0" >&2; exit 2 ;;
  esac
done
build=$(cd "$here" && cd "$build" && pwd)
kiro=$build/kiro
[ -x "$kiro" ] || { echo "capture bench: build kiro first" >&2; exit 1; }
real_ffmpeg=$(command -v ffmpeg) || { echo "capture bench: needs ffmpeg" >&2; exit 1; }
for program in zstd taskset Xvfb bc; do
  command -v $program >/dev/null || { echo "capture bench: needs $program" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kiro-capture-bench.XXXXXX")
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/bin" "$scratch/run"
ln -s "$here/bench/capture/ffmpeg_stand_in.sh" "$scratch/bin/ffmpeg"
ln -s "$build/data" "$scratch/run/data"
export KIRO_REAL_FFMPEG=$real_ffmpeg
[ -n "$lp_threads" ] && export LP_NUM_THREADS=$lp_threads

# The cores of a pinned run: the last N of the machine's.
pin_cores() {
  local n=$1 total
  total=$(nproc --all)
  echo "$((total - n))-$((total - 1))"
}

# A private X server on the given cores ("all": unpinned); sets display.
start_server() {
  local where=$1 fdfile pin=()
  fdfile=$(mktemp "$scratch/display.XXXXXX")
  [ "$where" != all ] && pin=(taskset -c "$(pin_cores "$where")")
  "${pin[@]}" Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension GLX -nolisten tcp -noreset 3>"$fdfile" \
    </dev/null >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 1 600); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || { echo "capture bench: Xvfb did not start" >&2; exit 1; }
  display=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
}

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { echo "scale=4; $1 / $2" | bc; }

# kiro's arguments for a span.
span_args() {
  local span=$1
  [ "$span" = whole ] && return 0
  echo "--start ${span%%:*} --duration ${span##*:}"
}

# The times of the capture's last line: read-back, waiting for the encoder, pipe full.
capture_parts() {
  sed -n 's/.*in \([0-9.]*\) s: read-back \([0-9.]*\) s, waiting for the encoder \([0-9.]*\) s, pipe full \([0-9.]*\) s.*/\2 \3 \4/p' "$1" | tail -n1
}

# One timed run; its wall time in seconds on stdout, its stderr in $scratch/last.err.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>"$scratch/last.err" || { echo "capture bench: failed: $*" >&2; tail -n3 "$scratch/last.err" >&2; exit 1; }
  end=$(now)
  echo "$end - $start" | bc
}

ssim() {
  "$real_ffmpeg" -hide_banner -nostdin -i "$1" -i "$2" -lavfi "[0:v][1:v]ssim" -f null - 2>&1 |
    sed -n 's/.*SSIM .* All:\([0-9.]*\).*/\1/p' | tail -n1
}

table=$scratch/table.txt
printf '%-12s %-10s %-6s %8s %8s %8s %8s %7s %9s %9s %9s %8s\n' span size cores frames encoder capture \
  limit ratio "read-back" waiting "pipe-full" before >"$table"
quality_table=$scratch/quality.txt
printf '%-12s %-10s %10s %12s %12s %9s\n' span size SSIM "bytes" "earlier" "size" >"$quality_table"

for where in $cores; do
  start_server "$where"
  pin=()
  [ "$where" != all ] && pin=(taskset -c "$(pin_cores "$where")")
  for span in $spans; do
    for size in $sizes; do
      read -r -a extra <<<"$(span_args "$span")"
      common=(--size "$size" "${extra[@]}")
      frames_file=$scratch/frames-$size-${span/:/-}.zst
      label="$span $size $where"
      echo "capture bench: $label: recording the frames" >&2
      (cd "$scratch/run" && DISPLAY=$display KIRO_RECORD_FRAMES=$frames_file PATH=$scratch/bin:$PATH \
        "$kiro" --capture "$scratch/run/recorded.mp4" "${common[@]}" >/dev/null 2>"$scratch/record.err") ||
        { cat "$scratch/record.err" >&2; exit 1; }
      mapfile -d '' encoder_args <"$frames_file.args"

      : >"$scratch/rows"
      kinds=(frames encoder capture)
      [ -n "$before" ] && kinds+=(before)
      for round in $(seq 1 "$rounds"); do
        # The order turns every round, so that no kind always runs after the same one.
        n=${#kinds[@]}
        order=()
        for i in $(seq 0 $((n - 1))); do order+=("${kinds[$(((i + round) % n))]}"); done
        declare -A t=()
        parts="nan nan nan"
        for kind in "${order[@]}"; do
          case $kind in
            frames) t[$kind]=$(cd "$scratch/run" && DISPLAY=$display timed "${pin[@]}" "$kiro" --bench "${common[@]}") ;;
            encoder)
              t[$kind]=$(cd "$scratch/run" && timed bash -c 'zstd -dc "$1" | "${@:2}" 3>"$0"' \
                "$scratch/run/encoded.mp4" "$frames_file" "${pin[@]}" "$real_ffmpeg" "${encoder_args[@]}") ;;
            capture)
              t[$kind]=$(cd "$scratch/run" && DISPLAY=$display timed "${pin[@]}" "$kiro" --capture "$scratch/run/v.mp4" "${common[@]}")
              parts=$(capture_parts "$scratch/last.err")
              parts=${parts:-nan nan nan} ;;
            before)
              t[$kind]=$(cd "$scratch/run" && DISPLAY=$display timed "${pin[@]}" "$before" --capture "$scratch/run/b.mp4" "${common[@]}") ;;
          esac
        done
        limit=$(echo "if (${t[frames]} > ${t[encoder]}) ${t[frames]} else ${t[encoder]}" | bc)
        echo "${t[frames]} ${t[encoder]} ${t[capture]} $limit $(ratio "${t[capture]}" "$limit") $parts ${t[before]:-nan}" >>"$scratch/rows"
        echo "capture bench: $label round $round: frames ${t[frames]} encoder ${t[encoder]} capture ${t[capture]} before ${t[before]:-none} (read-back, waiting, pipe full: $parts)" >&2
        unset t
      done
      column() { awk -v c="$1" '{ print $c }' "$scratch/rows" | median; }
      before_ratio=nan
      if [ -n "$before" ]; then
        before_ratio=$(awk '{ print $3 / $9 }' "$scratch/rows" | median)
      fi
      printf '%-12s %-10s %-6s %8.2f %8.2f %8.2f %8.2f %7.3f %9.2f %9.2f %9.2f %8s\n' "$span" "$size" "$where" \
        "$(column 1)" "$(column 2)" "$(column 3)" "$(column 4)" "$(column 5)" "$(column 6)" "$(column 7)" \
        "$(column 8)" "$before_ratio" >>"$table"

      if [ $quality = 1 ] && [ "$where" = "$(echo "$cores" | awk '{ print $1 }')" ]; then
        echo "capture bench: $label: lossless and earlier-settings captures" >&2
        (cd "$scratch/run" && DISPLAY=$display KIRO_X264="-qp 0 -preset ultrafast" PATH=$scratch/bin:$PATH \
          "$kiro" --capture "$scratch/run/lossless.mkv.mp4" "${common[@]}" >/dev/null 2>&1)
        (cd "$scratch/run" && DISPLAY=$display KIRO_X264="-preset medium -crf 18" PATH=$scratch/bin:$PATH \
          "$kiro" --capture "$scratch/run/earlier.mp4" "${common[@]}" >/dev/null 2>&1)
        value=$(ssim "$scratch/run/v.mp4" "$scratch/run/lossless.mkv.mp4")
        bytes=$(stat -c %s "$scratch/run/v.mp4")
        earlier=$(stat -c %s "$scratch/run/earlier.mp4")
        printf '%-12s %-10s %10s %12s %12s %9s\n' "$span" "$size" "$value" "$bytes" "$earlier" \
          "$(ratio "$bytes" "$earlier")" >>"$quality_table"
        rm -f "$scratch/run/lossless.mkv.mp4" "$scratch/run/earlier.mp4"
      fi
      rm -f "$frames_file"
    done
  done
done

echo "kiro capture bench: $rounds rounds in turn, $(nproc --all) cores, wall seconds (medians)${lp_threads:+, LP_NUM_THREADS=$lp_threads}"
cat "$table"
echo "limit: max(frames, encoder); ratio: the median of the rounds' capture / limit; read-back and waiting:"
echo "  the program thread's; pipe full: the writer thread's wait for the encoder; before: the median of"
echo "  the rounds' capture / earlier capture (--before)"
if [ $quality = 1 ]; then
  echo
  echo "quality: SSIM of the capture against a lossless capture of the same frames; size against the"
  echo "  earlier settings (-preset medium -crf 18)"
  cat "$quality_table"
fi
