#include "app/demo_run.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/capture.h"
#include "app/demo_bench.h"
#include "app/demo_script.h"
#include "app/hud.h"
#include "app/screenshots.h"
#include "app/slice_clock.h"
#include "app/window_proc.h"
#include "audio/music_player.h"
#include "controllers/controller.h"
#include "controllers/music_value_track.h"
#include "controllers/spectrum_analyzer.h"
#include "effects/garment_loading.h"
#include "engine/demo_engine.h"
#include "engine/live_reload.h"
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
    const bool hudInPicture = readers->hud && readers->hud->inPictures();
    if (hudInPicture)
        readers->hud->draw(frame);
    if (readers->screenshots)
        readers->screenshots->take(frame.timeMs);
    if (readers->capture && !frame.held)
        readers->capture->frameDrawn();
    if (readers->hud && !hudInPicture)
        readers->hud->draw(frame);
}

// M:SS.mmm
void formatDemoTime(uint32_t ms, char (&text)[24])
{
    std::snprintf(text, sizeof text, "%u:%02u.%03u", ms / 60000u, ms / 1000u % 60u, ms % 1000u);
}

void reportJump(FrameReaders* readers)
{
    if (!readers->jumpToReport || !readers->music || !readers->music->outputFollowsSetTime())
        return;
    readers->jumpToReport = false;
    // Both read at this one instant: the demo clock and the audio path.
    const uint32_t demoMs = readers->engine ? readers->engine->timeNowMs() : readers->jumpedTo;
    const int32_t musicMs = readers->music->outputTime();
    char to[24], at[24], heard[24];
    formatDemoTime(readers->jumpedTo, to);
    formatDemoTime(demoMs, at);
    formatDemoTime(static_cast<uint32_t>(std::max(musicMs, 0)), heard);
    logMessage("timeline", "moved to %s, at %s, music at %s", to, at, heard);
}

void onTimelineMoved(void* user, uint32_t ms)
{
    FrameReaders* readers = static_cast<FrameReaders*>(user);
    if (!readers->music)
        return;
    readers->music->setTime(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX)));
    readers->jumpToReport = true;
    readers->jumpedTo = ms;
    reportJump(readers);
}

void onFramePresented(void* user, const DemoFrame& frame)
{
    FrameReaders* readers = static_cast<FrameReaders*>(user);
    reportJump(readers);
    if (readers->live)
        readers->live->picturePresented();
    if (frame.held)
        return;
    if (readers->capture)
        readers->capture->framePresented();
    if (readers->bench)
        readers->bench->onPresent();
    // A bench of part of the timeline (--duration) ends with the frame that reaches its end, as
    // a capture does.
    if (readers->benchEndMs > 0 && frame.timeMs >= readers->benchEndMs)
        engine.stop();
}

void onRoundWithoutPicture(void* user, const DemoFrame&)
{
    FrameReaders* readers = static_cast<FrameReaders*>(user);
    reportJump(readers);
    if (readers->capture)
        readers->capture->roundWithoutPicture();
}

bool onPictureWanted(void* user)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    if (readers->live && readers->live->pictureOutdated())
        return true;
    const bool shotPending =
        readers->screenshots && readers->engine && readers->screenshots->pending(readers->engine->frameTime());
    return shotPending || (readers->hud && readers->hud->wantsPicture());
}

void onEventsHandled(void* user)
{
    const FrameReaders* readers = static_cast<const FrameReaders*>(user);
    // What the HUD's strip asked for in the last picture acts now, as a key would have.
    if (readers->hud)
        readers->hud->applyRequests(engine);
    if (!readers->live)
        return;
    readers->live->update();
    // The HUD shows the reload error still standing; copied only when it changed.
    if (readers->hud && readers->hud->reloadError() != readers->live->lastReloadError())
        readers->hud->setReloadError(readers->live->lastReloadError());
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
    hooks.timelineMoved = onTimelineMoved;
    hooks.eventsHandled = onEventsHandled;
    return hooks;
}

bool computeMusicValues(const MusicPlayer& playing, ControllerList& controllers, uint32_t endMs,
                        MusicValueTrack* values)
{
    values->clear();
    const auto* musicman = dynamic_cast<const Controller_SpectrumAnalyzer*>(controllers.findController("musicman"));
    MusicPlayer offline;
    offline.initOffline();
    return musicman != nullptr && offline.openCopyOf(playing) && values->compute(offline, *musicman, endMs);
}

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
    // A size the encoder cannot take is refused before the window opens and the demo loads.
    if (capturing && !checkCaptureEncoder(options.width, options.height, options.fps))
        return 1;

    // A bench measures the run from the music file on; --bench steps like --offline.
    std::unique_ptr<DemoBench> bench;
    if (options.bench || options.benchRealtime)
        bench = std::make_unique<DemoBench>(engine, options);
    const int captureFps = options.fps > 0 ? options.fps : kDefaultCaptureFps;
    const int offlineFps = bench ? bench->fps() : capturing ? captureFps : options.offlineFps;
    const bool offline = offlineFps > 0;

    // Played on the real clock, the demo is for someone watching: drawn off screen, where no
    // display answers, it would run with no window and no keys until killed.
    if (!offline && !platform::windowsReachAScreen()) {
        const char* display = std::getenv("DISPLAY");
        logMessage("kiro", "no display to play on (%s); real-time play needs one, --capture makes the video "
                   "without", display != nullptr && *display != '\0' ? ("DISPLAY=" + std::string(display) +
                   " does not answer").c_str() : "DISPLAY is not set");
        return 1;
    }

    // Offline frames do not follow the wall clock: the music then takes its position from the
    // engine's clock, frame by frame, and is not heard.
    if (offline)
        music.initOffline(&engine.timer());
    else
        music.init();
    if (bench)
        bench->beginMusic();
    music.open(dataFile(kMusicFile));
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
    // The HUD (F1, --hud) knows the timeline and the controllers once the script has filled them.
    Hud hud;
    hud.setInPictures(options.hud);
    hud.setShown(options.hud);
    hud.create(window.windowHandle(), &engine, &music, &controllers);
    // The strip's clicks and the music-value slider act only in real-time play, as the
    // timeline keys do.
    hud.setControlsLive(!offline && !bench, !offline && !bench);
    readers.hud = &hud;
    readers.music = &music;
    engine.setFrameHooks(frameHooksFor(&readers));
    engine.setWindowProc(window.windowProc());
    KeyTargets keyTargets{&engine, &music, &screenshots, &hud};
    // The fixed-step modes' frames are fixed steps of the timeline from its start, and a bench's
    // figures per slot are of a run straight through.
    keyTargets.timelineKeys = !offline && !bench;
    // Space would hold the clock of a fixed-step run: its frames must not depend on the keys.
    keyTargets.pauseKey = !offline && !bench;
    setKeyTargets(keyTargets);

    if (bench)
        bench->beginLoad();
    const bool loaded = engine.load(window.windowHandle(), loadingScreen);
    if (bench) {
        bench->endLoad(loaded);
        bench->beginRun();
    }

    // The HUD's strip draws the whole music's value; worked out once, where the HUD can be
    // shown: in real-time play, and with --hud.
    MusicValueTrack musicValues;
    if (loaded && (options.hud || !offline))
        computeMusicValues(music, controllers, engine.lastEnd(), &musicValues);
    hud.setMusicValues(&musicValues);

    startDemoAt(engine, music, options.startMs);
    if (bench && options.durationMs > 0)
        readers.benchEndMs = engine.runStartMs() + options.durationMs;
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
        settings.musicFile = music.isOpen() ? dataFile(kMusicFile) : "";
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
        live.start(&engine, dataDirectory());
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
    hud.destroy();
    window.destroy();
    int status = 0;
    if (bench)
        status = bench->report();
    else if (capturing)
        status = captureStatus;
    // A screenshot asked for and not saved (said when it happened) fails the run as well.
    if (!loaded || !screenshots.allSaved())
        status = status != 0 ? status : 1;
    return status;
}
