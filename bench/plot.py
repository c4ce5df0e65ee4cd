#!/usr/bin/env python3
"""Draws the JSON of `kiro --bench --bench-json FILE` as one PNG.

plot.py BENCH_JSON OUT_PNG

Top: every frame's time over the demo time (log scale), each slot's median (solid) and 99th
percentile (dashed); above it, the timeline slots as bands named by their layers, with the two
figures written out. Bottom: the loading phase, one stacked bar per layer in the order they load,
split by kind (textures, shaders, scenes, tubes, the rest of the layer's load as "other"), then
the warm-up, the music file and the loading screen's pictures.

The JSON holds each slot's frame times in drawing order, not the demo time of each frame. On
the fixed step (mode "fixed-step") the demo time advances the same for every frame, so a slot's
frames are spread evenly over it; on the real clock it advances by the frame's own wall time, so
they are placed by their running sum, scaled to the slot. The image is always 1400 x 1000 pixels.
"""
import json
import math
import sys

KINDS = ("textures", "shaders", "scenes", "tubes")
COLOURS = {
    "textures": "#4e79a7",
    "shaders": "#f28e2b",
    "scenes": "#59a14f",
    "tubes": "#e15759",
    "other": "#bab0ac",
    "warm-up": "#b07aa1",
    "music": "#edc948",
    "pictures": "#76b7b2",
}
WIDTH_PX, HEIGHT_PX, DPI = 1400, 1000, 100


def fail(message):
    print(f"plot: {message}", file=sys.stderr)
    sys.exit(1)


def percentile(values, p):
    """Nearest rank, as kiro's report takes it."""
    if not values:
        return 0.0
    ordered = sorted(values)
    rank = max(1, math.ceil(p / 100.0 * len(ordered)))
    return ordered[rank - 1]


def frame_times(slot, fixed_step):
    """The demo time (s) of each of the slot's frames, and the frame times (ms)."""
    frames = [float(ms) for ms in slot.get("frame_ms", [])]
    start, end = float(slot["start_ms"]), float(slot["end_ms"])
    span = end - start
    if not frames:
        return [], []
    if fixed_step:
        steps = [1.0] * len(frames)
    else:
        steps = frames
    total = sum(steps) or 1.0
    times, running = [], 0.0
    for step in steps:
        running += step
        times.append((start + span * running / total) / 1000.0)
    return times, frames


def draw_frames(strip, ax, bench):
    slots = bench["slots"]
    fixed_step = bench.get("mode") == "fixed-step"
    lowest, highest = math.inf, 0.0
    for index, slot in enumerate(slots):
        times, frames = frame_times(slot, fixed_step)
        median = float(slot.get("median_ms", percentile(frames, 50)))
        p99 = float(slot.get("p99_ms", percentile(frames, 99)))
        start, end = slot["start_ms"] / 1000.0, slot["end_ms"] / 1000.0
        shade = "#e4e8ee" if index % 2 == 0 else "#f6f6f6"
        for axis in (strip, ax):
            axis.axvspan(start, end, color=shade, zorder=0, lw=0)
        strip.text((start + end) / 2, 0.97, slot.get("layers", "?").replace("+", "\n+"), rotation=90,
                   ha="center", va="top", fontsize=8, color="#222222", linespacing=1.0)
        strip.text((start + end) / 2, 0.03, f"{median:.1f} | {p99:.0f}", rotation=90, ha="center", va="bottom",
                   fontsize=7, color="#555555")
        if frames:
            ax.plot(times, frames, color="#3b5b92", lw=0.5, zorder=2)
            lowest = min(lowest, min(frames))
            highest = max(highest, max(frames))
        ax.hlines(median, start, end, color="black", lw=1.8, zorder=3)
        ax.hlines(p99, start, end, color="#c0392b", lw=1.4, linestyles="dashed", zorder=3)

    # Frame times span two to three decades (a light slot against a slot's first frame or a
    # stall), so the scale is logarithmic: every slot keeps its shape and the outliers stay in.
    lowest = lowest if lowest < math.inf and lowest > 0 else 0.1
    highest = highest if highest > lowest else lowest * 10
    ax.set_yscale("log")
    ax.set_ylim(lowest / 1.3, highest * 1.3)
    ticks = [t for t in (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000)
             if lowest / 1.3 <= t <= highest * 1.3]
    ax.set_yticks(ticks, [f"{t:g}" for t in ticks])
    ax.minorticks_off()
    first = slots[0]["start_ms"] / 1000.0
    last = slots[-1]["end_ms"] / 1000.0
    ax.set_xlim(first, last)
    ax.set_xlabel("demo time (s)")
    ax.set_ylabel("frame time (ms, log scale)")
    ax.grid(axis="y", color="white", lw=0.9, zorder=1)
    ax.plot([], [], color="#3b5b92", lw=0.8, label="frame")
    ax.plot([], [], color="black", lw=1.8, label="slot median")
    ax.plot([], [], color="#c0392b", lw=1.4, ls="dashed", label="slot p99")
    ax.legend(loc="lower right", bbox_to_anchor=(1.0, 1.0), ncol=3, fontsize=8, frameon=False)

    strip.set_ylim(0, 1)
    strip.set_yticks([])
    strip.tick_params(axis="x", bottom=False, labelbottom=False)
    strip.set_ylabel("layers\nmedian | p99 ms", fontsize=8)
    mode = f"fixed step, {bench.get('fps', '?')} fps" if fixed_step else "real-time clock"
    frames_all = sum(len(slot.get("frame_ms", [])) for slot in slots)
    strip.set_title(f"Frame time per timeline slot ({mode}, {bench.get('threads', '?')}; {frames_all} frames"
                    f" in {float(bench.get('run_s', 0)):.1f} s)", fontsize=11, loc="left")


def draw_load(ax, bench):
    load = bench.get("load", {})
    rows = []  # (name, {kind: ms})
    for layer in load.get("layers", []):
        parts = {kind: float(layer.get(f"{kind}_ms", 0.0)) for kind in KINDS}
        parts["other"] = max(0.0, float(layer.get("ms", 0.0)) - sum(parts.values()))
        rows.append((layer.get("name", "?"), parts))
    kinds_ms = load.get("kinds_ms", {})
    rows.append(("warm-up", {"warm-up": float(kinds_ms.get("warm-up", 0.0))}))
    rows.append(("music file", {"music": float(kinds_ms.get("music", load.get("music_open_ms", 0.0)))}))
    rows.append(("loading screen", {"pictures": float(load.get("loading_pictures_ms", 0.0))}))

    names = [name for name, _ in rows]
    positions = range(len(rows))
    order = list(KINDS) + ["other", "warm-up", "music", "pictures"]
    left = [0.0] * len(rows)
    for kind in order:
        widths = [parts.get(kind, 0.0) for _, parts in rows]
        if not any(widths):
            continue
        ax.barh(positions, widths, left=left, color=COLOURS[kind], label=kind, height=0.7, zorder=2)
        left = [a + b for a, b in zip(left, widths)]
    longest = max(left, default=0.0) or 1.0
    for y, total in zip(positions, left):
        ax.text(total + longest * 0.006, y, f"{total:.1f} ms" if total < 10 else f"{total:.0f} ms", va="center", fontsize=8)
    ax.set_yticks(list(positions), names, fontsize=8.5)
    ax.invert_yaxis()
    ax.set_xlim(0, longest * 1.08)
    ax.set_xlabel("wall time (ms)")
    ax.grid(axis="x", color="#dddddd", lw=0.8, zorder=0)
    # The rows of one kind each are named by it; the legend only tells the parts of a layer's load.
    handles = [handle for handle in ax.get_legend_handles_labels()[0] if handle.get_label() in KINDS + ("other",)]
    ax.legend(handles=handles, loc="lower right", bbox_to_anchor=(1.0, 1.0), fontsize=8, ncol=len(handles),
              frameon=False)
    status = "" if load.get("ok", True) else ", FAILED"
    ax.set_title(f"Loading phase by layer and kind: load {float(load.get('load_phase_ms', 0.0)):.0f} ms{status},"
                 f" first loading picture to first frame {float(load.get('first_picture_to_first_frame_ms', 0.0)):.0f} ms",
                 fontsize=11, loc="left")


def main(argv):
    if len(argv) != 3:
        print("usage: plot.py BENCH_JSON OUT_PNG", file=sys.stderr)
        return 2
    try:
        with open(argv[1]) as f:
            bench = json.load(f)
    except (OSError, ValueError) as error:
        fail(f"cannot read the bench JSON ({argv[1]}: {error})")
    if not isinstance(bench, dict) or not isinstance(bench.get("slots"), list) or not bench["slots"]:
        fail(f"no timeline slots in the bench JSON ({argv[1]})")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        fail(f"matplotlib is missing for {sys.executable} (Debian: apt-get install python3-matplotlib, then /usr/bin/python3)")

    layer_rows = len(bench.get("load", {}).get("layers", [])) + 3
    fig = plt.figure(figsize=(WIDTH_PX / DPI, HEIGHT_PX / DPI), dpi=DPI, layout="constrained")
    grid = fig.add_gridspec(3, 1, height_ratios=[0.75, 2.6, max(1.0, 0.16 * layer_rows)])
    strip = fig.add_subplot(grid[0])
    frames_ax = fig.add_subplot(grid[1], sharex=strip)
    load_ax = fig.add_subplot(grid[2])
    try:
        draw_frames(strip, frames_ax, bench)
        draw_load(load_ax, bench)
    except (KeyError, TypeError, ValueError) as error:
        fail(f"unexpected bench JSON ({argv[1]}: {error!r})")
    try:
        fig.savefig(argv[2], dpi=DPI)
    except OSError as error:
        fail(f"cannot write the image ({argv[2]}: {error})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
