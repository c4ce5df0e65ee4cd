#include "app/demo_run.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "app/demo_bench.h"
#include "app/demo_script.h"
#include "app/window_proc.h"
#include "controllers/controller.h"
#include "effects/garment_loading.h"
#include "platform/gl_window.h"
#include "runtime/demo_engine.h"
#include "runtime/music_player.h"
#include "runtime/timer.h"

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

int runDemo(const Options& options)
{
    // A bench measures the run from the music file on; --bench steps like --offline.
    std::unique_ptr<DemoBench> bench;
    if (options.bench || options.benchRealtime)
        bench = std::make_unique<DemoBench>(engine, options);
    const int offlineFps = bench ? bench->fps() : options.offlineFps;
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

    if (!window.create(1024, 768, 0, !options.windowed, demoWindowProc, "KIRO")) {
        std::fprintf(stderr, "kiro: no window with an OpenGL context, the demo cannot run\n");
        music.close();
        return 1;
    }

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

    music.play();
    engine.run(window.windowHandle());
    if (bench)
        bench->endRun();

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
    return loaded ? 0 : 1;
}
