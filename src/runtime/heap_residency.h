// HeapResidency and HeapKeeper: keep the pages of the program's heap in use while the demo runs.
//
// Memory that no one has touched for a few seconds is what a host takes back first: a virtual
// machine's host that reclaims idle guest memory, or the kernel itself when it swaps under
// pressure. The next touch of each such page is then a fault. The tubes' vertex data, their
// render targets and their share of the GL driver's scene memory lie untouched through the 10
// to 20 s of a pig slot, and on such a host the tubes' first frame paid 10 to 50 ms for it.
//
// DemoEngine::run starts a HeapKeeper: a thread of its own that wakes every 20 ms and reads
// one byte of as many heap pages as are due, so that the whole heap is read once per period.
// The frames themselves do none of this work. The heap is glibc's main arena, from the
// "[heap]" line of /proc/self/maps to the current program break. The pages are read through
// process_vm_readv, so a heap that another thread shrinks meanwhile gives an error instead of
// a fault; the bytes are thrown away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// How often every page of the heap is read. Hosts that reclaim idle memory wait some seconds
// before they do (measured here: touching 64 MB again after 5 s alone took 6 to 35 times as
// long as at once, after 2 s about twice as long).
constexpr double kHeapResidencyPeriodSeconds = 2.0;
constexpr size_t kHeapPageBytes = 4096;

// Where a sweep over the heap stands. Plain state that HeapKeeper steps on its thread; the
// tests step it by hand.
struct HeapResidency {
    uintptr_t heapStart = 0;        // 0 = no heap found: steps do nothing
    size_t nextOffset = 0;          // the next page to read, from heapStart
    int64_t lastTicks = 0;
    int64_t ticksPerSecond = 1;
    double periodSeconds = kHeapResidencyPeriodSeconds;
    double pagesOwed = 0.0;         // the fraction of a page the last steps were due
    uint64_t pagesRead = 0;
};

// Finds the heap and starts the period at nowTicks (ticksPerSecond ticks a second). False, with
// the residency left off, when the process has no heap mapping (an allocator of its own, such
// as a sanitizer's). Reads /proc/self/maps.
bool beginHeapResidency(HeapResidency& residency, int64_t nowTicks, int64_t ticksPerSecond,
                        double periodSeconds = kHeapResidencyPeriodSeconds);

// Reads the pages due since the last step, going on where the last step stopped and wrapping
// at the program break (or at the first page that can no longer be read). After a long gap at
// most an eighth of the heap is read in one step. No allocation.
void stepHeapResidency(HeapResidency& residency, int64_t nowTicks);

// The heap's current size in bytes (0 when the residency is off).
size_t heapResidencyBytes(const HeapResidency& residency);

class HeapKeeper {
public:
    HeapKeeper() = default;
    ~HeapKeeper() { stop(); }
    HeapKeeper(const HeapKeeper&) = delete;
    HeapKeeper& operator=(const HeapKeeper&) = delete;

    // Starts the thread; false (and no thread) when there is no heap to keep. A keeper that
    // runs already is stopped first.
    bool start(double periodSeconds = kHeapResidencyPeriodSeconds);
    // Stops and joins the thread; harmless when none runs.
    void stop();

    bool running() const { return thread_.joinable(); }
    // Pages read since the last start, and the heap's size when the keeper last started or stopped.
    uint64_t pagesRead() const { return pagesRead_.load(std::memory_order_relaxed); }
    size_t heapBytes() const { return heapBytes_.load(std::memory_order_relaxed); }

private:
    void keep();

    HeapResidency residency_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<uint64_t> pagesRead_{0};
    std::atomic<size_t> heapBytes_{0};
};
