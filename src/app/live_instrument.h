// LiveReloadInstrument: the live reload (engine/live_reload.h) as an instrument of the run.
//
// The run plan adds one where the run reloads what changes under the data directory (real-time
// play, and the fixed-step modes with --live). With an engine, it starts the live reload on it
// and the data directory once the loading phase succeeded (runBegins), makes it what F5 reloads
// (window_proc.h), and stops it when the run ends. Every round it takes changed files in after
// the events (eventsHandled), asks for the held picture while the picture on screen predates the
// last reload (pictureWanted), and notes each presented picture. Without an engine it forwards
// the rounds to a live reload started elsewhere (the tests and benches that start their own).
// Program thread only. GL state: LiveReload's.
#pragma once

#include <string>
#include <utility>

#include "app/instrument.h"
#include "engine/live_reload.h"

class LiveReloadInstrument : public Instrument {
public:
    // Runs its own live reload for engine on dataDirectory.
    LiveReloadInstrument(DemoEngine* engine, std::string dataDirectory)
        : live_(&own_), engine_(engine), dataDirectory_(std::move(dataDirectory))
    {
    }
    // Forwards the rounds to live (not owned), which its owner starts and stops.
    explicit LiveReloadInstrument(LiveReload* live) : live_(live) {}

    const LiveReload& reload() const { return *live_; }

    void runBegins(const RunStart& start) override;
    void eventsHandled() override;
    void framePresented(const DemoFrame&) override;
    bool pictureWanted() const override { return active() && live_->pictureOutdated(); }
    void runEnds(const RunEnd&) override;

private:
    bool active() const { return engine_ == nullptr || started_; }

    LiveReload own_;
    LiveReload* live_;
    DemoEngine* engine_ = nullptr;
    std::string dataDirectory_;
    bool started_ = false;
};
