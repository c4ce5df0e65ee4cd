#include "app/demo_run.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "app/capture.h"
#include "app/demo_bench.h"
#include "app/demo_script.h"
#include "app/screenshots.h"
#include "app/slice_clock.h"
#include "app/window_proc.h"
#include "controllers/controller.h"
#include "effects/garment_loading.h"
#include "platform/gl_window.h"
#include "engine/demo_engine.h"
#include "engine/live_reload.h"
#include "audio/music_player.h"
#include "services/timer.h"
#include "services/log.h"

namespace {

// The process-wide objects, constructed before main runs, in this order.
DemoEngine engine;
GLWindow window;
MusicPlayer music;

// The frame hooks: one function per moment of the frame, each calling the readers in the same
// order. A screenshot is read before the capture reads the same back buffer; the bench notes the
// time last, so that both reads are in the frame it measures.
void onLoadingPictureBegins(void* user, size_t)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->bench)
        readers->bench->onLoadingPicture();
}

void onLoadingPicturePresented(void* user, size_t)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->bench)
        readers->bench->onPresent();
}

void onRunStarted(void* user)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->bench)
        readers->bench->onFirstPoll();
}

void onFrameDrawn(void* user, const DemoFrame& frame)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->screenshots)
        readers->screenshots->take(frame.timeMs);
    if (readers->capture && !frame.held)
        readers->capture->frameDrawn();
}

void onFramePresented(void* user, const DemoFrame& frame)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->live)
        readers->live->picturePresented();
    if (frame.held)
        return;
    if (readers->capture)
        readers->capture->framePresented();
    if (readers->bench)
        readers->bench->onPresent();
}

void onRoundWithoutPicture(void* user, const DemoFrame&)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->capture)
        readers->capture->roundWithoutPicture();
}

bool onPictureWanted(void* user)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->live && readers->live->pictureOutdated())
        return true;
    return readers->screenshots && readers->engine && readers->screenshots->pending(readers->engine->frameTime());
}

void onEventsHandled(void* user)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->live)
        readers->live->update();
}

}  // namespace

DemoFrameHooks frameHooksFor(FrameReaders* readers)
{
    DemoFrameHooks hooks;
    hooks.user = readers;
    hooks.loadingPictureBegins = onLoadingPictureBegins;
    hooks.loadingPicturePresented = onLoadingPicturePresented;
    hooks.runStarted = onRunStarted;
    hooks.frameDrawn = onFrameDrawn;
    hooks.framePresented = onFramePresented;
    hooks.roundWithoutPicture = onRoundWithoutPicture;
    hooks.pictureWanted = onPictureWanted;
    hooks.eventsHandled = onEventsHandled;
    return hooks;
}

bool checkDataDirectory(const std::string& dir)
{
    std::error_code error;
    if (std::filesystem::is_directory(dir, error))
        return true;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    logMessage("kiro", "no data directory (%s under %s); run kiro from the directory that holds data/",
               dir.c_str(), cwd.string().c_str());
    return false;
}

bool createDemoWindow(GLWindow& target, const Options& options)
{
    const bool fullscreen = !options.windowed && options.capturePath.empty();
    return target.create(options.width, options.height, 0, fullscreen, demoWindowProc, "KIRO");
}

void startDemoAt(DemoEngine& target, MusicPlayer& player, uint32_t ms)
{
    target.setStartTime(ms);
    player.setTime(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX)));
}

int runDemo(const Options& options)
{
    // A capture renders on a fixed step too, at its own frame rate, and needs ffmpeg: without
    // it there is no point in opening a window.
    const bool capturing = !options.capturePath.empty();
    if (capturing && findProgram("ffmpeg").empty()) {
        logMessage("kiro", "--capture needs ffmpeg, which is not installed (Debian package: ffmpeg, "
                   "sudo apt-get install ffmpeg)");
        return 1;
    }

    // A bench measures the run from the music file on; --bench steps like --offline.
    std::unique_ptr<DemoBench> bench;
    if (options.bench || options.benchRealtime)
        bench = std::make_unique<DemoBench>(engine, options);
    const int captureFps = options.fps > 0 ? options.fps : kDefaultCaptureFps;
    const int offlineFps = bench ? bench->fps() : capturing ? captureFps : options.offlineFps;
    const bool offline = offlineFps > 0;

    // Offline frames do not follow the wall clock: the music then takes its position from the
    // engine's clock, frame by frame, and is not heard.
    if (offline)
        music.initOffline(&engine.timer());
    else
        music.init();
    if (bench)
        bench->beginMusic();
    music.open("data/olv.mp3");
    if (bench)
        bench->endMusic();

    if (!createDemoWindow(window, options)) {
        logMessage("kiro", "no window with an OpenGL context, the demo cannot run");
        music.close();
        return 1;
    }
    // On the real clock the frames follow the display; a fixed step draws as fast as it can.
    window.setPresentPacing(!offline);

    ControllerList controllers;
    writeDemoScript(engine, controllers, music);

    // Made once and never deleted, like the layers; the static keeps it reachable to the end.
    static GarmentLoading* loadingScreen = new GarmentLoading();

    FixedStepClock offlineClock(offline ? offlineFps : 1);
    if (offline)
        engine.setClock(&offlineClock);
    // Every run can take screenshots (F11); the capture joins below once it has started.
    Screenshots screenshots;
    screenshots.setWindow(&window);
    screenshots.setTimes(options.screenshotTimes);
    VideoCapture capture;
    FrameReaders readers;
    readers.engine = &engine;
    readers.screenshots = &screenshots;
    readers.bench = bench.get();
    engine.setFrameHooks(frameHooksFor(&readers));
    engine.setWindowProc(window.windowProc());
    setKeyTargets({&engine, &music, &screenshots});

    if (bench)
        bench->beginLoad();
    const bool loaded = engine.load(window.windowHandle(), loadingScreen);
    if (bench) {
        bench->endLoad(loaded);
        bench->beginRun();
    }

    startDemoAt(engine, music, options.startMs);
    // --slice: the slots are known once the loading phase has built the schedule.
    std::vector<uint32_t> slotStarts;
    for (const auto& slot : engine.schedule())
        slotStarts.push_back(slot.first);
    SliceClock sliceClock(offlineFps, options.sliceMs, slotStarts);
    if (offline && options.sliceMs > 0)
        engine.setClock(&sliceClock);
    bool captured = false;
    if (capturing && loaded) {
        CaptureSettings settings;
        settings.path = options.capturePath;
        settings.musicFile = music.isOpen() ? "data/olv.mp3" : "";
        settings.fps = captureFps;
        settings.width = window.width();
        settings.height = window.height();
        settings.startMs = engine.runStartMs();
        settings.endMs = engine.lastEnd();
        if (options.durationMs > 0 && settings.endMs > settings.startMs &&
            settings.endMs - settings.startMs > options.durationMs) {
            settings.endMs = settings.startMs + options.durationMs;
        }
        captured = capture.begin(settings, &engine);
        if (captured)
            readers.capture = &capture;
    }

    LiveReload live;
    if (loaded && liveReloadWanted(options)) {
        live.start(&engine, kDataDirectory);
        readers.live = &live;
        setLiveReloadTarget(&live);
    }
    if (!capturing || captured) {
        music.play();
        engine.run(window.windowHandle());
    }
    setLiveReloadTarget(nullptr);
    readers.live = nullptr;
    live.stop();
    if (bench)
        bench->endRun();
    screenshots.reportLeft();
    const int captureStatus = captured ? capture.finish() : 1;

    music.stop();
    music.close();
    setKeyTargets({});
    engine.setFrameHooks({});
    engine.setClock(nullptr);
    window.destroy();
    if (bench) {
        const int status = bench->report();
        return loaded ? status : 1;
    }
    if (capturing)
        return loaded ? captureStatus : 1;
    return loaded ? 0 : 1;
}
