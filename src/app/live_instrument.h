// LiveReloadInstrument: the live reload (engine/live_reload.h) as an instrument of the run.
//
// The run plan adds one to every run: F5 reloads everything in each of them, and where the run
// reloads what changes under the data directory (real-time play, and the fixed-step modes with
// --live) it watches that directory too. With an engine, it starts the live reload on it and the
// data directory once the demo script has filled the engine (windowReady), before the loading
// phase, so that what is saved while the layers load is taken in by the first frame; it makes
// it what F5 reloads (window_proc.h), puts a problem the timeline file had at start-up among
// the standing errors (the HUD shows it), and stops it when the run ends (or when loading
// failed). Every round it takes changed files in after the events (eventsHandled), asks for the
// held picture while the picture on screen predates the last reload (pictureWanted), and notes
// each presented picture. Without an engine it forwards the rounds to a live reload started
// elsewhere (the tests and benches that start their own).
// Program thread only. GL state: LiveReload's.
#pragma once

#include <string>
#include <utility>

#include "app/instrument.h"
#include "engine/live_reload.h"

class LiveReloadInstrument : public Instrument {
public:
    // Runs its own live reload for engine on dataDirectory (shaders: LiveReload::start's),
    // watching the directory when watch is true.
    LiveReloadInstrument(DemoEngine* engine, std::string dataDirectory, bool watch, ShaderManager* shaders = nullptr)
        : live_(&own_), engine_(engine), dataDirectory_(std::move(dataDirectory)), watch_(watch), shaders_(shaders)
    {
    }
    // Forwards the rounds to live (not owned), which its owner starts and stops.
    explicit LiveReloadInstrument(LiveReload* live) : live_(live) {}

    const LiveReload& reload() const { return *live_; }
    // The line the demo script told about the timeline file at start-up (not owned; read at
    // windowReady); null or empty when it had none.
    void setStartupTimelineProblem(const std::string* line) { startupTimelineProblem_ = line; }

    void windowReady() override;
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
    bool watch_ = false;
    ShaderManager* shaders_ = nullptr;
    const std::string* startupTimelineProblem_ = nullptr;
    bool started_ = false;
};
