// DemoEngine: the layers under their names, the timeline, the loading phase and the main loop.
// DemoHost: the window system as the engine sees it. DemoFrameHooks: the one place where
// whatever reads the frames (screenshots, the video capture, the bench) is told about them, and
// asks for the end of the run (stopWanted, honoured at the start of the next round).
//
// The program entry fills the one engine (setControllers, addLayer, addEntry), installs its frame
// hooks once (setFrameHooks), calls load with the loading screen, starts the music and calls run;
// the window procedure calls stop and setPaused while run hands it the window's events. The
// engine talks to the window system only through a DemoHost (take events, present a frame,
// sleep): the platform's by default, a recording one in the tests that run without a window.
// It reads its clock through the Timer's ClockSource, so tests can step it by hand.
//
// One way through a frame: the engine draws the picture into the back buffer, calls frameDrawn
// (the moment to read the picture, before the swap), presents through the host and calls
// framePresented. Nothing below calls back up. A round that draws no new picture while one is
// wanted (pictureWanted: a screenshot asked for while paused, in a gap of the timeline, or as
// the main loop stops) draws the last picture once more through the layers' redraw, as a held
// picture (DemoFrame::held), and presents it, so the screen and the file agree. Before the
// first picture of the run (keys released during loading) the held picture is the moment's
// own, rendered with dt 0.
//
// Moving on the timeline: seek (the window procedure's navigation keys) puts the clock and the
// cursor at another time; while paused, the round of the seek draws the picture of the new time
// once, rendered with dt 0, as a held picture. With the slot loop on, the main loop goes back to the
// start of the slot in use when the clock reaches that slot's end (or to the start of the loop
// region at the region's end, when one is set). Both tell the frame hooks'
// timelineMoved, which the program uses to move the music along. The layers and controllers
// keep their own state through a jump and simply go on from it. replaceTimeline (the live
// reload, when the timeline file is saved) puts new entries in place and builds the schedule
// again with the demo at its time.
//
// GL state: load clears the frame and loads the identity into GL_MODELVIEW before each picture
// of the loading screen, and after a successful loading phase draws every slot of the timeline
// once through the layers' warmUp into the back buffer, which it clears again (not presented);
// run clears the frame before drawing a picture and calls every layer's render (or redraw)
// inside a pushed identity model-view matrix (matrix mode GL_MODELVIEW), which it pops
// afterwards. The clear colour is left at (0, 0, 0, 0). Everything else is the layers' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/layer.h"
#include "engine/timeline.h"
#include "platform/platform.h"
#include "services/timer.h"

class ControllerList;
class GL_TextureContainer;

// What the engine needs from the window system. The defaults talk to the platform layer:
// platform::pollEvent, platform::swapBuffers and platform::sleepMilliseconds. Tests that run the
// engine without a window give it a recording host of their own; the program never derives one.
class DemoHost {
public:
    virtual ~DemoHost() = default;
    // Takes the next pending event; false when none is pending.
    virtual bool pollEvent(platform::Event* event);
    // Shows the frame just drawn.
    virtual void present(platform::WindowHandle window);
    // A round without a picture (a gap in the timeline) waits instead of spinning.
    virtual void sleep(unsigned milliseconds);

    // The process-wide platform host the engine uses when it was given none.
    static DemoHost* platformHost();
};

// A picture of the main loop, as the frame hooks see it.
struct DemoFrame {
    uint32_t timeMs = 0;    // the demo time it shows (DemoEngine::frameTime; a held one's own)
    uint64_t index = 0;     // new pictures of this run drawn before it
    bool held = false;      // the last picture drawn once more (no new frame, no time passed)
};

// What the program adds around a frame, in the style of a trace-hooks struct: plain function
// pointers sharing one user pointer, each null when nobody wants it. Called on the program
// thread from inside load and run, in the order the frame goes.
struct DemoFrameHooks {
    void* user = nullptr;
    // The loading screen's picture i (from 0) is about to be drawn / was presented.
    void (*loadingPictureBegins)(void* user, size_t picture) = nullptr;
    void (*loadingPicturePresented)(void* user, size_t picture) = nullptr;
    // The first round of the main loop begins; its events are pumped next.
    void (*runStarted)(void* user) = nullptr;
    // A picture is in the back buffer and about to be presented: where it may be read.
    void (*frameDrawn)(void* user, const DemoFrame& frame) = nullptr;
    // That picture was presented.
    void (*framePresented)(void* user, const DemoFrame& frame) = nullptr;
    // A running round without a new picture: a gap in the timeline, which keeps the last picture
    // on screen. Called before the round's sleep; frame.timeMs is the round's demo time.
    void (*roundWithoutPicture)(void* user, const DemoFrame& frame) = nullptr;
    // Whether the last picture is wanted once more: asked in a paused round, in a gap, and when
    // the main loop is stopped, before the layers are unloaded.
    bool (*pictureWanted)(void* user) = nullptr;
    // The demo time jumped to ms: a seek, or the slot loop going back to its slot's start.
    // Called right after the clock moved, before the round's picture.
    void (*timelineMoved)(void* user, uint32_t ms) = nullptr;
    // A round's events were handled and its picture comes next: where changes from outside
    // (live reload) are taken in. Called in every round, running or paused.
    void (*eventsHandled)(void* user) = nullptr;
    // Whether the program wants the main loop to end: asked at the start of every round, where
    // true stops the engine as stop does. What watches the frames ends the run this way, never by
    // calling stop from inside a hook.
    bool (*stopWanted)(void* user) = nullptr;
};

// The caller's event handler (the demo's window procedure); the same type GLWindow keeps.
using DemoWindowProc = void (*)(const platform::Event&);

class DemoEngine {
public:
    enum State : int32_t { Created = 0, Loaded = 1, Running = 2, Paused = 3, Stopped = 4 };

    struct layer_info {
        Layer_Base* layer = nullptr;    // not owned
        std::string name;
        std::vector<std::string> scenes;    // the scene databases its last load read
    };

    struct demo_info {
        Layer_Base* layer = nullptr;
        uint32_t track = 0;             // lower tracks are drawn first
        uint32_t start = 0;             // ms, first time shown
        uint32_t end = 0;               // ms, first time no longer shown
    };

    struct layer_event {
        std::map<uint32_t, demo_info*> active;  // track -> entry shown while this slot is in use
        uint32_t time = 0;                      // ms, equal to the slot's key
    };

    using Schedule = std::map<uint32_t, layer_event>;

    // drawList holds at most this many entries; tracks beyond it in one slot are not drawn.
    static constexpr size_t kMaxDrawList = 512;

    DemoEngine() = default;
    ~DemoEngine();
    DemoEngine(const DemoEngine&) = delete;
    DemoEngine& operator=(const DemoEngine&) = delete;

    // Keeps the controller list (not owned) and creates the engine's GL_TextureContainer, which
    // the engine owns until stop. Needs no GL context.
    void setControllers(ControllerList* controllers);
    // Appends a layer under a name. No check of null or of duplicate names.
    void addLayer(Layer_Base* layer, const std::string& name);
    // Adds a timeline entry for the layer registered under name. False (entry ignored) after
    // loading or when no layer bears the name.
    bool addEntry(const std::string& name, uint32_t track, uint32_t startMs, uint32_t endMs);
    // The first registered non-null layer whose name equals name exactly; null when none.
    Layer_Base* findLayer(const std::string& name) const;

    // The loading phase: loads the loading screen (may be null), then every layer in
    // registration order, drawing the loading screen with progress i/n and presenting it before
    // the i-th layer. Builds the schedule whether or not loading succeeded. When everything
    // loaded, warms the layers up (Layer_Base::warmUp, slot by slot in timeline order, each
    // slot's layers in track order) and waits for the GL to finish. True (state Loaded) when
    // everything loaded; the first failure ends the phase.
    bool load(platform::WindowHandle window, LoadingScreen* loadingScreen);
    // The main loop; returns at once unless the state is Loaded. Returns when the clock reaches
    // the end of the last entry (never while the slot loop holds the last slot) or the engine
    // was stopped.
    void run(platform::WindowHandle window);
    // Unloads every layer, empties layers and entries and destroys the texture container.
    // Harmless when called again. Inside the main loop, when the hooks want a picture, the last
    // one is drawn and presented once more first (a screenshot asked for in the same round).
    // Not to be called from a frame hook (the hooks ask through stopWanted).
    void stop();
    // Paused or Running. Ignored unless the main loop is active (Running or Paused): a request
    // after stop would otherwise render with unloaded layers.
    void setPaused(bool paused);
    // Moves the demo to ms, held inside [firstStart, lastEnd): from this instant the clock reads
    // that time and the cursor is on the slot that begins at or before it (a seek to a slot's
    // start shows that slot). While paused, the round of the seek draws the picture of the new
    // time once and the engine stays paused. Tells the hooks' timelineMoved. False (nothing changes)
    // unless the main loop is active (Running or Paused) or the timeline is empty.
    bool seek(uint32_t ms);
    // The slot loop: when the clock reaches the end of the slot in use, the demo goes back to
    // that slot's start (timelineMoved told) instead of going on. Off at every run's start.
    // With a loop region set, the loop is the region's instead of the slot's: when the clock
    // reaches the region's end (in a round that began before it), the demo goes back to the
    // region's start. Turned on while the demo is outside the region, it goes to the start at
    // once (a seek, told as one); a seek out of the region later leaves it there.
    void setSlotLoop(bool on);
    bool slotLoop() const { return slotLoop_; }
    // The loop region (the HUD's timeline strip sets it), held inside [firstStart, lastEnd];
    // one whose end is not after its start clears it. Kept across runs; the loop itself is off
    // at every run's start.
    void setLoopRegion(uint32_t startMs, uint32_t endMs);
    void clearLoopRegion() { loopStart_ = loopEnd_ = 0; }
    bool hasLoopRegion() const { return loopEnd_ > loopStart_; }
    uint32_t loopRegionStart() const { return loopStart_; }
    uint32_t loopRegionEnd() const { return loopEnd_; }
    // The start of the slot `offset` slots away from the one in use (-1 the one before, 1 the
    // one after, 0 its own), held between the first slot and the last one that begins before
    // the timeline's end. firstStart when the main loop is not active.
    uint32_t slotStart(int offset) const;
    // Loads again (Layer_Base::reload: the layer keeps what it can of its animation state),
    // with the engine's texture container and controllers, every layer whose last load read
    // the scene database databaseName ("" = every layer that read a scene); the clock and the
    // timeline stay where they are. Only while the main loop is
    // active or the layers are loaded. The names go to *reloaded, those whose load failed to
    // *failed as well (such a layer draws what its failed load left, as at load).
    void reloadSceneLayers(const std::string& databaseName, std::vector<std::string>* reloaded,
                           std::vector<std::string>* failed);

    // Recomputes the schedule from the entries: one slot per distinct start or end time, each
    // holding the entries with start <= key < end, at most one per track.
    void buildSchedule();
    // Counts the schedules built, so that whoever lists the slots (the bench) sees a new one.
    uint64_t scheduleBuilds() const { return scheduleBuilds_; }

    // Puts entries in place of the timeline (each layer found by name, as addEntry does) and,
    // once loading has built a schedule, builds it again. While the main loop is active the
    // demo stays at its time: the cursor goes to the slot in use at that time in the new
    // schedule, and while paused the round draws that time's picture anew. A time the new
    // timeline does not cover moves (timelineMoved told) to its start, or from past its end to
    // the start of its last slot; a loop region is held inside the new timeline (or cleared when
    // none of it is left). False, and nothing changes, when entries is empty, a name has no
    // layer, or the engine was stopped.
    bool replaceTimeline(const std::vector<TimelineEntry>& entries);

    // The handler every event of the window goes to while run pumps them; null = none.
    void setWindowProc(DemoWindowProc windowProc) { windowProc_ = windowProc; }
    // The window system the engine uses; null = the platform (the default). Not owned.
    void setHost(DemoHost* host) { host_ = host; }
    // What the program adds around every frame; the default hooks nothing. Copied.
    void setFrameHooks(const DemoFrameHooks& hooks) { hooks_ = hooks; }
    // The clock source of the engine's Timer; null = the steady clock. Not owned.
    void setClock(ClockSource* clock) { timer_.setClock(clock); }
    // The demo time (ms) run starts its clock at when it is later than the first entry's start:
    // the timeline then begins there, and the first frame's cursor walk finds the slot in use.
    // 0 (the default) starts at the first entry.
    void setStartTime(uint32_t ms) { startTime_ = ms; }
    // The demo time run starts its clock at: the later of the start time and the first entry.
    uint32_t runStartMs() const { return startTime_ > firstStart_ ? startTime_ : firstStart_; }

    // The rounds with a picture (drawn, or a gap's kept on screen) that run has on a
    // FixedStepClock of fps from runStartMs until its frame time reaches untilMs: what a video of
    // that stretch shows. The static form takes the start and the timeline's end as given. Both
    // run the engine's own clock arithmetic (the Timer, startClock) on a clock of their own.
    int64_t fixedStepPictures(int fps, uint32_t untilMs) const
    {
        return fixedStepPictures(fps, runStartMs(), untilMs, lastEnd_);
    }
    static int64_t fixedStepPictures(int fps, uint32_t startMs, uint32_t untilMs, uint32_t lastEndMs);

    State state() const { return state_; }
    const Schedule& schedule() const { return schedule_; }
    const std::vector<layer_info>& layers() const { return layers_; }
    const std::vector<demo_info>& entries() const { return entries_; }
    const Timer& timer() const { return timer_; }
    ControllerList* controllers() const { return controllers_; }
    GL_TextureContainer* textures() const { return textures_; }
    uint32_t firstStart() const { return firstStart_; }
    uint32_t lastEnd() const { return lastEnd_; }
    // The demo time in ms of the current round (the last one while paused); 0 before run.
    uint32_t frameTime() const { return frameTime_; }
    // The demo time in ms at this very instant: the round's time plus, while running, what the
    // clock has run since the round read it. For comparing with another clock (the music's)
    // at one moment; reads the clock source, so it is not for the fixed-step modes.
    uint32_t timeNowMs() const;
    // The entries drawn in the last drawn picture, in drawing order (a gap keeps them).
    const demo_info* const* drawList() const { return drawList_; }
    size_t drawCount() const { return drawCount_; }
    // New pictures drawn since run began (held pictures not counted).
    uint64_t picturesDrawn() const { return picturesDrawn_; }

private:
    DemoHost* host() const;
    void pumpEvents();
    void warmUpLayers();
    // Loads the layer (Layer_Base::load, or reload when again), noting the scenes it reads.
    bool loadLayer(layer_info& info, bool again);
    uint32_t timeMs() const { return timer_.timeMs(); }
    static void startClock(Timer& timer, uint32_t ms);
    bool advanceCursor(uint32_t t);
    void jump(uint32_t ms, Schedule::iterator slot, bool fromNow);
    void fillDrawList();
    void drawPicture(float dt, bool held, bool rendered);
    void drawHeldPicture();
    bool pictureWanted() const { return hooks_.pictureWanted != nullptr && hooks_.pictureWanted(hooks_.user); }

    State state_ = Created;
    Schedule schedule_;
    Schedule::iterator cursor_ = schedule_.end();
    std::vector<layer_info> layers_;
    std::vector<demo_info> entries_;
    Timer timer_;
    ControllerList* controllers_ = nullptr;
    GL_TextureContainer* textures_ = nullptr;
    uint32_t firstStart_ = 0xFFFFFFFFu;
    uint32_t lastEnd_ = 0;
    uint64_t scheduleBuilds_ = 0;

    DemoWindowProc windowProc_ = nullptr;
    DemoHost* host_ = nullptr;
    DemoFrameHooks hooks_;
    uint32_t startTime_ = 0;
    uint32_t frameTime_ = 0;
    const demo_info* drawList_[kMaxDrawList] = {};
    size_t drawCount_ = 0;
    uint64_t picturesDrawn_ = 0;
    uint32_t pictureTime_ = 0;                  // the demo time the last drawn picture shows
    platform::WindowHandle window_ = nullptr;   // run's window, while the main loop runs
    bool looping_ = false;                      // inside run's loop
    bool holding_ = false;                      // drawing a held picture (never nested)
    bool slotLoop_ = false;
    uint32_t loopStart_ = 0;                    // the loop region; none while end <= start
    uint32_t loopEnd_ = 0;
    bool seekPicture_ = false;                  // paused after a seek: the new time's picture is due
};
