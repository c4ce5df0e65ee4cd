// What live reload costs while no file changes: the "credits" picture overlay in the demo's
// 1024 x 768 window, drawn by the DemoEngine on a fixed step and presented, in turn round by
// round with the program's frame hooks and a live reload watching the built data directory, and
// with the same hooks and no live reload. Whatever else the machine does slows both alike. Then
// the update alone, once a round's worth, against an empty call through the same hook, in turn.
// Needs a display with GLX and the built data directory (bench/README.md).
// Counters: the median frame of each (from the start of a round to the end of its present,
// glFinish included) and live_over_off, their ratio; update_ns and empty_ns, the medians of
// blocks of calls, and update_over_empty.
//
// Then a folder of 100 000 files (pictures and shader sources kiro holds none of) moved into a
// watched scratch data directory, with the same slot loaded: the longest update from the move
// until every name has been taken (longest_update_ms), how many updates that took and the sum of
// their times. It bounds what one round of the main loop spends on such a move (and how long a
// signal can wait for the round to end).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/demo_run.h"
#include "app/live_instrument.h"
#include "frames_in_turn.h"
#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "engine/demo_engine.h"
#include "engine/live_reload.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "services/file_watch.h"
#include "services/timer.h"

namespace {

constexpr int kRounds = 600;

void emptyHook(void*) {}

void BM_LiveReloadPictureSlotFrameWatchingAgainstOff(benchmark::State& state)
{
    CreditsSlotBench bench;
    if (!bench.open(state, "kiro live reload bench") || !bench.load(state))
        return;
    DemoEngine& engine = bench.engine;
    GLWindow& window = bench.window;
    LiveReload live;
    if (!live.start(&engine, "data")) {
        state.SkipWithError("no watch on data/");
        return;
    }
    LiveReloadInstrument liveRounds(&live);
    InstrumentList on;
    on.add(&liveRounds);
    InstrumentList off;
    const DemoFrameHooks liveHooks = on.frameHooks();
    const DemoFrameHooks offHooks = off.frameHooks();
    FramesInTurn host(engine, kRounds, [&](bool second) { engine.setFrameHooks(second ? liveHooks : offHooks); });
    engine.setHost(&host);

    // The update alone: blocks of calls, in turn with blocks of an empty call through a hook
    // pointer, before the frames (the engine's run ends in stop).
    constexpr int kBlocks = 200;
    constexpr int kCallsPerBlock = 1000;
    void (*const emptyCall)(void*) = emptyHook;
    benchmark::DoNotOptimize(emptyCall);
    std::vector<double> updateNs;
    std::vector<double> emptyNs;
    for (int block = 0; block < 2 * kBlocks; ++block) {
        const bool updating = block % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCallsPerBlock; ++i) {
            if (updating)
                live.update();
            else
                emptyCall(&live);
            benchmark::ClobberMemory();
        }
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kCallsPerBlock;
        (updating ? updateNs : emptyNs).push_back(ns);
    }

    runInTurn(state, engine, window, host, "off_ms", "live_ms", "live_over_off");
    const double update = median(updateNs);
    const double empty = median(emptyNs);
    state.counters["update_ns"] = update;
    state.counters["empty_ns"] = empty;
    state.counters["update_over_empty"] = empty > 0.0 ? update / empty : 0.0;
    state.counters["reloads"] = static_cast<double>(live.reloads());
    live.stop();
    engine.stop();
    window.destroy();
}
BENCHMARK(BM_LiveReloadPictureSlotFrameWatchingAgainstOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LiveReloadFolderOfManyFilesMovedIn(benchmark::State& state)
{
    namespace fs = std::filesystem;
    constexpr int kFiles = 100000;
    CreditsSlotBench bench;
    if (!bench.open(state, "kiro live reload bench") || !bench.load(state))
        return;
    DemoEngine& engine = bench.engine;
    GLWindow& window = bench.window;
    const fs::path scratch = fs::temp_directory_path() / ("kiro-bench-many-" + std::to_string(getpid()));
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::create_directories(scratch / "data");
    fs::create_directories(scratch / "many");
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(scratch / "many" / (std::to_string(i) + (i % 2 == 0 ? ".jpg" : ".fp")));
    LiveReload live;
    if (!live.start(&engine, (scratch / "data").string())) {
        state.SkipWithError("no watch on the scratch data directory");
        return;
    }
    // A watch of its own on the same directory counts the names a move hands out.
    FileWatch probe;
    probe.open((scratch / "data").string());
    std::vector<std::string> names;
    fs::rename(scratch / "many", scratch / "data" / "many");

    double longestMs = 0.0;
    double totalMs = 0.0;
    int updates = 0;
    int quiet = 0;
    // Until the watch has had nothing to hand out for a while after the last name went.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    for (auto _ : state) {
        while (quiet < 200 && std::chrono::steady_clock::now() < deadline) {
            const auto start = std::chrono::steady_clock::now();
            live.update();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longestMs = std::max(longestMs, ms);
            totalMs += ms;
            ++updates;
            quiet = ms < 0.05 ? quiet + 1 : 0;
            probe.poll(&names);
            usleep(1000);
        }
        state.SetIterationTime(totalMs / 1000.0);
    }
    state.counters["longest_update_ms"] = longestMs;
    state.counters["updates"] = updates;
    state.counters["total_ms"] = totalMs;
    state.counters["names"] = static_cast<double>(names.size());
    live.stop();
    engine.stop();
    window.destroy();
    fs::remove_all(scratch, ignored);
}
BENCHMARK(BM_LiveReloadFolderOfManyFilesMovedIn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
