#include "runtime/heap_residency.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

uintptr_t findHeapStart()
{
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return 0;
    uintptr_t start = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strstr(line, "[heap]") == nullptr)
            continue;
        uintmax_t from = 0;
        if (std::sscanf(line, "%" SCNxMAX "-", &from) == 1)
            start = static_cast<uintptr_t>(from);
        break;
    }
    std::fclose(maps);
    return start;
}

uintptr_t programBreak()
{
    // glibc answers sbrk(0) from its own copy of the break, without a system call.
    return reinterpret_cast<uintptr_t>(sbrk(0));
}

// The pages are only touched: the value read is thrown away, and a sanitizer has no business
// with bytes its own allocator never handed out.
__attribute__((no_sanitize("address", "thread"))) uint64_t touchPages(uintptr_t start, size_t fromOffset,
                                                                       size_t pages)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < pages; ++i) {
        const auto* byte = reinterpret_cast<const volatile unsigned char*>(start + fromOffset + i * kHeapPageBytes);
        sum += *byte;
    }
    return sum;
}

}  // namespace

bool beginHeapResidency(HeapResidency& residency, int64_t nowTicks, int64_t ticksPerSecond, double periodSeconds)
{
    residency = HeapResidency();
    residency.ticksPerSecond = ticksPerSecond > 0 ? ticksPerSecond : 1;
    residency.periodSeconds = periodSeconds > 0.0 ? periodSeconds : kHeapResidencyPeriodSeconds;
    residency.lastTicks = nowTicks;
    const uintptr_t start = findHeapStart();
    if (start == 0 || programBreak() <= start)
        return false;
    residency.heapStart = start;
    return true;
}

size_t heapResidencyBytes(const HeapResidency& residency)
{
    if (residency.heapStart == 0)
        return 0;
    const uintptr_t end = programBreak();
    return end > residency.heapStart ? static_cast<size_t>(end - residency.heapStart) : 0;
}

void stepHeapResidency(HeapResidency& residency, int64_t nowTicks)
{
    const size_t bytes = heapResidencyBytes(residency);
    const int64_t elapsed = nowTicks - residency.lastTicks;
    if (bytes < kHeapPageBytes || elapsed <= 0)
        return;
    residency.lastTicks = nowTicks;

    const size_t heapPages = bytes / kHeapPageBytes;
    double share = static_cast<double>(elapsed) / static_cast<double>(residency.ticksPerSecond) / residency.periodSeconds;
    if (share > 0.125)
        share = 0.125;
    // Short frames are due a fraction of a page; the fraction carries over to the next step.
    residency.pagesOwed += share * static_cast<double>(heapPages);
    size_t due = static_cast<size_t>(residency.pagesOwed);
    residency.pagesOwed -= static_cast<double>(due);

    uint64_t sum = 0;
    while (due > 0) {
        if (residency.nextOffset >= heapPages * kHeapPageBytes)
            residency.nextOffset = 0;
        const size_t left = heapPages - residency.nextOffset / kHeapPageBytes;
        const size_t now = due < left ? due : left;
        sum += touchPages(residency.heapStart, residency.nextOffset, now);
        residency.nextOffset += now * kHeapPageBytes;
        residency.pagesRead += now;
        due -= now;
    }
    // Keeps the reads from being optimised away without a store the other threads could see.
    asm volatile("" : : "r"(sum));
}
