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
    GLWindow window;
    if (!openBenchWindow(state, window, "kiro frame path bench"))
        return;
    ControllerList controllers;
    controllers.add(new SteadyMusic());
    DemoEngine engine;
    FixedStepClock clock(60);
    Layer_Background* const credits = addCreditsSlot(engine, &controllers, &clock, 0);

    Screenshots screenshots;
    screenshots.setWindow(&window);
    FrameReaders readers;
    readers.engine = &engine;
    readers.screenshots = &screenshots;
    const DemoFrameHooks hooks = frameHooksFor(&readers);
    FramesInTurn host(engine, kRounds, [&](bool second) { engine.setFrameHooks(second ? hooks : DemoFrameHooks{}); });
    engine.setHost(&host);
    if (!engine.load(window.windowHandle(), nullptr) || credits->texture() == nullptr) {
        state.SkipWithError("the credits picture did not load (build the data first)");
        return;
    }
    runInTurn(state, engine, window, host, "bare_ms", "hooked_ms", "hooked_over_bare");
    engine.stop();
    window.destroy();
}
BENCHMARK(BM_PictureSlotFrameWithAndWithoutScreenshotHooks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
