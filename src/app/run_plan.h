// RunPlan: what one run of the program is, decided once from the options before anything opens.
//
// planRun is pure (no files, no window, no GL): from the options it decides the clock (the real
// one, a fixed step, or the fixed step of --slice) and its rate, whether the music is heard or
// follows the engine's clock, how frames are paced, the window, where the run starts and how
// much of the timeline it covers, whether the timeline keys and Space act, whether live reload
// watches the data directory (F5 reloads in every run), and the ordered list of instruments
// (app/instrument.h). runPlan (app/demo_run.h) carries
// the plan out. The order of the instruments is the order every phase reaches them in: the
// timeline's jumps first, then the live reload, then the readers of a frame (the screenshots
// before the capture before the bench, so that the bench's time includes both reads), with the
// HUD before them when --hud puts it in their pictures and after them otherwise.
//
// Adding an instrument: a file of its own with the class, and one entry in planRun's list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/instrument.h"
#include "app/options.h"

class ControllerList;
class DemoEngine;
class GLWindow;
class Hud;
class LiveReloadInstrument;
class MusicPlayer;
class Screenshots;
struct RunPlan;

// What an instrument is made from: the run's process-wide objects (not open yet when the
// instruments are made) and the plan. The makers fill in the instruments the keys reach.
struct RunContext {
    DemoEngine* engine = nullptr;
    GLWindow* window = nullptr;
    MusicPlayer* music = nullptr;
    ControllerList* controllers = nullptr;
    const RunPlan* plan = nullptr;
    Screenshots* screenshots = nullptr;         // F11
    Hud* hud = nullptr;                         // sees every event first
    LiveReloadInstrument* live = nullptr;       // F5, and the HUD's reload error
    std::string timelineProblem = {};           // what the demo script told of the timeline file
};

struct PlannedInstrument {
    std::string name;
    std::function<std::unique_ptr<Instrument>(RunContext& context)> make;
};

enum class RunClock {
    RealTime,   // the steady clock; frames follow the display
    FixedStep,  // every frame 1/fps s later, as fast as it draws (--offline, --bench, --capture)
    Slice,      // the fixed step through the first sliceMs of every slot (--slice)
};

struct RunPlan {
    Options options;                    // what the plan was made from
    RunClock clock = RunClock::RealTime;
    int fps = 0;                        // the fixed step's rate; 0 on the real clock
    uint32_t sliceMs = 0;               // RunClock::Slice: the stretch of every slot drawn
    bool musicHeard = true;             // false: the music takes its position from the engine's
                                        // clock frame by frame and is not heard
    bool paceToDisplay = true;          // frames follow the display's refresh
    bool needsDisplay = true;           // real-time play refuses to run off screen
    bool fullscreen = true;             // the display-mode switch and the hidden cursor
    int width = 1024;
    int height = 768;
    uint32_t startMs = 0;               // the demo time the timeline starts at
    uint32_t lengthMs = 0;              // how much of the timeline the run covers; 0 = to its end
    bool timelineKeys = true;           // Left, Right, Page Up, Page Down, Home and L act
    bool pauseKey = true;               // Space pauses
    bool liveReload = true;             // the data directory watched (the live reload is in every run)
    bool hudShown = false;              // the HUD shown from the start (--hud)
    bool hudInPictures = false;         // the HUD drawn before the screenshots and the capture
    bool hudMusicValues = false;        // the HUD's strip gets the whole music's values, worked
                                        // out at load (real-time play, and --hud)
    bool stripSeeks = false;            // clicks on the HUD's strip seek and set the loop region
    bool musicValueSlider = false;      // the HUD's slider overrides "musicman" while held
    float musicValue = -1.0f;           // "musicman" outputs this for the whole run; < 0 = the music's
    std::vector<PlannedInstrument> instruments;
};

// The plan of a run with these options (which parseOptions accepted).
RunPlan planRun(const Options& options);
