// What live reload costs while no file changes: the "credits" picture overlay in the demo's
// 1024 x 768 window, drawn by the DemoEngine on a fixed step and presented, in turn round by
// round with the program's frame hooks and a live reload watching the built data directory, and
// with the same hooks and no live reload. Whatever else the machine does slows both alike. Then
// the update alone, once a round's worth, against an empty call through the same hook, in turn.
// Needs a display with GLX and the built data directory (bench/README.md).
// Counters: the median frame of each (from the start of a round to the end of its present,
// glFinish included) and live_over_off, their ratio; update_ns and empty_ns, the medians of
// blocks of calls, and update_over_empty.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/demo_run.h"
#include "frames_in_turn.h"
#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "engine/demo_engine.h"
#include "engine/live_reload.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "services/timer.h"

namespace {

constexpr int kRounds = 600;

void emptyHook(void*) {}

void BM_LiveReloadPictureSlotFrameWatchingAgainstOff(benchmark::State& state)
{
    GLWindow window;
    if (!openBenchWindow(state, window, "kiro live reload bench"))
        return;
    ControllerList controllers;
    controllers.add(new SteadyMusic());
    DemoEngine engine;
    FixedStepClock clock(60);
    Layer_Background* const credits = addCreditsSlot(engine, &controllers, &clock, 0);
    if (!engine.load(window.windowHandle(), nullptr) || credits->texture() == nullptr) {
        state.SkipWithError("the credits picture did not load (build the data first)");
        return;
    }
    LiveReload live;
    if (!live.start(&engine, "data")) {
        state.SkipWithError("no watch on data/");
        return;
    }
    FrameReaders on;
    on.engine = &engine;
    on.live = &live;
    FrameReaders off;
    off.engine = &engine;
    const DemoFrameHooks liveHooks = frameHooksFor(&on);
    const DemoFrameHooks offHooks = frameHooksFor(&off);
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

}  // namespace
