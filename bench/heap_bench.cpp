// How long touching memory again takes after it was left alone, with and without the heap
// keeper: on a host that reclaims idle memory the touch after some seconds costs a fault per
// page, which the keeper's reads prevent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/heap_residency.h"

namespace {

constexpr size_t kBlockBytes = 64u << 10;    // small enough for the heap, not a mapping of its own
constexpr size_t kBlocks = 1024;             // 64 MB

// Args: seconds left alone, keeper (1) or not (0). One iteration each: the wait is the point.
void BM_HeapTouchAfterIdle(benchmark::State& state)
{
    const auto idle = std::chrono::seconds(state.range(0));
    const bool keep = state.range(1) != 0;
    for (auto _ : state) {
        std::vector<unsigned char*> blocks;
        for (size_t i = 0; i < kBlocks; ++i) {
            auto* block = static_cast<unsigned char*>(std::malloc(kBlockBytes));
            std::memset(block, 1, kBlockBytes);
            blocks.push_back(block);
        }
        HeapKeeper keeper;
        if (keep && !keeper.start())
            state.SkipWithError("no glibc heap to keep");
        std::this_thread::sleep_for(idle);

        const auto start = std::chrono::steady_clock::now();
        for (unsigned char* block : blocks) {
            for (size_t offset = 0; offset < kBlockBytes; offset += kHeapPageBytes)
                block[offset] = static_cast<unsigned char>(block[offset] + 1);
        }
        const auto end = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        state.counters["us_per_page"] = seconds * 1e6 / static_cast<double>(kBlocks * kBlockBytes / kHeapPageBytes);
        keeper.stop();
        for (unsigned char* block : blocks)
            std::free(block);
    }
}
BENCHMARK(BM_HeapTouchAfterIdle)
    ->ArgsProduct({{0, 5, 10}, {0, 1}})
    ->ArgNames({"idle_s", "keeper"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
