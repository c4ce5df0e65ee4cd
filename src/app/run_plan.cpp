#include "app/run_plan.h"

#include "app/capture.h"
#include "app/demo_bench.h"
#include "app/hud.h"
#include "app/live_instrument.h"
#include "app/screenshots.h"
#include "app/timeline_jumps.h"
#include "services/data_directory.h"

namespace {

std::unique_ptr<Instrument> makeTimelineJumps(RunContext& context)
{
    return std::make_unique<TimelineJumps>(context.engine, context.music);
}

std::unique_ptr<Instrument> makeLiveReload(RunContext& context)
{
    auto live = std::make_unique<LiveReloadInstrument>(context.engine, dataDirectory(), context.plan->liveReload);
    live->setStartupTimelineProblem(&context.timelineProblem);
    context.live = live.get();
    return live;
}

std::unique_ptr<Instrument> makeHud(RunContext& context)
{
    auto hud = std::make_unique<Hud>();
    hud->setShown(context.plan->hudShown);
    hud->setSources(context.window, context.engine, context.music, context.controllers);
    hud->followReloads(context.live != nullptr ? &context.live->reload() : nullptr);
    hud->setStripControls(context.engine, context.plan->stripSeeks, context.plan->musicValueSlider,
                          context.plan->hudMusicValues);
    context.hud = hud.get();
    return hud;
}

std::unique_ptr<Instrument> makeScreenshots(RunContext& context)
{
    auto screenshots = std::make_unique<Screenshots>();
    screenshots->setWindow(context.window);
    screenshots->setEngine(context.engine);
    screenshots->setTimes(context.plan->options.screenshotTimes);
    context.screenshots = screenshots.get();
    return screenshots;
}

std::unique_ptr<Instrument> makeCapture(RunContext& context)
{
    const RunPlan& plan = *context.plan;
    CaptureSettings settings;
    settings.path = plan.options.capturePath;
    settings.fps = plan.fps;
    settings.width = plan.width;
    settings.height = plan.height;
    return std::make_unique<VideoCapture>(settings, plan.lengthMs);
}

std::unique_ptr<Instrument> makeBench(RunContext& context)
{
    return std::make_unique<DemoBench>(*context.engine, context.plan->options);
}

}  // namespace

RunPlan planRun(const Options& options)
{
    RunPlan plan;
    plan.options = options;
    const bool capture = !options.capturePath.empty();
    const bool bench = options.bench || options.benchRealtime;

    // The fixed step: --bench at --fps (default 60), --capture at --fps (default 60), --offline
    // at its own rate; the real-time bench and play follow the steady clock.
    if (options.bench)
        plan.fps = options.fps > 0 ? options.fps : kDefaultBenchFps;
    else if (capture)
        plan.fps = options.fps > 0 ? options.fps : kDefaultCaptureFps;
    else
        plan.fps = options.offlineFps;
    const bool fixedStep = plan.fps > 0;
    plan.clock = !fixedStep ? RunClock::RealTime : options.sliceMs > 0 ? RunClock::Slice : RunClock::FixedStep;
    plan.sliceMs = plan.clock == RunClock::Slice ? options.sliceMs : 0;

    // Fixed-step frames do not follow the wall clock: the music then takes its position from the
    // engine's clock and is not heard; the frames are drawn as fast as they can be.
    plan.musicHeard = !fixedStep;
    plan.paceToDisplay = !fixedStep;
    // Played on the real clock the demo is for someone watching, which needs a display.
    plan.needsDisplay = !fixedStep;
    plan.fullscreen = !options.windowed && !capture;
    plan.width = options.width;
    plan.height = options.height;
    plan.startMs = options.startMs;
    plan.lengthMs = capture || bench ? options.durationMs : 0;

    // A fixed-step run's frames are fixed steps of the timeline from its start, and a bench's
    // figures per slot are of a run straight through: neither moves on the timeline, and Space
    // would hold the clock of frames that must not depend on the keys.
    plan.timelineKeys = !fixedStep && !bench;
    plan.pauseKey = !fixedStep && !bench;
    plan.liveReload = liveReloadWanted(options);
    plan.hudShown = options.hud;
    plan.hudInPictures = options.hud;
    // The strip acts as the timeline keys do; the music value a fixed-step run's frames show is
    // the music's, or the command line's, never the mouse's. Its music row is worked out where
    // someone watching may show the HUD, or --hud shows it: not in a bench's measured run.
    plan.hudMusicValues = plan.timelineKeys || options.hud;
    plan.stripSeeks = plan.timelineKeys;
    plan.musicValue = options.musicValue;
    plan.musicValueSlider = plan.timelineKeys && options.musicValue < 0.0f;

    plan.instruments.push_back({"timeline jumps", makeTimelineJumps});
    // In every run, for F5; it watches the data directory where plan.liveReload says so.
    plan.instruments.push_back({"live reload", makeLiveReload});
    if (plan.hudInPictures)
        plan.instruments.push_back({"hud", makeHud});
    plan.instruments.push_back({"screenshots", makeScreenshots});
    if (capture)
        plan.instruments.push_back({"capture", makeCapture});
    if (bench)
        plan.instruments.push_back({"bench", makeBench});
    if (!plan.hudInPictures)
        plan.instruments.push_back({"hud", makeHud});
    return plan;
}
