#!/usr/bin/env bash
# kiro against its reference frames, slot by slot, in turn, and against an earlier revision.
#
#   bench/reference/reference.sh [--build DIR] [--rounds N] [--before REV|none] [--shaders DIR]
#
# Each round runs, for the tube slot (83500-90000 ms, the whole slot), the pig slot (90000 ms on,
# 3 s) and the opening (0 ms on, 3 s): `kiro --bench` on that stretch, then build/bench/
# kiro_reference on the same stretch, and for the tube slot the "before" kiro too; the order
# flips every round. The table gives the medians over the rounds of each slot's median frame,
# kiro over its reference and new over before (each ratio the median of the rounds' ratios),
# and the page faults per frame in the tube slot (perf record of every fault, counted in the
# slot's span; the reference counts its own with getrusage), over the whole slot and over its
# frames after the first 60, where the heap has grown to what the slot needs. The first round also saves a
# frame of each slot from kiro (--screenshot-at) and from the reference and compares them
# (compare_frames.py: at most 0.2 % of the pixels more than 8/255 apart).
#
# With a before kiro, each round then also runs the whole timeline at 10 fps with both kiros in
# turn, and a second table gives every slot's median, new over before, as the demo reaches it
# (the tube slots with the tubes grown on from the slots before them). The before kiro plays the
# timeline twice: with its own data, and with its own shader files but this build's music,
# pictures and scenes ("before+content"), so that both kiros grow and reset their tubes on the
# same music and that ratio is the one of the frame code and shaders alone.
#
# --before: a git revision built in a temporary worktree (default: the commit before the heap
# policy first appeared in src/app/main.cpp); "none" leaves it out. --shaders: the directory the
# reference reads its programs from (default: the build's data directory). Needs a display with
# GLX (started with Xvfb when there is none) and linux-perf for the fault counts.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=build
rounds=3
before=default
shaders=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --shaders) shaders=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--rounds N] [--before REV|none] [--shaders DIR]" >&2; exit 2 ;;
  esac
done
build=$(cd "$here" && cd "$build" && pwd)
kiro=$build/kiro
reference=$build/bench/kiro_reference
[ -x "$kiro" ] && [ -x "$reference" ] || { echo "reference: build kiro and kiro_reference first (-DKIRO_BENCH=ON)" >&2; exit 1; }
shaders=${shaders:-$build/data}
shaders=$(cd "$shaders" && pwd)

# shellcheck source=../../scripts/xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb
scratch=$(mktemp -d)
worktree=
cleanup() {
  if [ -n "$worktree" ]; then git -C "$here" worktree remove --force "$worktree" >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
  if [ -n "${KIRO_XVFB_PID:-}" ]; then kill "$KIRO_XVFB_PID" 2>/dev/null; wait "$KIRO_XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

before_kiro=
if [ "$before" != none ]; then
  if [ "$before" = default ]; then
    first=$(git -C "$here" log --reverse --format=%H -S'M_TRIM_THRESHOLD' -- src | sed -n 1p)
    [ -n "$first" ] || { echo "reference: no heap policy in the history; give --before" >&2; exit 1; }
    before=$first^
  fi
  rev=$(git -C "$here" rev-parse --short "$before")
  worktree=$scratch/before-$rev
  echo "reference: building the before kiro ($before = $rev) in $worktree" >&2
  git -C "$here" worktree add --detach "$worktree" "$rev" >/dev/null 2>&1
  cmake -S "$worktree" -B "$worktree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$worktree/build" -j "$(nproc)" >/dev/null
  before_kiro=$worktree/build/kiro
  before_label="before ($rev)"
fi

# Each program runs in a directory of its own (screenshot_0.tga) whose data/ is its build's.
rundir() {
  local dir=$scratch/run-$1
  rm -rf "$dir"; mkdir -p "$dir"
  ln -s "$2" "$dir/data"
  echo "$dir"
}

slots="tubes pig opening"
declare -A start=([tubes]=83500 [pig]=90000 [opening]=0)
declare -A duration=([tubes]=6500 [pig]=3000 [opening]=3000)
declare -A row=([tubes]=83500-90000 [pig]=90000-100000 [opening]=0-10500)
declare -A shot=([tubes]=86000 [pig]=91500 [opening]=1500)
results=$scratch/results.txt
: >"$results"

# kiro's median frame of the slot, from its bench table ("83500-90000  blurlines  390  57.56ms ...").
kiro_median() {
  awk -v r="$1" '$1 == r { sub("ms", "", $4); print $4; exit }'
}

# Whether this kiro can bench part of the timeline; older ones bench to its end.
bench_has_duration() {
  local help
  help=$("$1" --help 2>&1 || true)
  [[ $help == *"benches only"* ]]
}

run_kiro() {  # which binary data slot round [extra args]
  local which=$1 binary=$2 data=$3 slot=$4 round=$5; shift 5
  local dir args=(--windowed --bench --start "${start[$slot]}")
  dir=$(rundir "$which-$slot" "$data")
  if bench_has_duration "$binary"; then args+=(--duration "${duration[$slot]}"); fi
  (cd "$dir" && "$binary" "${args[@]}" "$@" >out.txt 2>&1) || { echo "reference: $which failed in $slot" >&2; cat "$dir/out.txt" >&2; exit 1; }
  echo "$round $slot $which $(kiro_median "${row[$slot]}" <"$dir/out.txt")" >>"$results"
}

run_reference() {  # slot round [extra args]
  local slot=$1 round=$2; shift 2
  local dir line
  dir=$(rundir "reference-$slot" "$build/data")
  line=$(cd "$dir" && "$reference" --slot "$slot" --start "${start[$slot]}" --duration "${duration[$slot]}" \
           --shaders "$shaders" "$@")
  echo "$round $slot reference $(echo "$line" | awk '{print $6}')" >>"$results"
  echo "$round $slot reference_faults $(echo "$line" | awk '{print $10}')" >>"$results"
  echo "$round $slot reference_settled $(echo "$line" | awk '{print $12}')" >>"$results"
}

for round in $(seq 1 "$rounds"); do
  for slot in $slots; do
    shotargs=()
    [ "$round" = 1 ] && shotargs=(--screenshot-at "${shot[$slot]}")
    order="kiro reference"
    [ -n "$before_kiro" ] && [ "$slot" = tubes ] && order="kiro reference before"
    [ $((round % 2)) = 0 ] && order=$(echo "$order" | tr ' ' '\n' | tac | tr '\n' ' ')
    for which in $order; do
      case $which in
        kiro) run_kiro kiro "$kiro" "$build/data" "$slot" "$round" "${shotargs[@]}" ;;
        reference) run_reference "$slot" "$round" "${shotargs[@]}" ;;
        before) run_kiro before "$before_kiro" "$worktree/build/data" "$slot" "$round" ;;
      esac
    done
    if [ "$round" = 1 ]; then
      echo "picture $slot: $(python3 "$here/bench/reference/compare_frames.py" \
        "$scratch/run-kiro-$slot/screenshot_0.tga" "$scratch/run-reference-$slot/screenshot_0.tga" || true)" \
        >>"$scratch/pictures.txt"
    fi
    echo "reference: round $round, $slot done" >&2
  done
done

# The whole timeline, kiro against the before kiro, in turn: every slot as the demo reaches it
# (the tubes grown on from the slots before, as they are when the demo plays), at 10 frames a
# second so that a round takes well under a minute a program.
whole=$scratch/whole.txt
: >"$whole"
if [ -n "$before_kiro" ]; then
  mixed=$scratch/before-shaders-current-content
  mkdir -p "$mixed"
  for file in "$build"/data/*; do
    case $file in *.vp | *.fp | */dof) ;; *) ln -s "$file" "$mixed/" ;; esac
  done
  for file in "$worktree"/build/data/*; do
    case $file in *.vp | *.fp | */dof) ln -s "$file" "$mixed/" ;; esac
  done
  for round in $(seq 1 "$rounds"); do
    order="kiro before before+content"
    [ $((round % 2)) = 0 ] && order="before+content before kiro"
    for which in $order; do
      case $which in
        kiro) binary=$kiro data=$build/data ;;
        before) binary=$before_kiro data=$worktree/build/data ;;
        before+content) binary=$before_kiro data=$mixed ;;
      esac
      dir=$(rundir "whole-$which" "$data")
      (cd "$dir" && "$binary" --windowed --bench --fps 10 >out.txt 2>&1) ||
        { echo "reference: $which failed on the whole timeline" >&2; cat "$dir/out.txt" >&2; exit 1; }
      awk -v r="$round" -v w="$which" '$1 ~ /^[0-9]+-[0-9]+$/ { sub("ms", "", $4); print r, $1, $2, w, $4 }' \
        "$dir/out.txt" >>"$whole"
    done
    echo "reference: round $round, whole timeline done" >&2
  done
fi

# Page faults per frame in the tube slot, one recorded run each.
faults() {  # which binary data
  local dir
  dir=$(rundir "faults-$1" "$3")
  local args=(--windowed --bench --start 83500 --bench-json "$dir/bench.json")
  if bench_has_duration "$2"; then args+=(--duration 6500); fi
  (cd "$dir" && perf record -q -e page-faults -c 1 -k monotonic -o "$dir/perf.data" "$2" "${args[@]}" >/dev/null 2>&1)
  python3 "$here/bench/reference/slot_faults.py" "$dir/perf.data" "$dir/bench.json" 83500 | awk '{print $6 "/" $8}' ||
    echo "n/a/n/a"
}
fault_kiro=n/a/n/a
fault_before=n/a/n/a
if command -v perf >/dev/null && perf stat -e page-faults true >/dev/null 2>&1; then
  fault_kiro=$(faults kiro "$kiro" "$build/data")
  [ -n "$before_kiro" ] && fault_before=$(faults before "$before_kiro" "$worktree/build/data")
fi

echo
echo "kiro against its reference frames, $rounds rounds in turn, LP_NUM_THREADS=${LP_NUM_THREADS:-default}"
cat "$scratch/pictures.txt"
python3 - "$results" "$fault_kiro" "$fault_before" "${before_label:-}" <<'EOF'
import statistics, sys
path, fault_kiro, fault_before, before_label = sys.argv[1:5]
fault_kiro, settled_kiro = fault_kiro.split("/", 1)
fault_before, settled_before = fault_before.split("/", 1)
runs = {}
for line in open(path):
    rnd, slot, which, value = line.split()
    runs.setdefault((slot, which), {})[rnd] = float(value)
def med(slot, which):
    v = runs.get((slot, which), {})
    return statistics.median(v.values()) if v else None
def ratio(slot, a, b):
    x, y = runs.get((slot, a), {}), runs.get((slot, b), {})
    r = [x[k] / y[k] for k in x if k in y and y[k] > 0]
    return statistics.median(r) if r else None
fmt = lambda v, d=2: "-" if v is None else f"{v:.{d}f}"
print()
print(f"{'slot':<26} {'kiro ms':>8} {'ref ms':>8} {'kiro/ref':>9} {'before ms':>10} {'new/before':>11}")
names = {"tubes": "tubes 83500-90000", "pig": "pig+credits 90000-93000", "opening": "man1 0-3000"}
for slot in ("tubes", "pig", "opening"):
    print(f"{names[slot]:<26} {fmt(med(slot, 'kiro'))} {fmt(med(slot, 'reference')):>8} "
          f"{fmt(ratio(slot, 'kiro', 'reference'), 3):>9} {fmt(med(slot, 'before')):>10} "
          f"{fmt(ratio(slot, 'kiro', 'before'), 3):>11}")
print()
print("page faults per frame, tube slot (whole slot / after its first 60 frames):")
print(f"  kiro {fault_kiro} / {settled_kiro}   reference {fmt(med('tubes', 'reference_faults'))} / "
      f"{fmt(med('tubes', 'reference_settled'))}", end="")
if before_label:
    print(f"   {before_label} {fault_before} / {settled_before}", end="")
    def share(a, b):
        try:
            return f"{float(a) / float(b):.4f}"
        except (ValueError, ZeroDivisionError):
            return "-"
    print(f"   new/before {share(fault_kiro, fault_before)} / {share(settled_kiro, settled_before)}", end="")
print()
EOF
if [ -s "$whole" ]; then
  echo
  echo "the whole timeline at 10 fps, kiro against ${before_label}, $rounds rounds in turn (ratio: the median of the rounds' ratios)"
  python3 - "$whole" <<'EOF'
import statistics, sys
runs, layers, order = {}, {}, []
for line in open(sys.argv[1]):
    rnd, slot, names, which, value = line.split()
    if slot not in layers:
        order.append(slot)
    layers[slot] = names
    runs.setdefault((slot, which), {})[rnd] = float(value)
med = lambda v: f"{statistics.median(v.values()):.2f}" if v else "-"
def ratio(new, old):
    r = [new[k] / old[k] for k in new if k in old and old[k] > 0]
    return f"{statistics.median(r):.3f}" if r else "-"
print(f"{'slot':<16} {'layers':<20} {'kiro ms':>8} {'before ms':>10} {'new/before':>11} "
      f"{'before+content ms':>18} {'new/before+content':>19}")
for slot in order:
    new, old = runs.get((slot, "kiro"), {}), runs.get((slot, "before"), {})
    mixed = runs.get((slot, "before+content"), {})
    print(f"{slot:<16} {layers[slot]:<20} {med(new):>8} {med(old):>10} {ratio(new, old):>11} "
          f"{med(mixed):>18} {ratio(new, mixed):>19}")
EOF
fi
