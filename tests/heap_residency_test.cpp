#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/heap_residency.h"

namespace {

constexpr int64_t kTicksPerSecond = 1000;   // the steps below count in milliseconds

// Blocks small enough for glibc to take from the heap rather than map on their own.
struct HeapBlocks {
    explicit HeapBlocks(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            void* block = std::malloc(64u << 10);
            std::memset(block, 1, 64u << 10);
            blocks.push_back(block);
        }
    }
    ~HeapBlocks()
    {
        for (void* block : blocks)
            std::free(block);
    }
    std::vector<void*> blocks;
};

// Steps from `from` to `to` ms in frames of `frameMs`; returns the pages read on the way.
[[maybe_unused]] uint64_t stepFrames(HeapResidency& residency, int64_t from, int64_t to, int64_t frameMs)
{
    const uint64_t before = residency.pagesRead;
    for (int64_t t = from + frameMs; t <= to; t += frameMs)
        stepHeapResidency(residency, t);
    return residency.pagesRead - before;
}

}  // namespace

// Over one period of frame-sized steps every page of the heap is read once, the next period
// starts over from the heap's start, and pages the heap grows by are read from then on. A step
// without elapsed time reads nothing; a long gap reads no more than an eighth of the heap.
TEST(HeapResidency, ReadsEveryPageOncePerPeriodInFrameSizedSteps)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
#else
    HeapBlocks blocks(256);
    HeapResidency residency;
    ASSERT_TRUE(beginHeapResidency(residency, 0, kTicksPerSecond, 2.0));
    const size_t pages = heapResidencyBytes(residency) / kHeapPageBytes;
    ASSERT_GE(pages, (16u << 20) / kHeapPageBytes);

    // The heap's size is read again before each round: a failed expectation's message is
    // allocated too.
    EXPECT_NEAR(static_cast<double>(stepFrames(residency, 0, 2000, 16)), static_cast<double>(pages), 1.0);
    const size_t secondPages = heapResidencyBytes(residency) / kHeapPageBytes;
    EXPECT_NEAR(static_cast<double>(stepFrames(residency, 2000, 4000, 40)), static_cast<double>(secondPages), 1.0)
        << "the second period reads the heap again, from its start";

    const uint64_t before = residency.pagesRead;
    stepHeapResidency(residency, 4000);
    EXPECT_EQ(residency.pagesRead, before) << "no time elapsed";

    const size_t gapPages = heapResidencyBytes(residency) / kHeapPageBytes;
    stepHeapResidency(residency, 64000);
    EXPECT_LE(residency.pagesRead - before, gapPages / 8 + 1) << "a minute's gap read more than an eighth";
    EXPECT_GE(residency.pagesRead - before, gapPages / 8 - 1);

    HeapBlocks more(256);
    const size_t grownPages = heapResidencyBytes(residency) / kHeapPageBytes;
    ASSERT_GT(grownPages, pages + (8u << 20) / kHeapPageBytes);
    EXPECT_NEAR(static_cast<double>(stepFrames(residency, 64000, 66000, 20)), static_cast<double>(grownPages), 1.0)
        << "a period after the heap grew reads the grown heap";
#endif
}

// The keeper's thread reads the heap at the period it was given, and stop joins it.
TEST(HeapResidency, KeeperThreadReadsTheHeapUntilStopped)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
#else
    HeapBlocks blocks(64);
    HeapKeeper keeper;
    ASSERT_TRUE(keeper.start(0.2));
    EXPECT_TRUE(keeper.running());
    const size_t pages = keeper.heapBytes() / kHeapPageBytes;
    ASSERT_GT(pages, 0u);
    // Two periods are 0.4 s; the wait allows up to 5 s for a loaded machine.
    for (int i = 0; i < 100 && keeper.pagesRead() < 2 * pages; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(keeper.pagesRead(), 2 * pages);
    keeper.stop();
    EXPECT_FALSE(keeper.running());
    const uint64_t stopped = keeper.pagesRead();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(keeper.pagesRead(), stopped) << "the thread went on after stop";
#endif
}
