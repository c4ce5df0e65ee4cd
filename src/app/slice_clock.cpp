#include "app/slice_clock.h"

#include <algorithm>

namespace {

constexpr int64_t kStep = 1000;     // ticks per frame step

}  // namespace

SliceClock::SliceClock(int64_t fps, uint32_t sliceMs, const std::vector<uint32_t>& slotStarts)
    : fps_(fps > 0 ? fps : 1)
{
    const int64_t slice = std::max<int64_t>(sliceMs, 1);
    for (size_t i = 0; i + 1 < slotStarts.size(); ++i) {
        const int64_t start = slotStarts[i];
        const int64_t end = std::min<int64_t>(start + slice, slotStarts[i + 1]);
        ranges_.push_back({start * fps_, end * fps_});
    }
    if (!slotStarts.empty())
        end_ = static_cast<int64_t>(slotStarts.back()) * fps_;
    position_ = ranges_.empty() ? end_ : ranges_.front().start;
}

int64_t SliceClock::counter()
{
    const int64_t now = position_;
    if (range_ >= ranges_.size())
        return now;
    position_ += kStep;
    if (position_ > ranges_[range_].end) {
        ++range_;
        // One step into the next slot (a frame exactly at a slot's start still shows the slot
        // before it), but no farther than the slot's slice, which may be shorter than a step.
        position_ = range_ < ranges_.size() ? std::min(ranges_[range_].start + kStep, ranges_[range_].end) : end_;
    }
    return now;
}
