// Instrument: the one shape of everything that watches a run; InstrumentList: the run's
// instruments in their order, and the engine's frame hooks over them.
//
// The screenshots, the video capture, the bench, the HUD, the live reload and the music that
// follows the timeline's jumps are instruments. The run plan (app/run_plan.h) lists them once;
// runPlan makes them, hands the list's frame hooks to the engine and calls the phases of the run
// on the list. Every phase goes to every instrument in list order, except finish, which goes in
// reverse order (teardown mirrors set-up). An instrument that wants the run to end asks for it
// (requestEnd); the engine then stops at the start of its next round, outside every hook, and
// before the main loop a request means the main loop does not run. No instrument stops the
// engine itself.
// Program thread only. GL state: whatever each instrument's own header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/demo_engine.h"

// What is being loaded around loadBegins and loadEnds: the music file, then the layers (the
// engine's loading phase).
enum class LoadStep { Music, Layers };

// What runBegins knows: the loading phase is over and the clock is set, the main loop is next.
struct RunStart {
    bool loaded = false;            // every layer loaded; the main loop runs only then
    uint32_t startMs = 0;           // the demo time the clock starts at (DemoEngine::runStartMs)
    uint32_t timelineEndMs = 0;     // the end of the timeline (DemoEngine::lastEnd)
    std::string musicFile;          // the music file that is playing; empty when none opened
};

// What runEnds knows: the main loop returned (or never ran).
struct RunEnd {
    uint32_t timeMs = 0;            // the demo time of the last round (DemoEngine::frameTime)
    bool stopped = false;           // the engine was stopped (a key, a quit, a request) rather
                                    // than running to the end of the timeline
};

class Instrument {
public:
    virtual ~Instrument() = default;

    // Before anything opens: false ends the run at once with status 1 (the instrument said why
    // in one line).
    virtual bool prepare() { return true; }
    // Around opening the music file and around the engine's loading phase.
    virtual void loadBegins(LoadStep) {}
    virtual void loadEnds(LoadStep, bool /*ok*/) {}
    // The window and its GL context are open and the demo script has filled the engine and the
    // controllers; the loading phase comes next.
    virtual void windowReady() {}
    // The loading screen's picture i (from 0) is about to be drawn / was presented.
    virtual void loadingPictureBegins(size_t /*picture*/) {}
    virtual void loadingPicturePresented(size_t /*picture*/) {}
    // After the loading phase, with the clock set, before the music plays and the main loop runs.
    virtual void runBegins(const RunStart&) {}
    // The main loop's first round begins.
    virtual void firstRound() {}
    // A round's events were handled; its picture comes next.
    virtual void eventsHandled() {}
    // A picture is in the back buffer, about to be presented / was presented (DemoFrameHooks).
    virtual void frameDrawn(const DemoFrame&) {}
    virtual void framePresented(const DemoFrame&) {}
    // A running round without a new picture (a gap of the timeline).
    virtual void roundWithoutPicture(const DemoFrame&) {}
    // Whether the last picture is wanted once more (a paused round, a gap, the loop stopping).
    virtual bool pictureWanted() const { return false; }
    // The demo time jumped to ms (a seek, the slot loop).
    virtual void timelineMoved(uint32_t /*ms*/) {}
    // The main loop returned; the window and its GL context are still there.
    virtual void runEnds(const RunEnd&) {}
    // The last phase, in reverse list order, with the GL context still current: the instrument's
    // part of the exit status (0 when it has nothing against the run).
    virtual int finish() { return 0; }

    // Whether the instrument asked for the end of the run.
    bool endRequested() const { return endRequested_; }

protected:
    void requestEnd() { endRequested_ = true; }

private:
    bool endRequested_ = false;
};

class InstrumentList {
public:
    // Appends an instrument (not owned); the order is the order of every phase but finish.
    void add(Instrument* instrument);
    const std::vector<Instrument*>& instruments() const { return instruments_; }

    // The engine's frame hooks, each one loop over the list; the list must outlive them.
    DemoFrameHooks frameHooks();

    // The phases runPlan calls itself; prepare is false as soon as one instrument says so.
    bool prepare();
    void loadBegins(LoadStep step);
    void loadEnds(LoadStep step, bool ok);
    void windowReady();
    void runBegins(const RunStart& start);
    void runEnds(const RunEnd& end);
    // finish in reverse order; the first status that is not 0 is the run's.
    int finish();

    // Whether any instrument asked for the end of the run.
    bool endRequested() const;

private:
    std::vector<Instrument*> instruments_;
};
