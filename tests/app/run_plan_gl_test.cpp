// A run carried out from its plan, with one instrument more than planRun lists: a frame counter
// that asks for the end of the run after its frames. Adding it takes the class and one entry in
// the plan; the run's hooks, its set-up and its teardown stay as they are. The demo's own data,
// window and engine, on a fixed step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/demo_run.h"
#include "app/instrument.h"
#include "app/options.h"
#include "app/run_plan.h"

namespace {

// What the counter saw, kept past the run (the run owns and destroys its instruments).
struct Counted {
    uint64_t frames = 0;
    uint32_t lastFrameMs = 0;
    bool began = false;
    bool ended = false;
    RunEnd end;
    bool finished = false;
};

class FrameCounter : public Instrument {
public:
    FrameCounter(uint64_t frames, int status, Counted* counted) : limit_(frames), status_(status), counted_(counted) {}

    void runBegins(const RunStart& start) override { counted_->began = start.loaded; }
    void framePresented(const DemoFrame& frame) override
    {
        if (frame.held)
            return;
        counted_->lastFrameMs = frame.timeMs;
        if (++counted_->frames == limit_)
            requestEnd();
    }
    void runEnds(const RunEnd& end) override
    {
        counted_->ended = true;
        counted_->end = end;
    }
    int finish() override
    {
        counted_->finished = true;
        return status_;
    }

private:
    uint64_t limit_;
    int status_;
    Counted* counted_;
};

TEST(PlannedRun, AnInstrumentAddedToThePlanWatchesTheRunAndEndsIt)
{
    ASSERT_TRUE(chooseDataDirectory(KIRO_DATA_DIR));
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions({"--offline", "50", "--windowed", "--size", "160x120"}, &options, &error)) << error;
    RunPlan plan = planRun(options);
    Counted counted;
    constexpr uint64_t kFrames = 5;
    // A status of its own, so that the run's status shows it came from the counter's finish.
    constexpr int kStatus = 7;
    plan.instruments.push_back({"frame counter", [&](RunContext&) {
                                    return std::make_unique<FrameCounter>(kFrames, kStatus, &counted);
                                }});

    const int status = runPlan(plan);

    ASSERT_TRUE(counted.began) << "the demo did not load";
    EXPECT_EQ(counted.frames, kFrames) << "the run went on after the counter asked for its end";
    // Five steps of 20 ms from the start: the run ended in the round after the fifth frame.
    EXPECT_NEAR(counted.lastFrameMs, 100u, 1u);
    EXPECT_TRUE(counted.ended);
    EXPECT_TRUE(counted.end.stopped) << "the engine ran on to the end of the timeline";
    EXPECT_EQ(counted.end.timeMs, counted.lastFrameMs);
    EXPECT_TRUE(counted.finished);
    EXPECT_EQ(status, kStatus);
}

}  // namespace
