#!/usr/bin/env python3
"""Compares two screenshots (uncompressed 24- or 32-bit TGA, as kiro writes them) pixel by pixel.

    compare_frames.py A.tga B.tga [TOLERANCE] [SHARE]

A pixel differs when one of its channels differs by more than TOLERANCE (default 8 of 255). The
pictures match when at most SHARE of the pixels differ (default 0.002, 0.2 %). Prints one line:
    match|differ max_channel_diff D differing_pixels N of M (P %)
and exits 0 on a match, 1 otherwise.
"""
import sys


def read_tga(path):
    with open(path, "rb") as f:
        data = f.read()
    id_length, colour_map, image_type = data[0], data[1], data[2]
    if colour_map != 0 or image_type != 2:
        raise SystemExit(f"{path}: not an uncompressed true-colour TGA")
    width = data[12] | data[13] << 8
    height = data[14] | data[15] << 8
    bpp = data[16] // 8
    start = 18 + id_length
    pixels = data[start:start + width * height * bpp]
    return width, height, bpp, pixels


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    tolerance = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    share = float(sys.argv[4]) if len(sys.argv) > 4 else 0.002
    wa, ha, ba, pa = read_tga(sys.argv[1])
    wb, hb, bb, pb = read_tga(sys.argv[2])
    if (wa, ha) != (wb, hb):
        print(f"differ size {wa}x{ha} against {wb}x{hb}")
        return 1
    worst = 0
    differing = 0
    for i in range(wa * ha):
        a = pa[i * ba:i * ba + 3]
        b = pb[i * bb:i * bb + 3]
        d = max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2]))
        worst = max(worst, d)
        if d > tolerance:
            differing += 1
    total = wa * ha
    ok = differing <= share * total
    print(f"{'match' if ok else 'differ'} max_channel_diff {worst} differing_pixels {differing} of {total} "
          f"({100.0 * differing / total:.3f} %)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
