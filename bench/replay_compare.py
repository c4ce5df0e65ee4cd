#!/usr/bin/env python3
"""Compares kiro's frame times with glretrace's replay of the same frames, slot by slot.

replay_compare.py OUT_DIR THREADS...  reads, for each thread setting T and run R, OUT_DIR/kiro-T-R.json
(kiro --bench-json) and OUT_DIR/replay-T-R.txt (glretrace --pframe-times), and once
OUT_DIR/traced.json (the traced run's frame numbers) and OUT_DIR/queries.txt (the glGet* calls
of the trace, from apitrace dump). The k-th presented picture of a run ends the trace's frame k.
Each slot's figure is the smallest over the runs (the machine's other work only ever slows a run
down); "spread" is the largest kiro median over the smallest. "paired" is the median over the runs of
each run's own ratio: a kiro run and its replay run one after the other, so a machine that is
slower for minutes at a time slows both sides of a pair alike.
"""
import glob
import json
import math
import os
import re
import sys
from collections import Counter


def percentile(values, p):
    if not values:
        return 0.0
    ordered = sorted(values)
    rank = max(1, math.ceil(p / 100.0 * len(ordered)))
    return ordered[rank - 1]


def replay_frame_ms(path):
    """Frame k's time: from the end of frame k-1 to the end of frame k (rendering_finished)."""
    stamps = []
    with open(path) as f:
        for line in f:
            if line.startswith("rendering_finished"):
                stamps.append(int(line.split()[1]))
    times = [None] + [(b - a) / 1e6 for a, b in zip(stamps, stamps[1:])]
    return times


def query_census(path):
    """Per frame: Counter of the glGet*/glIs* calls (frame ends at each glXSwapBuffers)."""
    frames = [Counter()]
    name = re.compile(r"^(\w+)\(")
    with open(path) as f:
        for line in f:
            m = name.match(line.strip())
            if not m:
                continue
            fn = m.group(1)
            if fn.startswith("glXSwapBuffers"):
                frames.append(Counter())
            else:
                frames[-1][fn] += 1
    return frames


def main():
    out = sys.argv[1]
    settings = sys.argv[2:] or ["2", "default"]
    traced = json.load(open(os.path.join(out, "traced.json")))
    census = query_census(os.path.join(out, "queries.txt")) if os.path.exists(os.path.join(out, "queries.txt")) else []

    for threads in settings:
        runs = sorted(glob.glob(os.path.join(out, "kiro-%s-*.json" % threads)))
        if not runs:
            continue
        kiros = [json.load(open(path)) for path in runs]
        replays = [replay_frame_ms(path.replace("kiro-", "replay-").replace(".json", ".txt")) for path in runs]
        label = "LP_NUM_THREADS=2" if threads == "2" else "default thread count"
        print("\nkiro / glretrace replay, %s, %d fps fixed step, best of %d runs" % (label, kiros[0]["fps"], len(runs)))
        print("%-15s %-20s %6s %9s %9s %9s %9s %7s %7s %7s %7s" % (
            "slot ms", "layers", "frames", "kiro med", "replay", "kiro p99", "replay", "ratio", "paired", "p99/med",
            "spread"))
        worst = 0.0
        worst_paired = 0.0
        for index, tslot in enumerate(traced["slots"]):
            first, last = tslot["trace_frames"]
            kmeds, kp99s, rmeds, rp99s = [], [], [], []
            for kiro, replay in zip(kiros, replays):
                slot = kiro["slots"][index]
                kmeds.append(percentile(slot["frame_ms"], 50))
                kp99s.append(percentile(slot["frame_ms"], 99))
                # The first slot's first frame in the trace also carries the warm-up's draws;
                # medians are robust to it.
                rep = [replay[k] for k in range(first, last + 1) if 0 < k < len(replay) and replay[k] is not None]
                rmeds.append(percentile(rep, 50))
                rp99s.append(percentile(rep, 99))
            kmed, rmed = min(kmeds), min(rmeds)
            ratio = kmed / rmed if rmed > 0 else float("nan")
            pairs = sorted(k / r for k, r in zip(kmeds, rmeds) if r > 0)
            paired = percentile(pairs, 50) if pairs else float("nan")
            if tslot["frames"] >= 10:
                worst = max(worst, ratio)
                worst_paired = max(worst_paired, paired)
            best = kmeds.index(kmed)
            print("%-15s %-20s %6d %7.2fms %7.2fms %7.2fms %7.2fms %7.3f %7.3f %7.2f %7.2f" % (
                "%d-%d" % (tslot["start_ms"], tslot["end_ms"]), tslot["layers"], tslot["frames"], kmed, rmed,
                kp99s[best], min(rp99s), ratio, paired, kp99s[best] / kmed if kmed > 0 else 0.0,
                max(kmeds) / kmed if kmed > 0 else 0.0))
        # The whole timeline: the sum of every frame of a run, kiro's against its replay's.
        totals = []
        if traced["slots"]:
            begin = traced["slots"][0]["trace_frames"][0] + 1
            end = traced["slots"][-1]["trace_frames"][1]
            for kiro, replay in zip(kiros, replays):
                k = sum(sum(slot["frame_ms"]) for slot in kiro["slots"])
                r = sum(x for x in replay[begin:end + 1] if x)
                totals.append((k, r))
        if totals:
            print("whole timeline: kiro %.1f s against the replay's %.1f s, ratio %.3f (runs: %s)" % (
                min(t[0] for t in totals) / 1000, min(t[1] for t in totals) / 1000,
                min(t[0] for t in totals) / min(t[1] for t in totals),
                ", ".join("%.3f" % (k / r) for k, r in totals if r > 0)))
        loads = [k["load"]["first_picture_to_first_frame_ms"] for k in kiros]
        print("worst ratio over slots of 10 frames or more: %.3f (paired: %.3f); loading phase %.1f ms (best; worst %.1f); "
              "peak memory %.1f MB; main loop %.1f s for %d frames" % (
                  worst, worst_paired, min(loads), max(loads), max(k["peak_rss_mb"] for k in kiros),
                  min(k["run_s"] for k in kiros), kiros[0]["frames"]))

    if census:
        print("\nGL state queries (glGet*, glIs*) per frame in the trace, by slot: the usual count (median) and the")
        print("frame with the most (the first slot's first frame also carries the warm-up of the loading phase):")
        for tslot in traced["slots"]:
            first, last = tslot["trace_frames"]
            frames = [census[k] for k in range(first, min(last, len(census) - 1) + 1)]
            if not frames:
                continue
            counts = [sum(c.values()) for c in frames]
            worst = max(frames, key=lambda c: sum(c.values()))
            usual = frames[counts.index(sorted(counts)[len(counts) // 2])]
            listing = ", ".join("%s x%d" % (fn, n) for fn, n in sorted(usual.items())) or "none"
            print("  %-15s %-20s usual %3d (%s); most %d" % ("%d-%d" % (tslot["start_ms"], tslot["end_ms"]),
                                                            tslot["layers"], sum(usual.values()), listing,
                                                            sum(worst.values())))
        loading = Counter()
        for k in range(0, traced["slots"][0]["trace_frames"][0] if traced["slots"] else 0):
            loading.update(census[k])
        print("  loading-screen frames together: %d" % sum(loading.values()))

if __name__ == "__main__":
    main()
