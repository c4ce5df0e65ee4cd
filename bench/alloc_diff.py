#!/usr/bin/env python3
"""Allocations per frame from two heaptrack runs of kiro --bench that differ only in frame count.

alloc_diff.py SHORT_STACKS LONG_STACKS EXTRA_FRAMES  reads the flame-graph stack files of
heaptrack_print (-F, cost type allocations) and charges every allocation call the longer run made
more to the innermost kiro function on its stack (heaptrack leaves the allocation function itself
off the stack). When nothing but standard-library code (templates inlined into kiro, libstdc++)
lies between that function and the allocation, kiro's own code allocated; otherwise a library kiro
called (the GL driver inside glCallList, X11 inside the buffer swap) did.
"""
import re
import sys
from collections import Counter

HEX = re.compile(r"0x[0-9a-f]+")
KIRO = ("Kiro", "Layer_", "DemoEngine", "SceneRenderer", "SpriteBatch", "GLWindow", "MusicPlayer", "Controller",
        "DemoBench", "draw", "Fx", "Texture", "GLSL_", "Material", "RenderTarget", "platform::", "runDemo",
        "GarmentLoading", "Timer")
STD = ("std::", "__gnu_cxx::", "void std::", "operator new")
ALLOC = ("operator new", "malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc")


def load(path):
    stacks = Counter()
    with open(path) as f:
        for line in f:
            stack, _, count = line.rstrip().rpartition(" ")
            stacks[HEX.sub("?", stack.rstrip(";"))] += int(count)
    return stacks


def main():
    short, long_, frames = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
    own = Counter()
    library = Counter()
    for stack in set(short) | set(long_):
        extra = long_[stack] - short[stack]
        if extra <= 0:
            continue
        names = stack.split(";")
        kiro = [i for i, name in enumerate(names) if any(word in name for word in KIRO)]
        if not kiro:
            library["(no kiro function on the stack: a library thread)"] += extra
            continue
        i = kiro[-1]
        below = names[i + 1:]
        where = names[i].split(" (")[0][:70]
        if all(name.startswith(STD) or any(a in name for a in ALLOC) for name in below):
            own[where] += extra
        else:
            library[where + " -> library"] += extra
    total_own = sum(own.values())
    total_lib = sum(library.values())
    print("allocation calls per frame (from %d extra frames): kiro's own code %.2f, libraries it calls %.1f"
          % (frames, total_own / frames, total_lib / frames))
    for where, n in own.most_common(10):
        print("  own      %7.2f/frame  %s" % (n / frames, where))
    for where, n in library.most_common(8):
        print("  library  %7.2f/frame  %s" % (n / frames, where))


if __name__ == "__main__":
    main()
