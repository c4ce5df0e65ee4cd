/*
 * Spreads a read sweep over the heap in small timed steps. beginHeapResidency fixes the heap's
 * start and the time base; stepHeapResidency turns elapsed ticks into pages owed, which touchPages
 * reads through the kernel. HeapKeeper drives this: start prepares the state before its thread
 * exists, keep steps it there, and stop joins before measuring the heap again, so residency_
 * passes between threads without a lock of its own. Progress is published through the two atomics.
 */
#include "runtime/heap_residency.h"

#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr auto kKeeperWake = std::chrono::milliseconds(20);
constexpr size_t kPagesPerRead = 512;   // iovecs per process_vm_readv, below IOV_MAX

// Gives 0 when the maps file cannot be opened, has no heap line or its address does not parse.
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

// Reads the first byte of `pages` pages from `address` on; returns how many could be read
// (fewer when the heap ended early).
size_t touchPages(uintptr_t address, size_t pages)
{
    unsigned char sink[kPagesPerRead];
    iovec remote[kPagesPerRead];
    size_t done = 0;
    while (done < pages) {
        const size_t batch = pages - done < kPagesPerRead ? pages - done : kPagesPerRead;
        for (size_t i = 0; i < batch; ++i) {
            remote[i].iov_base = reinterpret_cast<void*>(address + (done + i) * kHeapPageBytes);
            remote[i].iov_len = 1;
        }
        iovec local{sink, batch};
        const ssize_t read = process_vm_readv(getpid(), &local, 1, remote, batch, 0);
        if (read <= 0)
            break;
        // Each remote iovec is one byte long, so the byte count is also the page count.
        done += static_cast<size_t>(read);
        if (static_cast<size_t>(read) < batch)
            break;
    }
    return done;
}

}  // namespace

bool beginHeapResidency(HeapResidency& residency, int64_t nowTicks, int64_t ticksPerSecond, double periodSeconds)
{
    // The reset leaves heapStart at 0, so a false return below leaves the residency off.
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
    // Returning before lastTicks moves keeps the elapsed time for a later step.
    if (bytes < kHeapPageBytes || elapsed <= 0)
        return;
    residency.lastTicks = nowTicks;

    const size_t heapPages = bytes / kHeapPageBytes;
    // With 20 ms gone of a 2 s period the share is 0.01: a heap of 16384 pages owes 163.84, so 163
    // are read and 0.84 stays owed.
    double share = static_cast<double>(elapsed) / static_cast<double>(residency.ticksPerSecond) / residency.periodSeconds;
    if (share > 0.125)
        share = 0.125;
    // Short steps are due a fraction of a page; the fraction carries over to the next step.
    residency.pagesOwed += share * static_cast<double>(heapPages);
    size_t due = static_cast<size_t>(residency.pagesOwed);
    residency.pagesOwed -= static_cast<double>(due);

    while (due > 0) {
        // Also catches a heap that shrank below the offset, and keeps left at 1 or more. With 100
        // pages, the offset at page 95 and 10 due, 5 are read, then 5 from the start.
        if (residency.nextOffset >= heapPages * kHeapPageBytes)
            residency.nextOffset = 0;
        const size_t left = heapPages - residency.nextOffset / kHeapPageBytes;
        const size_t wanted = due < left ? due : left;
        const size_t read = touchPages(residency.heapStart + residency.nextOffset, wanted);
        residency.pagesRead += read;
        if (read < wanted) {
            // The heap shrank under the sweep: start over from its beginning next time.
            residency.nextOffset = 0;
            // The rest of due is dropped; retrying could loop forever on an unreadable first page.
            break;
        }
        residency.nextOffset += read * kHeapPageBytes;
        due -= read;
    }
}

bool HeapKeeper::start(double periodSeconds)
{
    // Assigning to a thread that is still joinable would terminate the program.
    stop();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (!beginHeapResidency(residency_, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 1000000000,
                            periodSeconds))
        return false;
    pagesRead_.store(0, std::memory_order_relaxed);
    heapBytes_.store(heapResidencyBytes(residency_), std::memory_order_relaxed);
    // Left true by an earlier stop, this would end the new thread at its first check.
    stopping_ = false;
    thread_ = std::thread(&HeapKeeper::keep, this);
    return true;
}

void HeapKeeper::stop()
{
    if (!thread_.joinable())
        return;
    {
        // Setting the flag under the mutex keeps the notify from falling between keep's check and
        // its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    heapBytes_.store(heapResidencyBytes(residency_), std::memory_order_relaxed);
}

void HeapKeeper::keep()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout yields false and runs a step; the lock is released only while waiting, so stop may
    // wait for a step to finish.
    while (!wake_.wait_for(lock, kKeeperWake, [this] { return stopping_; })) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        stepHeapResidency(residency_, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        pagesRead_.store(residency_.pagesRead, std::memory_order_relaxed);
    }
}
