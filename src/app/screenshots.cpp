/*
 * Serves waiting screenshots from two queues, a count of key requests and a cursor into the
 * ascending times, and adds failed or untaken shots to the tally behind the exit status.
 */
#include "app/screenshots.h"

#include "engine/demo_engine.h"
#include "platform/gl_window.h"
#include "services/log.h"

void Screenshots::setTimes(const std::vector<uint32_t>& times)
{
    times_ = times;
    next_ = 0;
}

bool Screenshots::pictureWanted() const
{
    return engine_ != nullptr && pending(engine_->frameTime());
}

int Screenshots::take(uint32_t frameTimeMs)
{
    int written = 0;
    // Each waiting shot is a file of its own, as each key release and each time asked for is.
    while (pending(frameTimeMs)) {
        // Each pass uses up one shot before trying to save it, so the loop ends even when saving
        // fails. With one request and times 100 and 200, a frame at 250 takes three passes.
        if (requested_ > 0)
            --requested_;
        else
            ++next_;
        if (window_ == nullptr)
            continue;
        if (window_->screenshot() >= 0)
            ++written;
        else
            ++missed_;
    }
    return written;
}

void Screenshots::reportLeft()
{
    if (requested_ == 0 && next_ == times_.size())
        return;
    if (next_ < times_.size())
        logMessage("screenshots", "the run ended first: %zu screenshot times not reached and %zu F11 shots not "
                   "taken, nothing saved for them (from %u ms)", times_.size() - next_, requested_, times_[next_]);
    else
        logMessage("screenshots", "the run ended first: %zu F11 shots not taken, no picture was drawn for them "
                   "(screenshot_N.tga)", requested_);
    // Counted before the queues are emptied; a second call then returns early and adds nothing.
    missed_ += requested_ + (times_.size() - next_);
    requested_ = 0;
    next_ = times_.size();
}
