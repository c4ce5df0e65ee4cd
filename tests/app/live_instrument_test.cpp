// The live reload as an instrument of the run, without GL: a problem the timeline file had when
// the demo script read it stands among the reload errors (what the HUD shows) from the moment the
// window is ready, and goes once the file is saved good; the timeline then is the file's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/live_instrument.h"
#include "engine/demo_engine.h"
#include "engine/timeline.h"
#include "support/log_recorder.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

class NothingLayer final : public Layer_Base {
public:
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void render(float) override {}
    void unload() override {}
};

TEST(LiveReloadInstrument, AStartUpTimelineProblemStandsUntilTheFileIsSavedGood)
{
    const ScratchDirectory data("kiro-live-instrument");
    const fs::path file = data.path() / kTimelineFileName;
    DemoEngine engine;
    NothingLayer a, b;
    engine.addLayer(&a, "a");
    engine.addLayer(&b, "b");
    engine.addEntry("a", 0, 0, 1000);
    const std::string told = file.string() + ":1: no layer is named 'c'";
    std::ofstream(file) << "c 0 0 1000\n";

    LiveReloadInstrument live(&engine, data.path().string(), true);
    live.setStartupTimelineProblem(&told);
    live.windowReady();
    EXPECT_EQ(live.reload().lastReloadError(), "timeline: " + told);
    ASSERT_TRUE(engine.load(nullptr, nullptr));
    live.runBegins(RunStart{true, 0, engine.lastEnd(), ""});

    {
        std::ofstream(file.string() + ".new") << "b 1 500 1500\n";
    }
    fs::rename(file.string() + ".new", file);
    LogRecorder logged;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!live.reload().lastReloadError().empty() && std::chrono::steady_clock::now() < deadline)
        live.eventsHandled();
    const std::string err = logged.text();
    EXPECT_EQ(live.reload().lastReloadError(), "") << err;
    ASSERT_EQ(engine.entries().size(), 1u);
    EXPECT_EQ(engine.entries()[0].layer, &b);
    EXPECT_EQ(engine.lastEnd(), 1500u);
    live.runEnds(RunEnd{});
    engine.stop();
}

}  // namespace
