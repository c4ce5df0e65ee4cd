/*
 * Seeks the music to the timeline's new time and keeps one pending report, logged once the audio
 * output has caught up; another jump before then replaces it.
 */
#include "app/timeline_jumps.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "audio/music_player.h"
#include "engine/demo_engine.h"
#include "services/log.h"

namespace {

// M:SS.mmm
void formatDemoTime(uint32_t ms, char (&text)[24])
{
    // 83456 ms gives 1:23.456; even UINT32_MAX, 71582:47.295, fits the buffer.
    std::snprintf(text, sizeof text, "%u:%02u.%03u", ms / 60000u, ms / 1000u % 60u, ms % 1000u);
}

}  // namespace

void TimelineJumps::timelineMoved(uint32_t ms)
{
    if (music_ == nullptr)
        return;
    // Without the clamp, a time past INT32_MAX would turn negative and setTime would start from 0.
    music_->setTime(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX)));
    jumpToReport_ = true;
    jumpedTo_ = ms;
    reportJump();
}

void TimelineJumps::reportJump()
{
    if (!jumpToReport_ || music_ == nullptr || !music_->outputFollowsSetTime())
        return;
    // Cleared so that later frames don't repeat the report.
    jumpToReport_ = false;
    // Both read at this one instant: the demo clock and the audio path.
    const uint32_t demoMs = engine_ != nullptr ? engine_->timeNowMs() : jumpedTo_;
    const int32_t musicMs = music_->outputTime();
    char to[24], at[24], heard[24];
    formatDemoTime(jumpedTo_, to);
    formatDemoTime(demoMs, at);
    formatDemoTime(static_cast<uint32_t>(std::max(musicMs, 0)), heard);
    logMessage("timeline", "moved to %s, at %s, music at %s", to, at, heard);
}
