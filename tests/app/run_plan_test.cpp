// The run plan: what a run is, decided from the command line before anything opens. A table of
// command lines (read by the real option parser) against the plans they must give, and the
// instruments' phases as the run's InstrumentList hands them out; no window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/instrument.h"
#include "app/options.h"
#include "app/run_plan.h"

namespace {

// What a plan must say, field by field; the instruments by name, in order.
struct PlanCase {
    std::vector<std::string> args;
    RunClock clock;
    int fps;
    bool realTimePlay;      // music heard, frames paced to the display, a display needed
    bool fullscreen;
    bool keys;              // the timeline keys and Space
    bool liveReload;
    uint32_t lengthMs;
    std::vector<std::string> instruments;
};

std::vector<std::string> instrumentNames(const RunPlan& plan)
{
    std::vector<std::string> names;
    for (const PlannedInstrument& instrument : plan.instruments)
        names.push_back(instrument.name);
    return names;
}

const std::vector<std::string> kPlay = {"timeline jumps", "live reload", "screenshots", "hud"};

TEST(RunPlan, EachCommandLineGivesItsPlan)
{
    const PlanCase cases[] = {
        {{}, RunClock::RealTime, 0, true, true, true, true, 0, kPlay},
        {{"--windowed", "--start", "5000"}, RunClock::RealTime, 0, true, false, true, true, 0, kPlay},
        {{"--hud"}, RunClock::RealTime, 0, true, true, true, true, 0,
         {"timeline jumps", "live reload", "hud", "screenshots"}},
        {{"--offline", "30"}, RunClock::FixedStep, 30, false, true, false, false, 0,
         {"timeline jumps", "live reload", "screenshots", "hud"}},
        {{"--offline", "30", "--slice", "500"}, RunClock::Slice, 30, false, true, false, false, 0,
         {"timeline jumps", "live reload", "screenshots", "hud"}},
        {{"--offline", "30", "--live", "--hud"}, RunClock::FixedStep, 30, false, true, false, true, 0,
         {"timeline jumps", "live reload", "hud", "screenshots"}},
        {{"--capture", "a.mp4"}, RunClock::FixedStep, 60, false, false, false, false, 0,
         {"timeline jumps", "live reload", "screenshots", "capture", "hud"}},
        {{"--capture", "a.mp4", "--fps", "25", "--duration", "5000", "--hud", "--windowed"}, RunClock::FixedStep, 25,
         false, false, false, false, 5000, {"timeline jumps", "live reload", "hud", "screenshots", "capture"}},
        {{"--bench"}, RunClock::FixedStep, 60, false, true, false, false, 0,
         {"timeline jumps", "live reload", "screenshots", "bench", "hud"}},
        {{"--bench", "--fps", "10", "--duration", "3000", "--live"}, RunClock::FixedStep, 10, false, true, false, true,
         3000, {"timeline jumps", "live reload", "screenshots", "bench", "hud"}},
        // On the real clock, but a bench's figures per slot are of a run straight through.
        {{"--bench-realtime", "--windowed"}, RunClock::RealTime, 0, true, false, false, false, 0,
         {"timeline jumps", "live reload", "screenshots", "bench", "hud"}},
    };
    for (const PlanCase& c : cases) {
        const std::string args = ::testing::PrintToString(c.args);
        Options options;
        std::string error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << args << ": " << error;
        const RunPlan plan = planRun(options);
        EXPECT_EQ(plan.clock, c.clock) << args;
        EXPECT_EQ(plan.fps, c.fps) << args;
        EXPECT_EQ(plan.sliceMs, options.sliceMs) << args;
        EXPECT_EQ(plan.musicHeard, c.realTimePlay) << args;
        EXPECT_EQ(plan.paceToDisplay, c.realTimePlay) << args;
        EXPECT_EQ(plan.needsDisplay, c.realTimePlay) << args;
        EXPECT_EQ(plan.fullscreen, c.fullscreen) << args;
        EXPECT_EQ(plan.timelineKeys, c.keys) << args;
        EXPECT_EQ(plan.pauseKey, c.keys) << args;
        EXPECT_EQ(plan.liveReload, c.liveReload) << args;
        EXPECT_EQ(plan.startMs, options.startMs) << args;
        EXPECT_EQ(plan.lengthMs, c.lengthMs) << args;
        EXPECT_EQ(plan.hudShown, options.hud) << args;
        // The HUD's strip acts as the keys do, and has the music's values where it can be shown.
        EXPECT_EQ(plan.stripSeeks, c.keys) << args;
        EXPECT_EQ(plan.musicValueSlider, c.keys) << args;
        EXPECT_EQ(plan.hudMusicValues, c.keys || options.hud) << args;
        EXPECT_LT(plan.musicValue, 0.0f) << args;
        EXPECT_EQ(instrumentNames(plan), c.instruments) << args;
        for (const PlannedInstrument& instrument : plan.instruments)
            EXPECT_TRUE(instrument.make) << args << ": " << instrument.name << " has no maker";
    }
}

// --music-value holds "musicman" for the whole run, a capture's or a bench's too; the HUD's
// slider then has nothing to override.
TEST(RunPlan, TheMusicValueOptionHoldsTheValueInEveryKindOfRun)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--music-value", "0.75"}, {"--capture", "a.mp4", "--music-value", "0.75"},
             {"--bench", "--music-value", "0.75"}, {"--offline", "30", "--music-value", "0.75"}}) {
        Options options;
        std::string error;
        ASSERT_TRUE(parseOptions(args, &options, &error)) << error;
        const RunPlan plan = planRun(options);
        EXPECT_FLOAT_EQ(plan.musicValue, 0.75f) << ::testing::PrintToString(args);
        EXPECT_FALSE(plan.musicValueSlider) << ::testing::PrintToString(args);
    }
}

TEST(RunPlan, TheWindowIsTheSizeAskedFor)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions({"--size", "640x360"}, &options, &error)) << error;
    const RunPlan plan = planRun(options);
    EXPECT_EQ(plan.width, 640);
    EXPECT_EQ(plan.height, 360);
}

// An instrument that writes down the phases it sees, and asks for the end or gives a status
// when told to.
class PhaseLog : public Instrument {
public:
    PhaseLog(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void frameDrawn(const DemoFrame& frame) override { note("drawn@" + std::to_string(frame.timeMs)); }
    void framePresented(const DemoFrame&) override
    {
        note("presented");
        if (endAfterPresent)
            requestEnd();
    }
    bool pictureWanted() const override { return wantsPicture; }
    int finish() override
    {
        note("finish");
        return status;
    }

    bool endAfterPresent = false;
    bool wantsPicture = false;
    int status = 0;

private:
    void note(const std::string& what) { log_.push_back(name_ + "." + what); }

    std::string name_;
    std::vector<std::string>& log_;
};

// The list's hooks reach every instrument in list order, finish in reverse order with the first
// status other than 0, a picture is wanted when any instrument wants it, and the end is asked
// for as soon as one instrument asks.
TEST(InstrumentList, PhasesGoInListOrderAndFinishInReverse)
{
    std::vector<std::string> log;
    PhaseLog first("first", log), second("second", log), third("third", log);
    InstrumentList list;
    list.add(&first);
    list.add(&second);
    list.add(&third);
    const DemoFrameHooks hooks = list.frameHooks();
    ASSERT_NE(hooks.stopWanted, nullptr);

    hooks.frameDrawn(hooks.user, DemoFrame{250, 0, false});
    EXPECT_FALSE(hooks.pictureWanted(hooks.user));
    second.wantsPicture = true;
    EXPECT_TRUE(hooks.pictureWanted(hooks.user));
    EXPECT_FALSE(hooks.stopWanted(hooks.user));
    second.endAfterPresent = true;
    hooks.framePresented(hooks.user, DemoFrame{250, 0, false});
    EXPECT_TRUE(hooks.stopWanted(hooks.user));
    EXPECT_TRUE(list.endRequested());

    third.status = 0;
    second.status = 3;
    first.status = 5;
    EXPECT_EQ(list.finish(), 3) << "the status of the first instrument finished (the last one listed) that has one";
    EXPECT_EQ(log, (std::vector<std::string>{"first.drawn@250", "second.drawn@250", "third.drawn@250",
                                             "first.presented", "second.presented", "third.presented",
                                             "third.finish", "second.finish", "first.finish"}));
}

}  // namespace
