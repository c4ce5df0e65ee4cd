/*
 * Starts, drives and stops the live reload along the phases of a run.
 */
#include "app/live_instrument.h"

#include "app/window_proc.h"

void LiveReloadInstrument::runBegins(const RunStart& start)
{
    if (engine_ == nullptr || !start.loaded)
        return;
    live_->start(engine_, dataDirectory_);
    started_ = true;
    setLiveReloadTarget(live_);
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
    // F5 loses its target before the stop, so it never points at a live reload that has stopped.
    setLiveReloadTarget(nullptr);
    live_->stop();
    started_ = false;
}
