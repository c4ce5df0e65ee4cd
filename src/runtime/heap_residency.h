// HeapResidency: keeps the pages of the program's heap in use while the demo runs.
//
// Memory that no one has touched for a few seconds is what a host takes back first: a virtual
// machine's host that reclaims idle guest memory, or the kernel itself when it swaps under
// pressure. The next touch of each such page is then a fault. The tubes' vertex data, their
// render targets and their share of the GL driver's scene memory lie untouched through the 10
// to 20 s of a pig slot, and on such a host the tubes' first frame paid 10 to 50 ms for it.
// The engine's main loop steps a HeapResidency after every present: each step reads one byte
// of as many heap pages as the wall time since the last step is due, so that the whole heap
// is read once per period (about 0.1 ms per frame for the demo's 200 MB heap).
//
// The heap is glibc's main arena, from the "[heap]" line of /proc/self/maps to the current
// program break. Other threads may be writing the pages read; the bytes are only touched, never
// used. Program thread only; no GL.
#pragma once

#include <cstddef>
#include <cstdint>

struct HeapResidency {
    uintptr_t heapStart = 0;        // 0 = no heap found: steps do nothing
    size_t nextOffset = 0;          // the next page to read, from heapStart
    int64_t lastTicks = 0;
    int64_t ticksPerSecond = 1;
    double periodSeconds = 2.0;
    double pagesOwed = 0.0;         // the fraction of a page the last steps were due
    uint64_t pagesRead = 0;         // over the whole run, for tests and benchmarks
};

// How often every page of the heap is read. Hosts that reclaim idle memory wait several
// seconds before they do (measured here: touching 64 MB left alone for 5 s cost 5 to 10 times
// as much as touching it again at once).
constexpr double kHeapResidencyPeriodSeconds = 2.0;
constexpr size_t kHeapPageBytes = 4096;

// Finds the heap and starts the period at nowTicks (ticksPerSecond ticks a second). False, with
// the residency left off, when the process has no heap mapping (an allocator of its own, such
// as a sanitizer's). Reads /proc/self/maps: call outside the frames.
bool beginHeapResidency(HeapResidency& residency, int64_t nowTicks, int64_t ticksPerSecond,
                        double periodSeconds = kHeapResidencyPeriodSeconds);

// Reads the pages due since the last step, going on where the last step stopped and wrapping
// at the program break. After a long gap (a pause, a stall) at most an eighth of the heap is
// read in one step, so that the step itself makes no hitch. No allocation, no system call.
void stepHeapResidency(HeapResidency& residency, int64_t nowTicks);

// The heap's current size in bytes (0 when the residency is off).
size_t heapResidencyBytes(const HeapResidency& residency);
