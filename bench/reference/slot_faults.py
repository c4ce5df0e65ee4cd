#!/usr/bin/env python3
"""Page faults per frame of one timeline slot of a `kiro --bench` run.

    slot_faults.py PERF_DATA BENCH_JSON SLOT_START_MS [SETTLE_FRAMES]

PERF_DATA is a `perf record -e page-faults -c 1 -k monotonic` of the run (every fault a sample,
stamped on the monotonic clock), BENCH_JSON its --bench-json file, whose slots carry their span
on the same clock (wall_s), and its frame times in order. Prints one line:
    faults F frames N faults_per_frame X settled_faults_per_frame Y
where Y counts only the frames after the first SETTLE_FRAMES (default 60): those first frames
are where the heap still grows to what the slot needs (first touches of new pages), which
varies from run to run with what loading and the warm-up left in the heap.
"""
import json
import subprocess
import sys


def main():
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__)
    data, bench, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
    settle = int(sys.argv[4]) if len(sys.argv) == 5 else 60
    with open(bench) as f:
        slots = json.load(f)["slots"]
    slot = next((s for s in slots if s["start_ms"] == start and s["frames"] > 0), None)
    if slot is None:
        raise SystemExit(f"slot_faults: no frames in the slot at {start} ms")
    out = subprocess.run(["perf", "script", "-i", data, "-F", "time"], capture_output=True, text=True,
                         check=True).stdout
    times = []
    for line in out.split():
        try:
            times.append(float(line.rstrip(":")))
        except ValueError:
            continue
    frames = slot["frames"]
    if "wall_s" in slot:
        begin, end = slot["wall_s"]
    else:
        # An older bench file gives no spans. When the slot is the run's first, it begins where
        # the main loop did: its length (run_s) before the last fault of the process (the
        # teardown after the loop is short against the slot), and lasts its frames.
        first = next(s for s in slots if s["frames"] > 0)
        if first is not slot or not times:
            raise SystemExit(f"slot_faults: no span for the slot at {start} ms in {bench}")
        with open(bench) as f:
            run_s = json.load(f)["run_s"]
        begin = max(times) - run_s
        end = begin + sum(slot["frame_ms"]) / 1000.0
    settle = min(settle, frames - 1)
    # The end of the settle-th frame: the slot's frames follow each other from its start.
    settled_from = begin + sum(slot["frame_ms"][:settle]) / 1000.0
    faults = 0
    settled = 0
    for t in times:
        if begin <= t <= end:
            faults += 1
            if t > settled_from:
                settled += 1
    print(f"faults {faults} frames {frames} faults_per_frame {faults / frames:.2f} "
          f"settled_faults_per_frame {settled / (frames - settle):.2f}")


if __name__ == "__main__":
    main()
