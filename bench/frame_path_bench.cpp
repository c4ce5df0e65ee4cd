// What the frame path costs a frame that nobody reads: the "credits" picture overlay
// (Layer_Background over the cleared frame) in the demo's 1024 x 768 window, drawn by the
// DemoEngine on a fixed step and presented, in turn round by round: with the program's frame
// hooks installed (a screenshot taker that could save every frame, none pending) and with no
// hooks at all. Whatever else the machine does slows both alike. Needs a display with GLX and
// the built data directory (bench/README.md).
// Counters: the median frame of each (from the start of a round to the end of its present,
// glFinish included) and hooked_over_bare, their ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/demo_run.h"
#include "frames_in_turn.h"
#include "app/screenshots.h"
#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "engine/demo_engine.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "services/timer.h"

namespace {

constexpr int kRounds = 600;

void BM_PictureSlotFrameWithAndWithoutScreenshotHooks(benchmark::State& state)
{
    CreditsSlotBench bench;
    if (!bench.open(state, "kiro frame path bench"))
        return;
    DemoEngine& engine = bench.engine;
    GLWindow& window = bench.window;

    Screenshots screenshots;
    screenshots.setWindow(&window);
    screenshots.setEngine(&engine);
    InstrumentList instruments;
    instruments.add(&screenshots);
    const DemoFrameHooks hooks = instruments.frameHooks();
    FramesInTurn host(engine, kRounds, [&](bool second) { engine.setFrameHooks(second ? hooks : DemoFrameHooks{}); });
    engine.setHost(&host);
    if (!bench.load(state))
        return;
    runInTurn(state, engine, window, host, "bare_ms", "hooked_ms", "hooked_over_bare");
    engine.stop();
    window.destroy();
}
BENCHMARK(BM_PictureSlotFrameWithAndWithoutScreenshotHooks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
