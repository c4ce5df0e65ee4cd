// What the HUD costs a frame: the "credits" picture overlay in the demo's 1024 x 768 window,
// drawn by the DemoEngine on a fixed step through the program's frame hooks and presented,
// round by round in turn with the HUD shown and hidden (the same frames, the same hooks), the
// music's spectrum and level live from 30 s into the track. The HUD alone is without its
// timeline strip; the second bench compares the HUD without and with the strip.
// Whatever else the machine does slows both alike. Needs a display with GLX and the built data
// directory (bench/README.md).
// Counters: the median frame of each (from the start of a round to the end of its present,
// glFinish included), their difference in ms and their ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "app/demo_run.h"
#include "frames_in_turn.h"
#include "app/hud.h"
#include "app/screenshots.h"
#include "audio/music_player.h"
#include "controllers/controller.h"
#include "controllers/spectrum_analyzer.h"
#include "effects/layer_background.h"
#include "engine/demo_engine.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "services/timer.h"

namespace {

constexpr int kRounds = 600;

// The credits slot from 30 s into the music, the demo's "musicman" on the music and the HUD
// for the window, its strip with the whole music's values as kiro has them; choose(hud, second)
// sets up each round. Puts the medians of both ways and their ratio into the counters under the
// names given, and the second's cost over the first as costName.
void benchTheHudInTurn(benchmark::State& state, const char* title, const std::function<void(Hud&, bool)>& choose,
                       const char* firstName, const char* secondName, const char* ratioName, const char* costName)
{
    GLWindow window;
    if (!openBenchWindow(state, window, title))
        return;
    // The music's spectrum and level as the demo has them, in step with the engine's clock.
    DemoEngine engine;
    MusicPlayer music;
    music.initOffline(&engine.timer());
    if (!music.open("data/olv.mp3")) {
        state.SkipWithError("no data/olv.mp3 (build the data first)");
        return;
    }
    ControllerList controllers;
    auto* musicman = new Controller_SpectrumAnalyzer("musicman", &music);
    musicman->configure(0, 1.0f, 1.0f, 0, 64, nullptr);
    controllers.add(musicman);
    FixedStepClock clock(60);
    Layer_Background* const credits = addCreditsSlot(engine, &controllers, &clock, 30000);

    Hud hud;
    if (!hud.create(window.windowHandle(), &engine, &music, &controllers)) {
        state.SkipWithError("no HUD backend");
        return;
    }
    hud.setReloadError("scene.txt: line 3: no such material (glass)");
    hud.setStripControls(&engine, true, true, true);
    Screenshots screenshots;
    screenshots.setWindow(&window);
    screenshots.setEngine(&engine);
    InstrumentList instruments;
    instruments.add(&screenshots);
    instruments.add(&hud);
    engine.setFrameHooks(instruments.frameHooks());
    FramesInTurn host(engine, kRounds, [&](bool second) { choose(hud, second); });
    engine.setHost(&host);
    if (!engine.load(window.windowHandle(), nullptr) || credits->texture() == nullptr) {
        state.SkipWithError("the credits picture did not load (build the data first)");
        return;
    }
    hud.runBegins(RunStart{true, engine.runStartMs(), 120000, "data/olv.mp3"});
    runInTurn(state, engine, window, host, firstName, secondName, ratioName);
    state.counters[costName] = median(host.secondMs) - median(host.firstMs);
    state.counters["hud_frames"] = static_cast<double>(hud.framesMade());
    engine.stop();
    music.close();
    hud.destroy();
    window.destroy();
}

void BM_PictureSlotFrameWithAndWithoutTheHud(benchmark::State& state)
{
    benchTheHudInTurn(
        state, "kiro HUD bench",
        [](Hud& hud, bool second) {
            hud.setStripShown(false);
            hud.setShown(second);
        },
        "bare_ms", "hud_ms", "hud_over_bare", "hud_cost_ms");
}
BENCHMARK(BM_PictureSlotFrameWithAndWithoutTheHud)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The timeline strip: the HUD shown in every round, its strip drawn in every other one.
void BM_TheHudWithAndWithoutItsTimelineStrip(benchmark::State& state)
{
    benchTheHudInTurn(
        state, "kiro HUD strip bench",
        [](Hud& hud, bool second) {
            hud.setShown(true);
            hud.setStripShown(second);
        },
        "hud_ms", "hud_strip_ms", "strip_over_hud", "strip_cost_ms");
}
BENCHMARK(BM_TheHudWithAndWithoutItsTimelineStrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
