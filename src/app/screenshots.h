// Screenshots: what asks for one and the one place it is taken; an instrument of every run.
//
// The window procedure calls request when F11 is released; the run plan gives the
// --screenshot-at times (setTimes). As an instrument it takes the shots in frameDrawn, between
// drawing a picture and presenting it, which is when GLWindow::screenshot reads the back buffer.
// Nothing is read in a frame for which nothing is pending. pictureWanted tells the engine that a
// paused round, a gap or the stopping main loop must draw the last picture once more, so a shot
// asked for there shows what is on screen. When the run ends, one line says what was asked for
// and never taken (reportLeft); finish gives status 1 when a shot is missing (allSaved).
// Program thread only. GL state: GLWindow::screenshot's (restores what it touches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/instrument.h"

class DemoEngine;
class GLWindow;

class Screenshots : public Instrument {
public:
    // The window whose back buffer take reads; null takes nothing (requests are still counted).
    void setWindow(GLWindow* window) { window_ = window; }
    // The engine whose frame time says when a shot is due in pictureWanted; null = never due
    // there.
    void setEngine(const DemoEngine* engine) { engine_ = engine; }
    // The demo times (ms, ascending) whose first picture is saved once each.
    void setTimes(const std::vector<uint32_t>& times);

    // One shot of the next picture shown (F11): the coming frame, or the last one drawn again.
    void request() { ++requested_; }
    // Whether a shot waits for a picture: one requested, or a time the frame time has reached.
    bool pending(uint32_t frameTimeMs) const
    {
        return requested_ > 0 || (next_ < times_.size() && frameTimeMs >= times_[next_]);
    }
    // Saves one file per waiting shot from the back buffer, which holds the picture of
    // frameTimeMs about to be presented. Returns the files written.
    int take(uint32_t frameTimeMs);
    // One line on stderr when shots were asked for and not taken (the run ended first); they
    // are dropped. Call after the main loop.
    void reportLeft();

    // Whether every shot asked for so far was saved: none failed to be written, and after
    // reportLeft none was left untaken. The run's exit status says so (a missing file that was
    // asked for is a failed run).
    bool allSaved() const { return missed_ == 0; }

    size_t requested() const { return requested_; }
    size_t timesLeft() const { return times_.size() - next_; }

    // As an instrument: take in frameDrawn, pending at the engine's frame time in pictureWanted,
    // reportLeft when the run ends, and 1 from finish unless allSaved.
    void frameDrawn(const DemoFrame& frame) override { take(frame.timeMs); }
    bool pictureWanted() const override;
    void runEnds(const RunEnd&) override { reportLeft(); }
    int finish() override { return allSaved() ? 0 : 1; }

private:
    GLWindow* window_ = nullptr;
    const DemoEngine* engine_ = nullptr;
    std::vector<uint32_t> times_;
    size_t next_ = 0;
    size_t requested_ = 0;
    size_t missed_ = 0;
};
