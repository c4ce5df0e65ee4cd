// The demo clock and the engine's timeline, loading phase and main loop, run without a window:
// recording layers, a host that hands out scripted events and records what is presented, and a
// clock stepped by hand between rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "engine/demo_engine.h"
#include "services/timer.h"

namespace {

using Log = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Timer
// ---------------------------------------------------------------------------------------------

TEST(Timer, StartThenUpdateGivesTheOffsetPlusTheFirstStep)
{
    ManualClock clock;
    Timer timer;
    timer.setClock(&clock);
    timer.start(2.5f);
    EXPECT_FLOAT_EQ(timer.time(), 2.5f);
    clock.advanceMicroseconds(3);
    timer.update(true);
    EXPECT_NEAR(timer.time(), 2.500003, 3e-7);
    EXPECT_FLOAT_EQ(timer.delta(), 3e-6f);
}

TEST(Timer, OnThePlatformCounterTheFirstStepIsSmallAndNotNegative)
{
    Timer timer;
    timer.start(2.5f);
    timer.update(true);
    EXPECT_GE(timer.delta(), 0.0f);
    EXPECT_GE(timer.time(), 2.5f);
    // Generous: only a counter read in the wrong unit would land this far off.
    EXPECT_LT(timer.time(), 3.5f);
}

TEST(Timer, StepsTakenWithoutAccumulatingMoveOnlyTheDelta)
{
    ManualClock clock;
    Timer timer;
    timer.setClock(&clock);
    timer.start(0.75f);
    for (bool accumulate : {true, false, true}) {
        clock.advanceMilliseconds(1000);
        timer.update(accumulate);
        EXPECT_FLOAT_EQ(timer.delta(), 1.0f);
    }
    EXPECT_FLOAT_EQ(timer.time(), 2.75f);
}

TEST(Timer, DeltaIsNeverNegative)
{
    ManualClock clock;
    Timer timer;
    timer.setClock(&clock);
    timer.start(0.0f);
    float lastTime = timer.time();
    // Microsecond steps, zero steps, a step back (a counter that misbehaves) and long steps.
    for (int64_t step : {0, 1, 7, 0, -5000, 3, 1000000, 0, -1, 33333, 16667}) {
        clock.advanceMicroseconds(step);
        timer.update(true);
        EXPECT_GE(timer.delta(), 0.0f) << "after a step of " << step << " us";
        EXPECT_GE(timer.time(), lastTime);
        lastTime = timer.time();
    }
}

TEST(Timer, FixedStepClockAdvancesExactlyOneFramePerRound)
{
    FixedStepClock clock(50);
    Timer timer;
    timer.setClock(&clock);
    timer.start(0.0f);
    for (int round = 1; round <= 6000; ++round) {
        timer.update(true);
        // The step is the difference of two float times, so it carries their rounding.
        ASSERT_NEAR(timer.delta(), 0.02f, 1e-5f) << "round " << round;
        if (round == 50) {
            EXPECT_FLOAT_EQ(timer.time(), 1.0f);
        }
    }
    // Elapsed is recomputed from the start count, so two minutes of frames add up exactly.
    EXPECT_FLOAT_EQ(timer.time(), 120.0f);
}

TEST(Timer, SetTimeReplacesTheAccumulatedTimeAndKeepsTheOffset)
{
    ManualClock clock;
    Timer timer;
    timer.setClock(&clock);
    timer.start(1.0f);
    clock.advanceMilliseconds(500);
    timer.update(true);
    timer.setTime(10.0f);
    EXPECT_FLOAT_EQ(timer.time(), 11.0f);
}

// ---------------------------------------------------------------------------------------------
// Test doubles: the inputs of the engine
// ---------------------------------------------------------------------------------------------

class RecordingLayer : public Layer_Base {
public:
    RecordingLayer(std::string name, Log& log, bool loads = true) : name_(std::move(name)), log_(log), loads_(loads) {}

    bool load(GL_TextureContainer*, ControllerList*) override
    {
        log_.push_back(name_ + ".load");
        return loads_;
    }
    void render(float dt) override
    {
        log_.push_back(name_ + ".render");
        steps.push_back(dt);
    }
    void unload() override { log_.push_back(name_ + ".unload"); }

    std::vector<float> steps;

private:
    std::string name_;
    Log& log_;
    bool loads_;
};

class RecordingScreen : public LoadingScreen {
public:
    RecordingScreen(Log& log, bool loads = true) : log_(log), loads_(loads) {}
    bool load(GL_TextureContainer*, ControllerList*) override
    {
        log_.push_back("screen.load");
        return loads_;
    }
    void draw(float progress) override
    {
        log_.push_back("screen.draw");
        progress_.push_back(progress);
    }
    const std::vector<float>& progress() const { return progress_; }

private:
    Log& log_;
    bool loads_;
    std::vector<float> progress_;
};

class RecordingController : public Controller_Base {
public:
    RecordingController() : Controller_Base("recorder") {}
    void update(float dt) override { steps.push_back(dt); }
    void trigger() override {}
    std::vector<float> steps;
};

// One round of the main loop as the host sees it: the wall-clock time the Timer reads in that
// round and the events pending in it.
struct Round {
    int64_t wallMs = 0;
    std::vector<platform::Event> events = {};
};

platform::Event keyUp(platform::Key key)
{
    return {platform::EventType::KeyUp, key, false};
}

platform::Event keyDown(platform::Key key, bool repeat = false)
{
    return {platform::EventType::KeyDown, key, repeat};
}

platform::Event quitRequest()
{
    return {platform::EventType::Quit, platform::Key::Unknown, false};
}

// Hands out each round's events, records presents and sleeps with the frame's demo time, and
// sets the clock for the next round when a round's pump ends (the Timer reads it at the start
// of the next round). Round 0 reads the same counter value as Timer::start, so its wallMs is 0.
// The demo time is a float sum of float steps truncated to whole ms, so the scripts use times
// the float clock holds exactly (whole seconds, halves, quarters, 10.5 s and its next ms).
class ScriptedHost : public DemoHost {
public:
    ScriptedHost(DemoEngine& engine, ManualClock& clock, Log& log) : engine_(engine), clock_(clock), log_(log) {}

    void script(std::vector<Round> rounds)
    {
        rounds_ = std::move(rounds);
        clock_.setMilliseconds(0);
    }

    bool pollEvent(platform::Event* event) override
    {
        if (!inPump_) {
            inPump_ = true;
            next_ = 0;
        }
        if (taken_ < rounds_.size() && next_ < rounds_[taken_].events.size()) {
            *event = rounds_[taken_].events[next_++];
            return true;
        }
        // Beyond the script the clock runs on by a second per round; a loop that never ends is
        // asked to quit.
        if (taken_ > rounds_.size() + 100000) {
            ADD_FAILURE() << "the main loop did not end";
            *event = quitRequest();
            return true;
        }
        inPump_ = false;
        ++taken_;
        if (taken_ < rounds_.size())
            clock_.setMilliseconds(rounds_[taken_].wallMs);
        else
            clock_.advanceMilliseconds(1000);
        return false;
    }
    void present(platform::WindowHandle) override { log_.push_back("present@" + std::to_string(engine_.frameTime())); }
    void sleep(unsigned ms) override { log_.push_back("sleep" + std::to_string(ms) + "@" + std::to_string(engine_.frameTime())); }

    size_t roundsTaken() const { return taken_; }

private:
    DemoEngine& engine_;
    ManualClock& clock_;
    Log& log_;
    std::vector<Round> rounds_;
    size_t taken_ = 0;
    size_t next_ = 0;
    bool inPump_ = false;
};

// The window procedure's part in these tests: Escape and Space act on release, as in the demo;
// each release of Right seeks to the next of seekTargets, L turns the slot loop on and off.
DemoEngine* keyTarget = nullptr;
bool keyPaused = false;
std::vector<uint32_t> seekTargets;
size_t nextSeek = 0;
// Each release of F5 puts the next of these in place of the timeline, as a saved timeline file
// does; whether the engine took it is recorded.
std::vector<std::vector<TimelineEntry>> timelines;
std::vector<bool> timelinesTaken;

void testWindowProc(const platform::Event& event)
{
    if (event.type != platform::EventType::KeyUp)
        return;
    if (event.key == platform::Key::Escape)
        keyTarget->stop();
    if (event.key == platform::Key::Space) {
        keyPaused = !keyPaused;
        keyTarget->setPaused(keyPaused);
    }
    if (event.key == platform::Key::Right) {
        ASSERT_LT(nextSeek, seekTargets.size());
        keyTarget->seek(seekTargets[nextSeek++]);
    }
    if (event.key == platform::Key::L)
        keyTarget->setSlotLoop(!keyTarget->slotLoop());
    if (event.key == platform::Key::F5) {
        ASSERT_LT(timelinesTaken.size(), timelines.size());
        timelinesTaken.push_back(keyTarget->replaceTimeline(timelines[timelinesTaken.size()]));
    }
}

// The jumps the engine reports to its frame hooks, in the same log as the pictures.
DemoFrameHooks movesLoggedIn(Log* log)
{
    DemoFrameHooks hooks;
    hooks.user = log;
    hooks.timelineMoved = [](void* user, uint32_t ms) { static_cast<Log*>(user)->push_back("moved@" + std::to_string(ms)); };
    return hooks;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setHost(&host);
        engine.setClock(&clock);
        engine.setWindowProc(testWindowProc);
        keyTarget = &engine;
        keyPaused = false;
        seekTargets.clear();
        nextSeek = 0;
        timelines.clear();
        timelinesTaken.clear();
    }

    RecordingLayer& layer(const std::string& name, bool loads = true)
    {
        layers.push_back(std::make_unique<RecordingLayer>(name, log, loads));
        engine.addLayer(layers.back().get(), name);
        return *layers.back();
    }

    // Loads (no loading screen), forgets the loading phase's log, and runs the script.
    void loadAndRun(std::vector<Round> rounds)
    {
        ASSERT_TRUE(engine.load(nullptr, nullptr));
        log.clear();
        host.script(std::move(rounds));
        engine.run(nullptr);
    }

    Log log;
    ManualClock clock;
    DemoEngine engine;
    ScriptedHost host{engine, clock, log};
    std::vector<std::unique_ptr<RecordingLayer>> layers;
};

// ---------------------------------------------------------------------------------------------
// Timeline and main loop
// ---------------------------------------------------------------------------------------------

TEST_F(EngineTest, BackToBackEntriesSwitchOneMillisecondAfterTheSharedTime)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 10500);
    engine.addEntry("B", 0, 10500, 20500);
    loadAndRun({{0}, {10500}, {10501}, {20500}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@10500", "B.render", "present@10501", "B.render",
                        "present@20500"}));
    // Reaching the end exactly: the last frame is drawn and the layers stay loaded.
    EXPECT_EQ(engine.state(), DemoEngine::Running);
    EXPECT_EQ(host.roundsTaken(), 4u);
    EXPECT_EQ(engine.layers().size(), 2u);
}

TEST_F(EngineTest, PassingTheEndInsideAFrameStopsInThatFrame)
{
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    loadAndRun({{0}, {500}, {1001}, {1500}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@500", "A.unload"}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    EXPECT_EQ(host.roundsTaken(), 3u);
    EXPECT_TRUE(engine.layers().empty());
}

TEST_F(EngineTest, ReachingTheEndExactlyDrawsTheLastFrameWithoutUnloading)
{
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    loadAndRun({{0}, {500}, {1000}, {1500}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@500", "A.render", "present@1000"}));
    EXPECT_EQ(engine.state(), DemoEngine::Running);
    EXPECT_EQ(host.roundsTaken(), 3u);
}

TEST_F(EngineTest, TracksAreDrawnInAscendingOrderEveryFrame)
{
    layer("top");
    layer("bottom");
    layer("high");
    engine.addEntry("top", 1, 0, 1000);
    engine.addEntry("high", 7, 0, 1000);
    engine.addEntry("bottom", 0, 0, 1000);
    loadAndRun({{0}, {250}, {500}, {1000}});
    Log frame{"bottom.render", "top.render", "high.render"};
    Log want;
    for (const char* shown : {"present@0", "present@250", "present@500", "present@1000"}) {
        want.insert(want.end(), frame.begin(), frame.end());
        want.push_back(shown);
    }
    EXPECT_EQ(log, want);
}

TEST_F(EngineTest, AnEntryThatEndsWhereItStartsIsNeverDrawn)
{
    layer("A");
    RecordingLayer& empty = layer("Z");
    engine.addEntry("A", 0, 0, 2000);
    engine.addEntry("Z", 1, 1000, 1000);
    engine.addEntry("Z", 2, 0, 0);
    loadAndRun({{0}, {999}, {1000}, {1001}, {1500}, {2000}});
    EXPECT_TRUE(empty.steps.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "A.render"), 6);
}

TEST_F(EngineTest, AGapPresentsNothingAndSleeps)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 2000, 3000);
    loadAndRun({{0}, {1000}, {1500}, {1750}, {2000}, {2500}, {3000}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@1000", "sleep1@1500", "sleep1@1750",
                        // At a key the slot before it is still in use: B shows only after 2000.
                        "sleep1@2000", "B.render", "present@2500", "B.render", "present@3000"}));
}

TEST_F(EngineTest, TheClockStartsAtTheFirstEntry)
{
    layer("A");
    engine.addEntry("A", 0, 5000, 6000);
    loadAndRun({{0}, {250}, {1000}});
    EXPECT_EQ(log, (Log{"A.render", "present@5000", "A.render", "present@5250", "A.render", "present@6000"}));
    EXPECT_EQ(engine.firstStart(), 5000u);
}

TEST_F(EngineTest, EscapeDuringAFrameSkipsItAndUnloadsEveryLayerOnce)
{
    layer("A");
    layer("B");
    layer("unnamed");
    engine.addEntry("A", 0, 0, 10000);
    engine.addEntry("B", 1, 0, 10000);
    loadAndRun({{0}, {100}, {200, {keyUp(platform::Key::Escape)}}, {300}});
    EXPECT_EQ(log, (Log{"A.render", "B.render", "present@0", "A.render", "B.render", "present@100", "A.unload",
                        "B.unload", "unnamed.unload"}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    EXPECT_EQ(host.roundsTaken(), 3u);
    EXPECT_EQ(engine.textures(), nullptr);
    // A later stop finds nothing left to unload.
    log.clear();
    engine.stop();
    EXPECT_TRUE(log.empty());
}

TEST_F(EngineTest, AQuitRequestStopsTheEngineWithoutAWindowProcedure)
{
    engine.setWindowProc(nullptr);
    layer("A");
    engine.addEntry("A", 0, 0, 10000);
    loadAndRun({{0}, {100, {quitRequest()}}, {200}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.unload"}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
}

TEST_F(EngineTest, PressesAndRepeatsDoNothingUntilTheKeyIsReleased)
{
    layer("A");
    engine.addEntry("A", 0, 0, 10000);
    const platform::Event held[] = {keyDown(platform::Key::Escape), keyDown(platform::Key::Escape, true),
                                    keyDown(platform::Key::Space), keyDown(platform::Key::Space, true)};
    loadAndRun({{0}, {100, {held[0], held[2]}}, {200, {held[1], held[3]}}, {300, {keyUp(platform::Key::Escape)}}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@100", "A.render", "present@200", "A.unload"}));
}

TEST_F(EngineTest, PausingForTwoSecondsHoldsTheClockAndDelaysTheEnd)
{
    ControllerList controllers;
    auto* recorder = new RecordingController();
    controllers.add(recorder);
    engine.setControllers(&controllers);
    RecordingLayer& a = layer("A");
    engine.addEntry("A", 0, 0, 10000);
    const platform::Event space = keyUp(platform::Key::Space);
    loadAndRun({{0}, {1000, {space}}, {2000}, {3000, {space}}, {3500}, {11500}, {12000}, {12500}});
    // Rounds 1 and 2 are paused: nothing drawn, nothing presented, no sleep. Round 3 resumes
    // with the clock where it stood; the first accumulating step after it is one round long.
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@1000", "A.render", "present@1500", "A.render",
                        "present@9500", "A.render", "present@10000"}));
    // The entry ended at 12 s of wall-clock time instead of 10 s; the loop left at its check.
    EXPECT_EQ(host.roundsTaken(), 7u);
    EXPECT_EQ(engine.state(), DemoEngine::Running);
    // Controllers are not advanced while paused, and get the same step as the layers.
    EXPECT_EQ(recorder->steps, a.steps);
    EXPECT_EQ(recorder->steps.size(), 5u);
    engine.stop();
}

TEST_F(EngineTest, APauseRequestAfterStopLeavesTheEngineStopped)
{
    layer("A");
    engine.addEntry("A", 0, 0, 10000);
    // Escape and then Space in the same pump: the pause must not bring back a stopped engine.
    loadAndRun({{0}, {100, {keyUp(platform::Key::Escape), keyUp(platform::Key::Space)}}, {200}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.unload"}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    for (bool paused : {true, false, true}) {
        engine.setPaused(paused);
        EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    }
}

TEST_F(EngineTest, APauseRequestBeforeTheMainLoopIsIgnored)
{
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    engine.setPaused(true);
    EXPECT_EQ(engine.state(), DemoEngine::Created);
    ASSERT_TRUE(engine.load(nullptr, nullptr));
    engine.setPaused(false);
    EXPECT_EQ(engine.state(), DemoEngine::Loaded);
}

TEST_F(EngineTest, MoreTracksThanTheDrawListHoldsDrawsTheLowest512)
{
    constexpr uint32_t kTracks = 600;
    // Added from the highest track down, so that only the track order can put them right.
    for (uint32_t i = 0; i < kTracks; ++i)
        layer("L" + std::to_string(i));
    for (uint32_t i = kTracks; i-- > 0;)
        ASSERT_TRUE(engine.addEntry("L" + std::to_string(i), i, 0, 1000));
    loadAndRun({{0}, {1000}});
    Log frame;
    for (uint32_t i = 0; i < DemoEngine::kMaxDrawList; ++i)
        frame.push_back("L" + std::to_string(i) + ".render");
    Log want = frame;
    want.push_back("present@0");
    want.insert(want.end(), frame.begin(), frame.end());
    want.push_back("present@1000");
    EXPECT_EQ(log, want);
    EXPECT_EQ(engine.drawCount(), DemoEngine::kMaxDrawList);
}

TEST_F(EngineTest, AnEmptyTimelineLeavesTheLoopAtOnce)
{
    layer("A");
    loadAndRun({{0}});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host.roundsTaken(), 0u);
    EXPECT_EQ(engine.lastEnd(), 0u);
}

TEST_F(EngineTest, RunWithoutASuccessfulLoadReturnsAtOnce)
{
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    host.script({{0}});
    engine.run(nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host.roundsTaken(), 0u);
    EXPECT_EQ(engine.state(), DemoEngine::Created);
}

// ---------------------------------------------------------------------------------------------
// Moving on the timeline
// ---------------------------------------------------------------------------------------------

TEST_F(EngineTest, ASeekForwardOrBackDrawsTheSlotOfTheNewTimeFromThatRoundOn)
{
    layer("A");
    layer("B");
    layer("C");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 1000, 2000);
    engine.addEntry("C", 0, 2000, 3000);
    engine.setFrameHooks(movesLoggedIn(&log));
    seekTargets = {2500, 500, 1000};
    const platform::Event seek = keyUp(platform::Key::Right);
    loadAndRun({{0}, {250, {seek}}, {500}, {750, {seek}}, {1000}, {1250, {seek}}, {1500}, {1750, {keyUp(platform::Key::Escape)}}});
    // The clock goes on from each target by the wall-clock time after the seek. A seek to a
    // slot's start shows that slot at once, where the walk of the rounds reaching that time
    // would still show the slot before it.
    EXPECT_EQ(log, (Log{"A.render", "present@0", "moved@2500", "C.render", "present@2500", "C.render", "present@2750",
                        "moved@500", "A.render", "present@500", "A.render", "present@750", "moved@1000", "B.render",
                        "present@1000", "B.render", "present@1250", "A.unload", "B.unload", "C.unload"}));
}

TEST_F(EngineTest, ASeekIsHeldInsideTheTimelineAndIgnoredOutsideTheMainLoop)
{
    layer("A");
    engine.addEntry("A", 0, 1000, 3000);
    engine.setFrameHooks(movesLoggedIn(&log));
    EXPECT_FALSE(engine.seek(1500));
    seekTargets = {0, 99999};
    const platform::Event seek = keyUp(platform::Key::Right);
    loadAndRun({{0}, {250, {seek}}, {500, {seek}}, {750}});
    // Below the first entry's start: its start; at or past the end: the last millisecond.
    EXPECT_EQ(log, (Log{"A.render", "present@1000", "moved@1000", "A.render", "present@1000", "moved@2999", "A.render",
                        "present@2999", "A.unload"}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    EXPECT_FALSE(engine.seek(1500));
}

TEST_F(EngineTest, TheSlotLoopGoesBackToTheSlotsStartAtItsEndUntilTurnedOff)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 1000, 2000);
    engine.setFrameHooks(movesLoggedIn(&log));
    const platform::Event loop = keyUp(platform::Key::L);
    loadAndRun({{0}, {250, {loop}}, {750}, {1000}, {1250, {loop}}, {1750}, {2000}, {2250}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@250", "A.render", "present@750",
                        // The slot's end reached: back to its start in the same round.
                        "moved@0", "A.render", "present@0", "A.render", "present@250", "A.render", "present@750",
                        // Off again: the slot ends and the next one shows.
                        "A.render", "present@1000", "B.render", "present@1250", "A.unload", "B.unload"}));
}

TEST_F(EngineTest, TheSlotLoopOnTheLastSlotKeepsTheTimelineFromEnding)
{
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    engine.setFrameHooks(movesLoggedIn(&log));
    loadAndRun({{0, {keyUp(platform::Key::L)}}, {500}, {1250}, {1500, {keyUp(platform::Key::L)}}, {2000}});
    // 1250 passes the end: back to 0 (not 250), as the loop goes; after the loop is off, the
    // end stops the demo.
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@500", "moved@0", "A.render", "present@0",
                        "A.render", "present@250", "A.render", "present@750", "A.unload"}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
}

TEST_F(EngineTest, TheLoopRegionTakesTheSlotLoopsPlaceAndASeekOutOfItIsLeftThere)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 1000, 3000);
    // Held to the timeline; one without length is none.
    engine.setLoopRegion(2000, 1000);
    EXPECT_FALSE(engine.hasLoopRegion());
    engine.setLoopRegion(0, 99999);
    EXPECT_EQ(engine.loopRegionEnd(), 3000u);
    engine.setLoopRegion(500, 1500);
    engine.setFrameHooks(movesLoggedIn(&log));
    seekTargets = {2500};
    const platform::Event loop = keyUp(platform::Key::L);
    loadAndRun({{0}, {250, {loop}}, {750}, {1250}, {1500}, {1750, {keyUp(platform::Key::Right)}}, {2000}});
    // (At 1000 the slot before that key is still the one in use.)
    EXPECT_EQ(log, (Log{"A.render", "present@0",
                        // Turned on outside the region: to its start at once.
                        "moved@500", "A.render", "present@500", "A.render", "present@1000",
                        // The region's end, past the slots' border: back to its start.
                        "moved@500", "A.render", "present@500", "A.render", "present@750",
                        // A seek past the region stays there; the loop waits for the region.
                        "moved@2500", "B.render", "present@2500", "B.render", "present@2750", "A.unload",
                        "B.unload"}));
}

TEST_F(EngineTest, SlotStartsAreThoseBeforeAndAfterTheSlotInUse)
{
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("A", 0, 1000, 2000);
    engine.addEntry("A", 0, 3000, 4000);     // a gap from 2000 to 3000 is a slot too
    EXPECT_EQ(engine.slotStart(1), 0u) << "before the main loop: the first start";
    struct Seen {
        uint32_t before, own, after, farBefore, farAfter;
    };
    std::vector<Seen> seen;
    seekTargets = {1500, 2500, 0, 3999};
    std::vector<Round> rounds;
    for (int i = 0; i < 4; ++i)
        rounds.push_back({250 * (i + 1), {keyUp(platform::Key::Right)}});
    DemoFrameHooks hooks;
    hooks.user = &seen;
    static DemoEngine* probed = nullptr;
    probed = &engine;
    hooks.timelineMoved = [](void* user, uint32_t) {
        static_cast<std::vector<Seen>*>(user)->push_back({probed->slotStart(-1), probed->slotStart(0),
                                                          probed->slotStart(1), probed->slotStart(-9),
                                                          probed->slotStart(9)});
    };
    engine.setFrameHooks(hooks);
    rounds.insert(rounds.begin(), Round{0});
    rounds.push_back({1250, {keyUp(platform::Key::Escape)}});
    loadAndRun(rounds);
    // Slots 0, 1000, 2000 (the gap) and 3000; 4000 is the end, never a slot to go to.
    ASSERT_EQ(seen.size(), 4u);
    const uint32_t want[4][5] = {{0, 1000, 2000, 0, 3000}, {1000, 2000, 3000, 0, 3000}, {0, 0, 1000, 0, 3000},
                                 {2000, 3000, 3000, 0, 3000}};
    for (size_t i = 0; i < 4; ++i) {
        const Seen& s = seen[i];
        EXPECT_EQ((std::vector<uint32_t>{s.before, s.own, s.after, s.farBefore, s.farAfter}),
                  (std::vector<uint32_t>(want[i], want[i] + 5)))
            << "after the seek to " << seekTargets[i];
    }
}

// ---------------------------------------------------------------------------------------------
// Replacing the timeline
// ---------------------------------------------------------------------------------------------

TEST_F(EngineTest, ANewTimelineMovesTheCutAndTheDemoStaysAtItsTime)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 1000, 2000);
    engine.setFrameHooks(movesLoggedIn(&log));
    // The cut moves from 1000 to 500 at 250, then back to 1000 at 750 (B's slot, now A's again).
    timelines = {{{"A", 0, 0, 500}, {"B", 0, 500, 2000}}, {{"A", 0, 0, 1000}, {"B", 0, 1000, 2000}}};
    const platform::Event save = keyUp(platform::Key::F5);
    loadAndRun({{0}, {250, {save}}, {500}, {750}, {1000, {save}}, {1500}, {2000}});
    // No jump: the clock goes on from where it was, only what it shows follows the new cut.
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@250", "A.render", "present@500", "B.render",
                        "present@750", "A.render", "present@1000", "B.render", "present@1500", "B.render",
                        "present@2000"}));
    EXPECT_EQ(timelinesTaken, (std::vector<bool>{true, true}));
    EXPECT_EQ(engine.state(), DemoEngine::Running);
    EXPECT_EQ(engine.lastEnd(), 2000u);
}

TEST_F(EngineTest, ANewTimelineThatEndsBeforeTheTimeMovesToItsLastSlot)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 1000, 4000);
    engine.setFrameHooks(movesLoggedIn(&log));
    timelines = {{{"A", 0, 0, 1000}, {"B", 0, 1000, 2000}}, {{"A", 0, 1500, 3000}}};
    const platform::Event save = keyUp(platform::Key::F5);
    // At 2500 the new timeline ends at 2000: to its last slot's start, 1000. Later one that
    // starts at 1500, taken at 1250: to its start.
    loadAndRun({{0}, {2500, {save}}, {2750}, {2750, {save}}, {3000}, {3250, {keyUp(platform::Key::Escape)}}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "moved@1000", "B.render", "present@1000", "B.render",
                        "present@1250", "moved@1500", "A.render", "present@1500", "A.render", "present@1750",
                        "A.unload", "B.unload"}));
}

TEST_F(EngineTest, ANewTimelineWhilePausedDrawsTheTimesPictureOnceAndStaysPaused)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    engine.addEntry("B", 0, 1000, 2000);
    timelines = {{{"A", 0, 0, 400}, {"B", 0, 400, 2000}}};
    loadAndRun({{0}, {250}, {500, {keyUp(platform::Key::Space)}}, {750, {keyUp(platform::Key::F5)}}, {1000},
                {1250, {keyUp(platform::Key::Escape)}}});
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@250", "B.render", "present@500", "A.unload",
                        "B.unload"}));
    ASSERT_EQ(layers[1]->steps.size(), 1u);
    EXPECT_EQ(layers[1]->steps[0], 0.0f) << "the paused picture is drawn with no time passed";
}

TEST_F(EngineTest, ANewTimelineHoldsTheLoopRegionInsideItOrClearsIt)
{
    layer("A");
    engine.addEntry("A", 0, 0, 3000);
    engine.setLoopRegion(500, 1500);
    engine.setFrameHooks(movesLoggedIn(&log));
    // The first starts at 1000: the region becomes 1000 to 1500 and the loop goes back to 1000.
    // The second starts after the region: there is none left.
    timelines = {{{"A", 0, 1000, 3000}}, {{"A", 0, 2000, 3000}}};
    const platform::Event save = keyUp(platform::Key::F5);
    loadAndRun({{0, {keyUp(platform::Key::L)}}, {250, {save}}, {500}, {750}, {1000, {save}},
                {1250, {keyUp(platform::Key::Escape)}}});
    EXPECT_EQ(log, (Log{"moved@500", "A.render", "present@500", "moved@1000", "A.render", "present@1000", "A.render",
                        "present@1250", "moved@1000", "A.render", "present@1000", "moved@2000", "A.render",
                        "present@2000", "A.unload"}));
    EXPECT_FALSE(engine.hasLoopRegion());
}

TEST_F(EngineTest, ATimelineWithAnUnknownLayerOrNoEntriesChangesNothing)
{
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    timelines = {{{"A", 0, 0, 500}, {"Z", 0, 500, 1000}}, {}};
    const platform::Event save = keyUp(platform::Key::F5);
    loadAndRun({{0}, {250, {save}}, {500, {save}}, {750}, {1000}});
    EXPECT_EQ(timelinesTaken, (std::vector<bool>{false, false}));
    EXPECT_EQ(log, (Log{"A.render", "present@0", "A.render", "present@250", "A.render", "present@500", "A.render",
                        "present@750", "A.render", "present@1000"}));
    engine.stop();
    EXPECT_FALSE(engine.replaceTimeline({{"A", 0, 0, 500}})) << "a stopped engine takes no timeline";
}

TEST_F(EngineTest, ATimelineBeforeLoadingIsTheOneLoadingSchedules)
{
    layer("A");
    layer("B");
    engine.addEntry("A", 0, 0, 1000);
    EXPECT_TRUE(engine.replaceTimeline({{"B", 1, 500, 1500}}));
    ASSERT_TRUE(engine.load(nullptr, nullptr));
    ASSERT_EQ(engine.entries().size(), 1u);
    EXPECT_EQ(engine.entries()[0].layer, layers[1].get());
    EXPECT_EQ(engine.firstStart(), 500u);
    EXPECT_EQ(engine.lastEnd(), 1500u);
    EXPECT_EQ(engine.schedule().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Loading phase
// ---------------------------------------------------------------------------------------------

TEST_F(EngineTest, NineLayersShowTheLoadingScreenNineTimes)
{
    RecordingScreen screen(log);
    Log want{"screen.load"};
    for (int i = 1; i <= 9; ++i) {
        layer("L" + std::to_string(i));
        want.insert(want.end(), {"screen.draw", "present@0", "L" + std::to_string(i) + ".load"});
    }
    ASSERT_TRUE(engine.load(nullptr, &screen));
    EXPECT_EQ(log, want);
    ASSERT_EQ(screen.progress().size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(screen.progress()[i], static_cast<double>(i + 1) / 9.0, 1e-6) << "picture " << i + 1;
    EXPECT_EQ(engine.state(), DemoEngine::Loaded);
}

TEST_F(EngineTest, TheFirstFailingLayerEndsTheLoadingPhase)
{
    RecordingScreen screen(log);
    layer("A");
    layer("B", false);
    layer("C");
    engine.addEntry("A", 0, 0, 1000);
    EXPECT_FALSE(engine.load(nullptr, &screen));
    EXPECT_EQ(log, (Log{"screen.load", "screen.draw", "present@0", "A.load", "screen.draw", "present@0", "B.load"}));
    EXPECT_EQ(engine.state(), DemoEngine::Created);
    // The schedule is built anyway; the main loop does not start.
    EXPECT_EQ(engine.schedule().size(), 2u);
    log.clear();
    host.script({{0}});
    engine.run(nullptr);
    EXPECT_TRUE(log.empty());
}

TEST_F(EngineTest, AFailingLoadingScreenLoadsNoLayer)
{
    RecordingScreen screen(log, false);
    layer("A");
    EXPECT_FALSE(engine.load(nullptr, &screen));
    EXPECT_EQ(log, (Log{"screen.load"}));
}

TEST_F(EngineTest, ALayerNeverNamedByAnEntryIsLoadedAndUnloaded)
{
    RecordingLayer& spare = layer("spare");
    layer("A");
    engine.addEntry("A", 0, 0, 1000);
    ASSERT_TRUE(engine.load(nullptr, nullptr));
    EXPECT_EQ(log, (Log{"spare.load", "A.load"}));
    log.clear();
    host.script({{0}, {100, {keyUp(platform::Key::Escape)}}});
    engine.run(nullptr);
    EXPECT_EQ(log, (Log{"A.render", "present@0", "spare.unload", "A.unload"}));
    EXPECT_TRUE(spare.steps.empty());
}

// ---------------------------------------------------------------------------------------------
// Entries and schedule
// ---------------------------------------------------------------------------------------------

TEST_F(EngineTest, EntriesNeedARegisteredNameAndComeBeforeLoading)
{
    Log ignored;
    RecordingLayer first("first", ignored), second("second", ignored);
    engine.addLayer(nullptr, "dup");
    engine.addLayer(&first, "dup");
    engine.addLayer(&second, "dup");
    EXPECT_EQ(engine.findLayer("dup"), &first);
    EXPECT_EQ(engine.findLayer("Dup"), nullptr);
    EXPECT_FALSE(engine.addEntry("missing", 0, 0, 100));
    EXPECT_TRUE(engine.addEntry("dup", 0, 100, 200));
    EXPECT_EQ(engine.entries().size(), 1u);
    EXPECT_EQ(engine.entries()[0].layer, &first);
    EXPECT_EQ(engine.firstStart(), 100u);
    EXPECT_EQ(engine.lastEnd(), 200u);
}

TEST_F(EngineTest, AddingAnEntryAfterLoadingIsRefused)
{
    layer("A");
    ASSERT_TRUE(engine.addEntry("A", 0, 0, 100));
    ASSERT_TRUE(engine.load(nullptr, nullptr));
    EXPECT_FALSE(engine.addEntry("A", 0, 100, 200));
    EXPECT_EQ(engine.lastEnd(), 100u);
    EXPECT_EQ(engine.entries().size(), 1u);
}

// The tracks active in each slot, by slot key.
std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> slotsOf(const DemoEngine& engine)
{
    std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> out;
    for (const auto& [key, slot] : engine.schedule()) {
        EXPECT_EQ(slot.time, key);
        std::vector<std::pair<uint32_t, uint32_t>> active;
        for (const auto& [track, e] : slot.active)
            active.emplace_back(track, e->start);
        out.emplace_back(key, active);
    }
    return out;
}

TEST_F(EngineTest, EachSlotHoldsTheEntriesRunningAfterItsKey)
{
    layer("A");
    engine.addEntry("A", 0, 0, 300);
    engine.addEntry("A", 1, 100, 200);
    engine.addEntry("A", 0, 300, 400);
    engine.buildSchedule();
    using Active = std::vector<std::pair<uint32_t, uint32_t>>;  // (track, start of its entry)
    EXPECT_EQ(slotsOf(engine), (std::vector<std::pair<uint32_t, Active>>{
                                   {0, {{0, 0}}}, {100, {{0, 0}, {1, 100}}}, {200, {{0, 0}}}, {300, {{0, 300}}}, {400, {}}}));
}

TEST_F(EngineTest, OnOneTrackAnEntryStillRunningKeepsItsTrack)
{
    layer("A");
    engine.addEntry("A", 0, 0, 100);
    engine.addEntry("A", 0, 50, 150);
    engine.buildSchedule();
    using Active = std::vector<std::pair<uint32_t, uint32_t>>;
    // The later entry lost its track at its own start and is not brought back when the first ends.
    EXPECT_EQ(slotsOf(engine),
              (std::vector<std::pair<uint32_t, Active>>{{0, {{0, 0}}}, {50, {{0, 0}}}, {100, {}}, {150, {}}}));
}

}  // namespace
