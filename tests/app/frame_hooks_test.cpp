// The engine's frame hooks, without a window: the order of the calls around every picture, the
// rounds without one, the held picture drawn for a screenshot asked for while paused, in a gap,
// before the first frame and as the main loop stops; the fixed-step count a capture takes from
// the engine, against the rounds the engine runs; and the screenshot taker's requests. Recording
// layers, a recording host and hand-stepped clocks are the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/screenshots.h"
#include "engine/demo_engine.h"
#include "services/timer.h"
#include "support/log_recorder.h"

namespace {

using Log = std::vector<std::string>;

class RecordingLayer : public Layer_Base {
public:
    RecordingLayer(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void render(float) override { log_.push_back(name_ + ".render"); }
    void redraw() override { log_.push_back(name_ + ".redraw"); }
    void unload() override { log_.push_back(name_ + ".unload"); }

private:
    std::string name_;
    Log& log_;
};

class RecordingScreen : public LoadingScreen {
public:
    explicit RecordingScreen(Log& log) : log_(log) {}
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void draw(float) override { log_.push_back("screen.draw"); }

private:
    Log& log_;
};

// Each round: the events it pumps. The clock moves 250 ms per round (while paused too); the
// host logs presents and sleeps with the engine's frame time.
class RoundHost : public DemoHost {
public:
    RoundHost(DemoEngine& engine, ManualClock& clock, Log& log) : engine_(engine), clock_(clock), log_(log) {}
    bool pollEvent(platform::Event* event) override
    {
        if (round_ < rounds.size() && next_ < rounds[round_].size()) {
            *event = rounds[round_][next_++];
            return true;
        }
        next_ = 0;
        ++round_;
        clock_.advanceMilliseconds(250);
        if (round_ > rounds.size() + 1000)
            engine_.stop();
        return false;
    }
    void present(platform::WindowHandle) override { log_.push_back("present@" + std::to_string(engine_.frameTime())); }
    void sleep(unsigned) override { log_.push_back("sleep@" + std::to_string(engine_.frameTime())); }

    std::vector<std::vector<platform::Event>> rounds;

private:
    DemoEngine& engine_;
    ManualClock& clock_;
    Log& log_;
    size_t round_ = 0;
    size_t next_ = 0;
};

platform::Event keyUp(platform::Key key)
{
    return {platform::EventType::KeyUp, key, false};
}

// The frame hooks' side: logs each call; wants a picture while `wanted` is above 0 and counts
// one down for each held picture drawn while it is; with endAfter above 0, wants the end of the
// run once that many new pictures were presented (and a picture with it when shotAtEnd).
struct HookLog {
    Log* log = nullptr;
    int wanted = 0;
    int endAfter = 0;
    bool shotAtEnd = false;
    int presented = 0;
};

DemoFrameHooks recordingHooks(HookLog* hooks)
{
    DemoFrameHooks h;
    h.user = hooks;
    h.loadingPictureBegins = [](void* u, size_t i) {
        static_cast<HookLog*>(u)->log->push_back("loading " + std::to_string(i));
    };
    h.loadingPicturePresented = [](void* u, size_t i) {
        static_cast<HookLog*>(u)->log->push_back("loading shown " + std::to_string(i));
    };
    h.runStarted = [](void* u) { static_cast<HookLog*>(u)->log->push_back("run"); };
    h.frameDrawn = [](void* u, const DemoFrame& f) {
        auto* recorded = static_cast<HookLog*>(u);
        recorded->log->push_back(std::string(f.held ? "held" : "drawn") + "@" + std::to_string(f.timeMs) + "#" +
                                 std::to_string(f.index));
        if (f.held && recorded->wanted > 0)
            --recorded->wanted;
    };
    h.framePresented = [](void* u, const DemoFrame& f) {
        auto* recorded = static_cast<HookLog*>(u);
        recorded->log->push_back(std::string(f.held ? "held shown" : "shown") + "@" + std::to_string(f.timeMs));
        if (!f.held && ++recorded->presented == recorded->endAfter && recorded->shotAtEnd)
            ++recorded->wanted;
    };
    h.stopWanted = [](void* u) {
        auto* recorded = static_cast<HookLog*>(u);
        return recorded->endAfter > 0 && recorded->presented >= recorded->endAfter;
    };
    h.roundWithoutPicture = [](void* u, const DemoFrame& f) {
        static_cast<HookLog*>(u)->log->push_back("no picture@" + std::to_string(f.timeMs));
    };
    h.pictureWanted = [](void* u) { return static_cast<HookLog*>(u)->wanted > 0; };
    h.timelineMoved = [](void* u, uint32_t ms) { static_cast<HookLog*>(u)->log->push_back("moved@" + std::to_string(ms)); };
    return h;
}

bool paused = false;
DemoEngine* keyTarget = nullptr;
int* wantedByF11 = nullptr;
uint32_t seekTarget = 0;

// Escape stops, Space pauses, F11 wants a picture, Right seeks to seekTarget: the window
// procedure's part, on release.
void keys(const platform::Event& event)
{
    if (event.type != platform::EventType::KeyUp)
        return;
    if (event.key == platform::Key::Escape)
        keyTarget->stop();
    if (event.key == platform::Key::Space) {
        paused = !paused;
        keyTarget->setPaused(paused);
    }
    if (event.key == platform::Key::F11)
        ++*wantedByF11;
    if (event.key == platform::Key::Right)
        keyTarget->seek(seekTarget);
}

class FrameHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hooks.log = &log;
        engine.setHost(&host);
        engine.setClock(&clock);
        engine.setFrameHooks(recordingHooks(&hooks));
        engine.setWindowProc(keys);
        keyTarget = &engine;
        wantedByF11 = &hooks.wanted;
        paused = false;
    }

    RecordingLayer& layer(const std::string& name)
    {
        layers.push_back(std::make_unique<RecordingLayer>(name, log));
        engine.addLayer(layers.back().get(), name);
        return *layers.back();
    }

    void loadAndRun(std::vector<std::vector<platform::Event>> rounds)
    {
        ASSERT_TRUE(engine.load(nullptr, nullptr));
        log.clear();
        host.rounds = std::move(rounds);
        engine.run(nullptr);
    }

    Log log;
    HookLog hooks;
    ManualClock clock;
    DemoEngine engine;
    RoundHost host{engine, clock, log};
    std::vector<std::unique_ptr<RecordingLayer>> layers;
};

TEST_F(FrameHooksTest, EveryPictureIsDrawnThenReportedThenPresentedThenReportedAgain)
{
    RecordingScreen screen(log);
    layer("A");
    engine.addEntry("A", 0, 0, 500);
    ASSERT_TRUE(engine.load(nullptr, &screen));
    EXPECT_EQ(log, (Log{"loading 0", "screen.draw", "present@0", "loading shown 0"}));
    log.clear();
    engine.run(nullptr);
    // The first round reads the clock where run started it.
    EXPECT_EQ(log, (Log{"run", "A.render", "drawn@0#0", "present@0", "shown@0", "A.render", "drawn@250#1",
                        "present@250", "shown@250", "A.render", "drawn@500#2", "present@500", "shown@500"}));
    EXPECT_EQ(engine.picturesDrawn(), 3u);
}

TEST_F(FrameHooksTest, AGapIsARoundWithoutPictureBeforeItsSleep)
{
    layer("A");
    engine.addEntry("A", 0, 0, 250);
    engine.addEntry("A", 0, 750, 1000);
    loadAndRun({});
    EXPECT_EQ(log, (Log{"run", "A.render", "drawn@0#0", "present@0", "shown@0", "A.render", "drawn@250#1",
                        "present@250", "shown@250", "no picture@500", "sleep@500", "no picture@750", "sleep@750",
                        "A.render", "drawn@1000#2", "present@1000", "shown@1000"}));
}

TEST_F(FrameHooksTest, APausedRoundDrawsNothingUntilAPictureIsWantedThenHoldsTheLastOneOnce)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 10000);
    engine.addEntry("B", 1, 0, 10000);
    const platform::Event space = keyUp(platform::Key::Space), f11 = keyUp(platform::Key::F11);
    loadAndRun({{}, {space}, {}, {f11}, {}, {space}, {keyUp(platform::Key::Escape)}});
    EXPECT_EQ(log, (Log{"run", "A.render", "B.render", "drawn@0#0", "present@0", "shown@0",
                        // Paused in the next round: rounds of nothing, then the held picture of
                        // the frame on screen, once.
                        "A.redraw", "B.redraw", "held@0#1", "present@250", "held shown@0",
                        // Resumed: the clock goes on from where the pause held it.
                        "A.render", "B.render", "drawn@250#1", "present@250", "shown@250", "A.unload", "B.unload"}));
    EXPECT_EQ(hooks.wanted, 0);
}

TEST_F(FrameHooksTest, ASeekWhilePausedRendersTheNewTimesPictureOnceAndStaysPaused)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 1000, 2000);
    seekTarget = 1500;
    const platform::Event space = keyUp(platform::Key::Space);
    loadAndRun({{}, {space}, {}, {keyUp(platform::Key::Right)}, {}, {keyUp(platform::Key::F11)}, {}, {space},
                {keyUp(platform::Key::Escape)}});
    EXPECT_EQ(log, (Log{"run", "A.render", "drawn@0#0", "present@0", "shown@0",
                        // Paused: the seek's picture is B's, rendered (not redrawn) at the new
                        // time, once; the rounds after it draw nothing.
                        "moved@1500", "B.render", "held@1500#1", "present@1500", "held shown@1500",
                        // A screenshot then holds that picture, drawn again.
                        "B.redraw", "held@1500#1", "present@1500", "held shown@1500",
                        // Resumed at the new time.
                        "B.render", "drawn@1500#1", "present@1500", "shown@1500", "A.unload", "B.unload"}));
    EXPECT_EQ(engine.picturesDrawn(), 2u);
}

TEST_F(FrameHooksTest, AShotAskedForBeforeTheFirstFrameWhilePausedHoldsTheFirstPicture)
{
    layer("A");
    engine.addEntry("A", 0, 0, 10000);
    // Keys released during loading all arrive in the first round.
    loadAndRun({{keyUp(platform::Key::Space), keyUp(platform::Key::F11)}, {}, {keyUp(platform::Key::Escape)}});
    // Nothing to draw again yet: the first picture itself, with no time passed.
    EXPECT_EQ(log, (Log{"run", "A.render", "held@0#0", "present@0", "held shown@0", "A.unload"}));
}

TEST_F(FrameHooksTest, AShotAskedForWithEscapeIsTakenBeforeTheLayersUnload)
{
    layer("A");
    engine.addEntry("A", 0, 0, 10000);
    loadAndRun({{}, {keyUp(platform::Key::F11), keyUp(platform::Key::Escape)}});
    EXPECT_EQ(log, (Log{"run", "A.render", "drawn@0#0", "present@0", "shown@0", "A.redraw", "held@0#1",
                        "present@0", "held shown@0", "A.unload"}));
    // Stopped after the main loop, the engine draws nothing for a wanted picture.
    log.clear();
    hooks.wanted = 1;
    engine.stop();
    EXPECT_TRUE(log.empty());
}

TEST_F(FrameHooksTest, AShotWantedInAGapHoldsTheLastPictureDrawn)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 250);
    engine.addEntry("B", 0, 750, 1000);
    loadAndRun({{}, {keyUp(platform::Key::F11)}});
    EXPECT_EQ(log, (Log{"run", "A.render", "drawn@0#0", "present@0", "shown@0", "A.render", "drawn@250#1",
                        "present@250", "shown@250", "A.redraw", "held@250#2", "present@500", "held shown@250",
                        "no picture@500", "sleep@500", "no picture@750", "sleep@750", "B.render", "drawn@1000#2",
                        "present@1000", "shown@1000"}));
}

// A hook that wants the end gets it at the start of the next round, outside every hook: the
// engine stops there as stop does, a picture wanted then held first, and draws nothing more.
TEST_F(FrameHooksTest, AnEndWantedStopsTheRunAtTheNextRoundWithTheWantedPictureFirst)
{
    layer("A");
    engine.addEntry("A", 0, 0, 10000);
    hooks.endAfter = 2;
    hooks.shotAtEnd = true;
    loadAndRun({});
    EXPECT_EQ(log, (Log{"run", "A.render", "drawn@0#0", "present@0", "shown@0", "A.render", "drawn@250#1",
                        "present@250", "shown@250", "A.redraw", "held@250#2", "present@250", "held shown@250",
                        "A.unload"}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    EXPECT_EQ(hooks.wanted, 0);
}

// The capture's frame count comes from the engine: on a FixedStepClock the rounds with a picture
// (drawn or a gap's) until the frame time reaches the end are what fixedStepPictures says.
TEST(FixedStepPictures, CountTheRoundsTheEngineRuns)
{
    struct Case {
        int fps;
        uint32_t startMs;
        uint32_t untilMs;
    };
    int64_t all = 0;
    for (const Case& c : {Case{10, 0, 3000}, Case{7, 0, 1100}, Case{60, 1000, 2000}, Case{3, 0, 5000},
                          Case{1, 4500, 6000}, Case{60, 5000, 5000}, Case{24, 250, 4999}}) {
        Log log;
        DemoEngine engine;
        RecordingLayer a("A", log), b("B", log);
        engine.addLayer(&a, "A");
        engine.addLayer(&b, "B");
        engine.addEntry("A", 0, 0, 2000);
        engine.addEntry("B", 0, 2500, 5000);     // a gap from 2000 to 2500
        engine.setStartTime(c.startMs);
        FixedStepClock clock(c.fps);
        engine.setClock(&clock);
        struct Count {
            uint32_t untilMs;
            int64_t pictures = 0;
            bool reached = false;
        } count{c.untilMs};
        DemoFrameHooks hooks;
        hooks.user = &count;
        auto picture = [](void* u, const DemoFrame& f) {
            auto* n = static_cast<Count*>(u);
            ++n->pictures;
            n->reached = n->reached || f.timeMs >= n->untilMs;
        };
        hooks.framePresented = picture;
        hooks.roundWithoutPicture = picture;
        hooks.stopWanted = [](void* u) { return static_cast<Count*>(u)->reached; };
        engine.setFrameHooks(hooks);
        struct Quiet : DemoHost {
            bool pollEvent(platform::Event*) override { return false; }
            void present(platform::WindowHandle) override {}
            void sleep(unsigned) override {}
        } host;
        engine.setHost(&host);
        ASSERT_TRUE(engine.load(nullptr, nullptr));
        engine.run(nullptr);
        EXPECT_EQ(count.pictures, engine.fixedStepPictures(c.fps, c.untilMs))
            << c.fps << " fps from " << c.startMs << " until " << c.untilMs;
        all += count.pictures;
    }
    EXPECT_GT(all, 100) << "the cases ran no frames: the comparison proved nothing";
}

// ---------------------------------------------------------------------------------------------
// The screenshot taker's requests, without a window
// ---------------------------------------------------------------------------------------------

TEST(Screenshots, EachRequestAndEachTimeReachedIsOneShotOfTheNextPicture)
{
    Screenshots shots;
    shots.setTimes({100, 100, 400});
    EXPECT_FALSE(shots.pending(99));
    EXPECT_TRUE(shots.pending(100));
    shots.request();
    shots.request();
    EXPECT_TRUE(shots.pending(0));
    shots.take(0);      // the two requests; the times are not reached
    EXPECT_EQ(shots.requested(), 0u);
    EXPECT_EQ(shots.timesLeft(), 3u);
    shots.take(250);    // both shots at 100 ms
    EXPECT_EQ(shots.timesLeft(), 1u);
    EXPECT_FALSE(shots.pending(399));
    LogRecorder logged;
    shots.reportLeft();
    const std::string said = logged.text();
    EXPECT_EQ(said.rfind("screenshots: ", 0), 0u) << said;
    EXPECT_NE(said.find("400 ms"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(shots.pending(1000));
}

TEST(Screenshots, NothingLeftSaysNothing)
{
    Screenshots shots;
    shots.setTimes({0});
    shots.request();
    shots.take(0);
    LogRecorder logged;
    shots.reportLeft();
    EXPECT_EQ(logged.text(), "");
}

TEST(Screenshots, ARequestNoPictureServedIsSaidAtTheEnd)
{
    Screenshots shots;
    shots.request();
    LogRecorder logged;
    shots.reportLeft();
    const std::string said = logged.text();
    EXPECT_NE(said.find("screenshots: "), std::string::npos) << said;
    EXPECT_FALSE(shots.pending(0));
}

}  // namespace
