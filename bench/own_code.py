#!/usr/bin/env python3
"""kiro's own-code share of one `kiro --bench` run recorded by `perf record` (bench/own_code.sh).

    own_code.py PERF_DATA BENCH_JSON KIRO_EXECUTABLE EVENT PERIOD [PLAIN_JSON]

A sample counts as own when its instruction address lies in the kiro executable; anything else
(libGL and llvmpipe, the shaders llvmpipe compiles at run time, which perf shows as "[JIT]",
libc, libstdc++, libm, X11) is not. Two shares are printed: of the program thread's samples
(tid = pid: everything kiro's own code runs on) and of the whole process's (the rasteriser
threads too).

The whole run's figures come from `perf report --sort pid,dso` (perf's "pid" key is the thread). The slots' come from the samples'
times: the run is recorded with `-k monotonic`, the clock the bench's JSON gives each slot's span
on ("wall_s"), so each sample falls into the slot whose frames were being drawn at the time.
With EVENT cpu-clock, PERIOD is nanoseconds of CPU time per sample and the program thread's own
CPU time per frame is printed as well. PLAIN_JSON, a run of the same bench without perf, gives
the cost of recording: main-loop time and median frame time with perf over without.
"""
import bisect
import json
import os
import re
import subprocess
import sys


def perf(args):
    return subprocess.run(["perf"] + args, check=True, capture_output=True, text=True).stdout


def report_by_thread_and_dso(data):
    """perf report --sort pid,dso (perf's "pid" is the thread): {(tid, dso): samples}."""
    out = perf(["report", "-i", data, "--stdio", "-n", "--sort", "pid,dso", "-t", "|"])
    counts = {}
    for line in out.splitlines():
        fields = [f.strip() for f in line.split("|")]
        if line.startswith("#") or len(fields) != 4 or not fields[0].endswith("%"):
            continue
        tid = int(fields[2].split(":", 1)[0])
        counts[(tid, fields[3])] = counts.get((tid, fields[3]), 0) + int(fields[1])
    return counts


def samples(data):
    """(time, pid, tid, dso path) of every sample."""
    out = perf(["script", "-i", data, "-F", "pid,tid,time,ip,dso"])
    result = []
    for line in out.splitlines():
        m = re.match(r"^\s*(\d+)/(\d+)\s+([\d.]+):\s+[0-9a-f]+\s+\((.*)\)\s*$", line)
        if m:
            result.append((float(m.group(3)), int(m.group(1)), int(m.group(2)), m.group(4)))
    return result


def percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if values else 0.0


def main():
    data, bench_json, kiro, event, period = sys.argv[1:6]
    plain_json = sys.argv[6] if len(sys.argv) > 6 else None
    period = int(period)
    kiro = os.path.realpath(kiro)
    name = os.path.basename(kiro)
    bench = json.load(open(bench_json))

    all_samples = samples(data)
    is_kiro = {dso: os.path.realpath(dso) == kiro for dso in {dso for _, _, _, dso in all_samples}}
    pids = {pid for _, pid, _, dso in all_samples if is_kiro[dso]}
    if len(pids) != 1:
        sys.exit("own_code: expected one kiro process in %s, found %d" % (data, len(pids)))
    pid = pids.pop()

    # The whole run, from perf report: the program thread and the process.
    tids = {tid for _, spid, tid, _ in all_samples if spid == pid}
    by_dso = {"thread": {}, "process": {}}
    for (tid, dso), n in report_by_thread_and_dso(data).items():
        if tid in tids:
            by_dso["process"][dso] = by_dso["process"].get(dso, 0) + n
        if tid == pid:
            by_dso["thread"][dso] = by_dso["thread"].get(dso, 0) + n
    whole = {}
    for label, counts in by_dso.items():
        rows = sorted(((n, dso) for dso, n in counts.items()), reverse=True)
        whole[label] = (counts.get(name, 0), sum(counts.values()), rows)

    # The same samples by time, per slot of the timeline.
    times, threads, owns = [], [], []
    for time, spid, tid, dso in sorted(all_samples):
        if spid != pid:
            continue
        times.append(time)
        threads.append(tid == pid)
        owns.append(is_kiro[dso])

    def count(begin, end):
        lo, hi = bisect.bisect_left(times, begin), bisect.bisect_left(times, end)
        thread = [owns[i] for i in range(lo, hi) if threads[i]]
        process = owns[lo:hi]
        return sum(thread), len(thread), sum(process), len(process)

    slots = [s for s in bench["slots"] if s["frames"] > 0]
    rows = []
    if slots:
        rows.append(("before the loop", "(loading, warm-up)", 0, 0.0, count(0.0, slots[0]["wall_s"][0])))
    for s in slots:
        rows.append(("%d-%d" % (s["start_ms"], s["end_ms"]), s["layers"], s["frames"], sum(s["frame_ms"]) / 1000.0,
                     count(*s["wall_s"])))
    if slots:
        rows.append(("after the loop", "", 0, 0.0, count(slots[-1]["wall_s"][1], float("inf"))))

    cpu = event.startswith("cpu-clock")
    print("%-15s %-22s %6s %9s %7s %9s %7s%s" % ("slot ms", "layers", "frames", "thread", "own %", "process", "own %",
                                                 "  own CPU/frame  of wall" if cpu else ""))
    def own_cpu(own_samples, frames, wall):
        # The program thread's own CPU time, per frame and as a share of the frames' wall time.
        if not cpu or not frames:
            return ""
        seconds = own_samples * period / 1e9
        return "  %10.3fms %7.2f%%" % (seconds * 1000.0 / frames, percent(seconds, wall))

    loop = [0, 0, 0, 0]
    loop_wall = 0.0
    for label, layers, frames, wall, (town, tall, pown, pall) in rows:
        if frames:
            loop = [a + b for a, b in zip(loop, (town, tall, pown, pall))]
            loop_wall += wall
        print("%-15s %-22s %6s %9d %6.2f%% %9d %6.2f%%%s" % (label, layers, frames or "", tall, percent(town, tall), pall,
                                                             percent(pown, pall), own_cpu(town, frames, wall)))
    print("%-15s %-22s %6d %9d %6.2f%% %9d %6.2f%%%s" % ("main loop", "", bench["frames"], loop[1], percent(loop[0], loop[1]),
                                                        loop[3], percent(loop[2], loop[3]),
                                                        own_cpu(loop[0], bench["frames"], loop_wall)))
    print("thread: samples of the program thread; process: of all of kiro's threads (llvmpipe's rasteriser threads too);\n"
          "own %: the share of them in the kiro executable.")

    town, tall, trows = whole["thread"]
    pown, pall, _ = whole["process"]
    print("\nwhole run (perf report --sort pid,dso): %s executable %.2f%% of the program thread's %d samples, %.2f%% of the "
          "process's %d" % (name, percent(town, tall), tall, percent(pown, pall), pall))
    print("program thread by object: " + ", ".join("%s %.1f%%" % (dso, percent(n, tall)) for n, dso in trows[:6]))
    if sum(threads) != tall or len(times) != pall:
        print("note: perf report counted %d samples of the program thread and %d of the process, perf script %d and %d" % (
            tall, pall, sum(threads), len(times)))

    summary = "own %.2f%% of the program thread, %.2f%% of the process; main loop own %.2f%% / %.2f%%" % (
        percent(town, tall), percent(pown, pall), percent(loop[0], loop[1]), percent(loop[2], loop[3]))
    if plain_json:
        plain = json.load(open(plain_json))
        med = median([x for s in bench["slots"] for x in s["frame_ms"]])
        plain_med = median([x for s in plain["slots"] for x in s["frame_ms"]])
        print("recording's cost: main loop %.1f s under perf against %.1f s without (%.3f), median frame %.2f ms against "
              "%.2f ms (%.3f)" % (bench["run_s"], plain["run_s"], bench["run_s"] / plain["run_s"] if plain["run_s"] else 0.0,
                                  med, plain_med, med / plain_med if plain_med else 0.0))
        summary += "; under perf / without: main loop %.3f, median frame %.3f" % (
            bench["run_s"] / plain["run_s"] if plain["run_s"] else 0.0, med / plain_med if plain_med else 0.0)
    print("summary: " + summary)


if __name__ == "__main__":
    main()
