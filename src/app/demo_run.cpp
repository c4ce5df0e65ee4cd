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
#include "app/slice_clock.h"
#include "app/window_proc.h"
#include "controllers/controller.h"
#include "effects/garment_loading.h"
#include "platform/gl_window.h"
#include "engine/demo_engine.h"
#include "audio/music_player.h"
#include "services/timer.h"

namespace {

// The process-wide objects, constructed before main runs, in this order.
DemoEngine engine;
GLWindow window;
MusicPlayer music;

// Presents through the platform and saves a screenshot in the first round whose demo time
// reaches each requested time. A round without a picture (a gap) still counts: the screenshot
// then shows what stays on screen, the last presented frame.
class ScreenshotHost : public DemoHost {
public:
    explicit ScreenshotHost(const std::vector<uint32_t>& times) : times_(times) {}

    void present(platform::WindowHandle handle) override
    {
        DemoHost::present(handle);
        takeDueScreenshots();
    }
    void sleep(unsigned milliseconds) override
    {
        takeDueScreenshots();
        DemoHost::sleep(milliseconds);
    }

private:
    void takeDueScreenshots()
    {
        // The loading phase presents its pictures through this host too, with the demo time
        // still at 0: those are no frames of the demo, and a shot asked for at 0 ms must show
        // the first one that is (or none, when the loading fails).
        if (engine.state() != DemoEngine::Running && engine.state() != DemoEngine::Paused)
            return;
        while (next_ < times_.size() && engine.frameTime() >= times_[next_]) {
            window.screenshot();
            ++next_;
        }
    }

    const std::vector<uint32_t>& times_;
    size_t next_ = 0;
};

}  // namespace

bool checkDataDirectory(const std::string& dir)
{
    std::error_code error;
    if (std::filesystem::is_directory(dir, error))
        return true;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    std::fprintf(stderr, "kiro: no data directory (%s under %s); run kiro from the directory that holds data/\n",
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
        std::fprintf(stderr, "kiro: --capture needs ffmpeg, which is not installed (Debian package: ffmpeg, "
                             "sudo apt-get install ffmpeg)\n");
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
        std::fprintf(stderr, "kiro: no window with an OpenGL context, the demo cannot run\n");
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
    ScreenshotHost screenshots(options.screenshotTimes);
    if (!options.screenshotTimes.empty())
        engine.setHost(&screenshots);
    LoadingScreen* shownScreen = loadingScreen;
    if (bench) {
        engine.setHost(bench->host(options.screenshotTimes.empty() ? nullptr : &screenshots));
        shownScreen = bench->loadingScreen(loadingScreen);
    }
    engine.setWindowProc(window.windowProc());
    setKeyTargets({&engine, &music, &window});

    if (bench)
        bench->beginLoad();
    const bool loaded = engine.load(window.windowHandle(), shownScreen);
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
    VideoCapture capture;
    bool captured = false;
    if (capturing && loaded) {
        CaptureSettings settings;
        settings.path = options.capturePath;
        settings.musicFile = music.isOpen() ? "data/olv.mp3" : "";
        settings.fps = captureFps;
        settings.width = window.width();
        settings.height = window.height();
        settings.startMs = std::max(options.startMs, engine.firstStart());
        settings.endMs = engine.lastEnd();
        if (options.durationMs > 0 && settings.endMs > settings.startMs &&
            settings.endMs - settings.startMs > options.durationMs) {
            settings.endMs = settings.startMs + options.durationMs;
        }
        captured = capture.begin(settings, &engine, options.screenshotTimes.empty() ? nullptr : &screenshots);
        if (captured)
            engine.setHost(&capture);
    }

    if (!capturing || captured) {
        music.play();
        engine.run(window.windowHandle());
    }
    if (bench)
        bench->endRun();
    const int captureStatus = captured ? capture.finish() : 1;

    music.stop();
    music.close();
    setKeyTargets({});
    engine.setHost(nullptr);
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
