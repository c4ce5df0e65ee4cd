#include "app/live_instrument.h"

#include "app/window_proc.h"

void LiveReloadInstrument::windowReady()
{
    if (engine_ == nullptr)
        return;
    live_->start(engine_, dataDirectory_, shaders_, watch_);
    if (startupTimelineProblem_ != nullptr && !startupTimelineProblem_->empty())
        live_->noteTimelineProblem(*startupTimelineProblem_);
    started_ = true;
    setLiveReloadTarget(live_);
}

void LiveReloadInstrument::runBegins(const RunStart& start)
{
    // No main loop follows a failed loading phase.
    if (!start.loaded)
        runEnds(RunEnd{});
}

void LiveReloadInstrument::eventsHandled()
{
    if (active())
        live_->update();
}

void LiveReloadInstrument::framePresented(const DemoFrame&)
{
    if (active())
        live_->picturePresented();
}

void LiveReloadInstrument::runEnds(const RunEnd&)
{
    if (!started_)
        return;
    setLiveReloadTarget(nullptr);
    live_->stop();
    started_ = false;
}
