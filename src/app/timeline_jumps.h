// TimelineJumps: the music moved along when the timeline jumps, and each jump reported; an
// instrument of every run.
//
// A jump of the timeline (a seek, the slot loop going back) sets the music to the new time in
// timelineMoved and, in the first of timelineMoved, framePresented and roundWithoutPicture after
// it where the music's audio path plays from there (at once, unless a device still plays an
// older buffer), says "timeline: moved to M:SS.mmm, at M:SS.mmm, music at M:SS.mmm":
// the demo time and the audio path's position (MusicPlayer::outputFrames) at that one instant.
// The run plan puts it first, so that a jump is said before anything else looks at the frame.
// Program thread only. GL state: none.
#pragma once

#include <cstdint>

#include "app/instrument.h"

class DemoEngine;
class MusicPlayer;

class TimelineJumps : public Instrument {
public:
    // engine: its clock gives the demo time of the report (null: the time jumped to); music:
    // what follows the jumps (null: nothing does, nothing is said).
    TimelineJumps(const DemoEngine* engine, MusicPlayer* music) : engine_(engine), music_(music) {}

    void timelineMoved(uint32_t ms) override;
    void framePresented(const DemoFrame&) override { reportJump(); }
    void roundWithoutPicture(const DemoFrame&) override { reportJump(); }

private:
    void reportJump();

    const DemoEngine* engine_;
    MusicPlayer* music_;
    bool jumpToReport_ = false;
    uint32_t jumpedTo_ = 0;
};
