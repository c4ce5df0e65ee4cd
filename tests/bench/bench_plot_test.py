#!/usr/bin/env python3
"""bench/plot.py on hand-written bench JSON (tests/bench_plot/): each run makes a whole PNG of the
script's size, and a file with no timeline slots is refused with one line on stderr and no image.

bench_plot_test.py PLOT_PY FIXTURE_DIR. Exits 77 (skipped) when matplotlib cannot be imported.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 1400, 1000


def png_size_and_complete(path):
    """(width, height) from the header, and whether the pixel data inflates to the full image."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None, False
    offset, header, idat = 8, None, b""
    while offset + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    if header is None:
        return None, False
    width, height, depth, colour = header[:4]
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour, 0)
    try:
        pixels = zlib.decompress(idat)
    except zlib.error:
        return (width, height), False
    return (width, height), len(pixels) == height * (1 + width * channels * depth // 8)


def main():
    plot, fixtures = sys.argv[1], sys.argv[2]
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(f"matplotlib is missing for {sys.executable}: skipped")
        return 77

    failures = []
    with tempfile.TemporaryDirectory() as out:
        no_slots = os.path.join(out, "no_slots.json")
        with open(no_slots, "w") as f:
            f.write('{"mode": "fixed-step", "fps": 60, "slots": [], "load": {"layers": []}}\n')
        cases = [
            ("fixed step", os.path.join(fixtures, "fixed_step.json"), True),
            ("real-time clock", os.path.join(fixtures, "real_time.json"), True),
            ("no slots", no_slots, False),
        ]
        for name, source, drawable in cases:
            image = os.path.join(out, name.replace(" ", "_") + ".png")
            run = subprocess.run([sys.executable, plot, source, image], capture_output=True, text=True, timeout=600)
            if drawable:
                size, complete = png_size_and_complete(image) if os.path.exists(image) else (None, False)
                if run.returncode != 0 or size != (WIDTH, HEIGHT) or not complete:
                    failures.append(f"{name}: exit {run.returncode}, size {size}, complete {complete}: {run.stderr.strip()}")
            else:
                lines = run.stderr.strip().splitlines()
                if run.returncode != 1 or len(lines) != 1 or not lines[0].startswith("plot: ") or os.path.exists(image):
                    failures.append(f"{name}: exit {run.returncode}, stderr {lines!r}, image made {os.path.exists(image)}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
