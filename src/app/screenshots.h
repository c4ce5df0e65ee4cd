// Screenshots: what asks for one and the one place it is taken.
//
// The window procedure calls request when F11 is released; runDemo gives the --screenshot-at
// times (setTimes) and calls take from the engine's frameDrawn hook, between drawing a picture
// and presenting it, which is when GLWindow::screenshot reads the back buffer. Nothing is read
// in a frame for which nothing is pending. pending tells the engine (its pictureWanted hook)
// that a paused round, a gap or the stopping main loop must draw the last picture once more, so
// a shot asked for there shows what is on screen. At the end of the run, reportLeft says in one
// line what was asked for and never taken; allSaved tells runDemo whether a shot is missing. Program thread only. GL state: GLWindow::screenshot's
// (restores what it touches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GLWindow;

class Screenshots {
public:
    // The window whose back buffer take reads; null takes nothing (requests are still counted).
    void setWindow(GLWindow* window) { window_ = window; }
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

private:
    GLWindow* window_ = nullptr;
    std::vector<uint32_t> times_;
    size_t next_ = 0;
    size_t requested_ = 0;
    size_t missed_ = 0;
};
