// The clock of --slice: a Timer reading it steps through the first part of every slot only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/slice_clock.h"
#include "services/timer.h"

namespace {

// The demo times (ms, as the engine truncates them) of every round of a main loop on the clock,
// from the first slot's start until the time reaches the last key.
std::vector<uint32_t> roundTimes(SliceClock& clock, const std::vector<uint32_t>& keys)
{
    Timer timer;
    timer.setClock(&clock);
    timer.start(static_cast<float>(keys.front()) / 1000.0f);
    std::vector<uint32_t> times;
    for (int round = 0; round < 100000; ++round) {
        timer.update(true);
        const uint32_t t = static_cast<uint32_t>(timer.time() * 1000.0f + 0.5f);
        times.push_back(t);
        if (t >= keys.back())
            break;
    }
    return times;
}

// The slot a round at time t draws: the last key below t (the first slot at its own start).
size_t slotAt(const std::vector<uint32_t>& keys, uint32_t t)
{
    size_t slot = 0;
    while (slot + 1 < keys.size() && keys[slot + 1] < t)
        ++slot;
    return slot;
}

struct SliceCase {
    int64_t fps;
    uint32_t sliceMs;
};

TEST(SliceClock, DrawsTheFirstPartOfEverySlotAndEndsTheTimeline)
{
    // The demo's slot keys, with its 200 ms slot at 60000.
    const std::vector<uint32_t> keys = {0, 10500, 20500, 25000, 41500, 45000, 60000, 60200,
                                        65000, 83500, 90000, 100000, 110000, 120000};
    for (const SliceCase c : {SliceCase{1, 1000}, SliceCase{2, 1500}, SliceCase{10, 500}, SliceCase{60, 2000},
                              SliceCase{4, 20000}}) {
        SCOPED_TRACE(::testing::Message() << c.fps << " fps, slices of " << c.sliceMs << " ms");
        SliceClock clock(c.fps, c.sliceMs, keys);
        const std::vector<uint32_t> times = roundTimes(clock, keys);
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.back(), keys.back());

        std::vector<int> roundsPerSlot(keys.size(), 0);
        for (size_t i = 0; i + 1 < times.size(); ++i) {
            EXPECT_LE(times[i], times[i + 1]) << "round " << i;
            const size_t slot = slotAt(keys, times[i]);
            ++roundsPerSlot[slot];
            // Never past the slot's slice.
            EXPECT_LE(times[i], keys[slot] + c.sliceMs) << "round " << i;
        }
        for (size_t slot = 0; slot + 1 < keys.size(); ++slot) {
            const uint32_t shown = std::min(keys[slot] + c.sliceMs, keys[slot + 1]) - keys[slot];
            const int expected = static_cast<int>(static_cast<int64_t>(shown) * c.fps / 1000);
            EXPECT_GE(roundsPerSlot[slot], 1) << "slot at " << keys[slot];
            EXPECT_LE(roundsPerSlot[slot], expected + 1) << "slot at " << keys[slot];
        }
    }
}

TEST(SliceClock, StepsLikeTheFixedStepClockInsideASlice)
{
    const std::vector<uint32_t> keys = {0, 10000};
    SliceClock clock(25, 10000, keys);
    const std::vector<uint32_t> times = roundTimes(clock, keys);
    ASSERT_EQ(times.size(), 250u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], (i + 1) * 40u) << "round " << i;
}

TEST(SliceClock, AnEmptyScheduleIsAtItsEndAtOnce)
{
    SliceClock clock(30, 1000, {});
    EXPECT_EQ(clock.counter(), 0);
    EXPECT_EQ(clock.counter(), 0);
}

TEST(SliceOption, TakesMillisecondsWithOffline)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions({"--offline", "4", "--slice", "500"}, &options, &error)) << error;
    EXPECT_EQ(options.sliceMs, 500u);
    EXPECT_EQ(options.offlineFps, 4);
    ASSERT_TRUE(parseOptions({"--slice=1", "--offline=60"}, &options, &error)) << error;
    EXPECT_EQ(options.sliceMs, 1u);
    ASSERT_TRUE(parseOptions({"--offline", "4"}, &options, &error)) << error;
    EXPECT_EQ(options.sliceMs, 0u);
}

TEST(SliceOption, RefusesWhatItCannotDo)
{
    const std::vector<std::vector<std::string>> refused = {
        {"--slice", "500"},                                   // real time has no fixed step
        {"--offline", "4", "--slice", "0"},
        {"--offline", "4", "--slice"},
        {"--offline", "4", "--slice", "-5"},
        {"--offline", "4", "--slice", "1.5"},
        {"--offline", "4", "--slice", "500", "--start", "10000"},
    };
    for (const std::vector<std::string>& args : refused) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions(args, &options, &error)) << ::testing::PrintToString(args);
        EXPECT_NE(error.find("--slice"), std::string::npos) << error;
    }
}

TEST(SliceOption, IsInTheUsage)
{
    EXPECT_NE(usageText().find("--slice MS"), std::string::npos);
}

}  // namespace
