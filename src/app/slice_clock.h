// SliceClock: the clock of a quick offline pass over the whole timeline (--slice MS).
//
// Like FixedStepClock every read is one frame step of 1/fps s later than the one before, but only
// the first sliceMs of each timeline slot is stepped through: once a step would pass that, the
// clock jumps to one step into the next slot, and after the last slot to the end of the timeline,
// where the main loop stops. So every effect is drawn for a few frames in one process, which
// keeps slow checks (memcheck, the bad-input runs) short. runDemo builds it from the engine's
// schedule after the loading phase and hands it to the engine. No GL state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/timer.h"

class SliceClock : public ClockSource {
public:
    // slotStarts: the schedule's keys in ascending order (the last one is the end of the
    // timeline). fps and sliceMs below 1 count as 1.
    SliceClock(int64_t fps, uint32_t sliceMs, const std::vector<uint32_t>& slotStarts);

    int64_t counter() override;
    // fps * 1000: one millisecond is fps ticks, one frame step 1000 ticks, so every slot start
    // (a whole number of ms) is a whole number of ticks.
    int64_t frequency() override { return fps_ * 1000; }

private:
    struct Range {
        int64_t start;  // ticks
        int64_t end;    // ticks; the last tick stepped through in this slot
    };

    int64_t fps_;
    std::vector<Range> ranges_;
    int64_t end_ = 0;           // the end of the timeline, in ticks
    size_t range_ = 0;
    int64_t position_ = 0;
};
