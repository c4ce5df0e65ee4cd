#!/usr/bin/env python3
"""Page faults per frame of one timeline slot of a `kiro --bench` run.

    slot_faults.py PERF_DATA BENCH_JSON SLOT_START_MS

PERF_DATA is a `perf record -e page-faults -c 1 -k monotonic` of the run (every fault a sample,
stamped on the monotonic clock), BENCH_JSON its --bench-json file, whose slots carry their span
on the same clock (wall_s). Prints one line:
    faults F frames N faults_per_frame X
"""
import json
import subprocess
import sys


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    data, bench, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(bench) as f:
        slots = json.load(f)["slots"]
    slot = next((s for s in slots if s["start_ms"] == start and s["frames"] > 0), None)
    if slot is None:
        raise SystemExit(f"slot_faults: no frames in the slot at {start} ms")
    begin, end = slot["wall_s"]
    out = subprocess.run(["perf", "script", "-i", data, "-F", "time"], capture_output=True, text=True,
                         check=True).stdout
    faults = 0
    for line in out.split():
        try:
            t = float(line.rstrip(":"))
        except ValueError:
            continue
        if begin <= t <= end:
            faults += 1
    frames = slot["frames"]
    print(f"faults {faults} frames {frames} faults_per_frame {faults / frames:.2f}")


if __name__ == "__main__":
    main()
