#include "app/demo_run.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/demo_script.h"
#include "app/slice_clock.h"
#include "app/window_proc.h"
#include "audio/music_player.h"
#include "controllers/controller.h"
#include "controllers/spectrum_analyzer.h"
#include "effects/garment_loading.h"
#include "engine/demo_engine.h"
#include "platform/gl_window.h"
#include "platform/platform.h"
#include "render/shader.h"
#include "scenegraph/database.h"
#include "services/data_directory.h"
#include "services/log.h"
#include "services/timer.h"

namespace {

// The process-wide objects, constructed before main runs, in this order.
DemoEngine engine;
GLWindow window;
MusicPlayer music;

// The demo's music, in the data directory.
constexpr const char* kMusicFile = "olv.mp3";

// Played on the real clock, the demo is for someone watching: drawn off screen, where no
// display answers, it would run with no window and no keys until killed.
bool displayAnswers()
{
    if (platform::windowsReachAScreen())
        return true;
    const char* display = std::getenv("DISPLAY");
    logMessage("kiro", "no display to play on (%s); real-time play needs one, --capture makes the video "
               "without", display != nullptr && *display != '\0' ? ("DISPLAY=" + std::string(display) +
               " does not answer").c_str() : "DISPLAY is not set");
    return false;
}

// The plan's instruments, made in its order and listed in the same order.
std::vector<std::unique_ptr<Instrument>> makeInstruments(const RunPlan& plan, RunContext& context,
                                                         InstrumentList& instruments)
{
    std::vector<std::unique_ptr<Instrument>> owned;
    for (const PlannedInstrument& planned : plan.instruments) {
        owned.push_back(planned.make(context));
        KIRO_ASSERT(owned.back() != nullptr, "a planned instrument's maker made no instrument");
        instruments.add(owned.back().get());
    }
    return owned;
}

// Opens the music and the window, writes the demo script and sets the fixed-step clock, the
// frame hooks and the keys. False, with one line, when no window could be made.
bool setUpRun(const RunPlan& plan, RunContext& context, InstrumentList& instruments, FixedStepClock& fixedStep)
{
    // Off the real clock the music takes its position from the engine's clock, frame by frame.
    if (plan.musicHeard)
        music.init();
    else
        music.initOffline(&engine.timer());
    instruments.loadBegins(LoadStep::Music);
    music.open(dataFile(kMusicFile));
    instruments.loadEnds(LoadStep::Music, music.isOpen());

    if (!createDemoWindow(window, plan)) {
        logMessage("kiro", "no window with an OpenGL context, the demo cannot run");
        music.close();
        return false;
    }
    window.setPresentPacing(plan.paceToDisplay);
    writeDemoScript(engine, *context.controllers, music, &context.timelineProblem);
    // --music-value: every layer reads the given value for the whole run.
    if (plan.musicValue >= 0.0f) {
        if (auto* musicman = dynamic_cast<Controller_SpectrumAnalyzer*>(context.controllers->findController("musicman")))
            musicman->setOverride(plan.musicValue);
    }
    if (plan.clock != RunClock::RealTime)
        engine.setClock(&fixedStep);
    instruments.windowReady();
    engine.setFrameHooks(instruments.frameHooks());
    engine.setWindowProc(window.windowProc());
    KeyTargets keyTargets{&engine, &music, context.screenshots, context.hud};
    keyTargets.timelineKeys = plan.timelineKeys;
    keyTargets.pauseKey = plan.pauseKey;
    setKeyTargets(keyTargets);
    return true;
}

// The loading phase, then the clock put at the plan's start (--slice: the slice clock, made from
// the schedule the loading phase built). True when every layer loaded.
bool loadRun(const RunPlan& plan, InstrumentList& instruments, std::unique_ptr<SliceClock>& sliceClock)
{
    // Made once and never deleted, like the layers; the static keeps it reachable to the end.
    static GarmentLoading* loadingScreen = new GarmentLoading();
    instruments.loadBegins(LoadStep::Layers);
    const bool loaded = engine.load(window.windowHandle(), loadingScreen);
    instruments.loadEnds(LoadStep::Layers, loaded);

    startDemoAt(engine, music, plan.startMs);
    if (plan.clock == RunClock::Slice) {
        std::vector<uint32_t> slotStarts;
        for (const auto& slot : engine.schedule())
            slotStarts.push_back(slot.first);
        sliceClock = std::make_unique<SliceClock>(plan.fps, plan.sliceMs, slotStarts);
        engine.setClock(sliceClock.get());
    }
    return loaded;
}

// The main loop with the music, unless an instrument that cannot watch the run (a capture that
// did not start) asked for its end before it began.
void playRun(InstrumentList& instruments, bool loaded)
{
    instruments.runBegins(RunStart{loaded, engine.runStartMs(), engine.lastEnd(),
                                   music.isOpen() ? dataFile(kMusicFile) : ""});
    if (!instruments.endRequested()) {
        music.play();
        engine.run(window.windowHandle());
    }
    instruments.runEnds(RunEnd{engine.frameTime(), engine.state() == DemoEngine::Stopped});
}

// The instruments finished in reverse order while the window is still there, then the teardown.
// The run's exit status (runPlan's header comment).
int finishRun(InstrumentList& instruments, bool loaded)
{
    const int status = instruments.finish();
    music.stop();
    music.close();
    setKeyTargets({});
    engine.setFrameHooks({});
    engine.setClock(nullptr);
    window.destroy();
    return status != 0 || loaded ? status : 1;
}

}  // namespace

bool chooseDataDirectory(const std::string& given)
{
    std::string found;
    std::string problem;
    if (!findDataDirectory(programDataSearch(given), &found, &problem)) {
        logMessage("kiro", "%s", problem.c_str());
        return false;
    }
    setDataDirectory(found);
    // The caches that read from the data directory by name.
    ShaderManager::instance()->setDataDirectory(dataDirectory());
    KiroSceneGraph::Database::instance()->setDataDirectory(dataDirectory());
    return true;
}

bool createDemoWindow(GLWindow& target, const RunPlan& plan)
{
    return target.create(plan.width, plan.height, 0, plan.fullscreen, demoWindowProc, "KIRO");
}

bool createDemoWindow(GLWindow& target, const Options& options)
{
    return createDemoWindow(target, planRun(options));
}

void startDemoAt(DemoEngine& target, MusicPlayer& player, uint32_t ms)
{
    target.setStartTime(ms);
    player.setTime(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX)));
}

int runDemo(const Options& options)
{
    return runPlan(planRun(options));
}

int runPlan(const RunPlan& plan)
{
    ControllerList controllers;
    RunContext context{&engine, &window, &music, &controllers, &plan};
    InstrumentList instruments;
    const std::vector<std::unique_ptr<Instrument>> owned = makeInstruments(plan, context, instruments);
    if (!instruments.prepare() || (plan.needsDisplay && !displayAnswers()))
        return 1;
    FixedStepClock fixedStep(plan.fps > 0 ? plan.fps : 1);
    if (!setUpRun(plan, context, instruments, fixedStep))
        return 1;
    std::unique_ptr<SliceClock> sliceClock;
    const bool loaded = loadRun(plan, instruments, sliceClock);
    playRun(instruments, loaded);
    return finishRun(instruments, loaded);
}
