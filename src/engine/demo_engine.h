// DemoEngine: the layers under their names, the timeline, the loading phase and the main loop.
// Layer_Base and LoadingScreen: the interfaces every effect and the loading screen implement.
//
// The program entry fills the one engine (setControllers, addLayer, addEntry), calls load with
// the loading screen, starts the music and calls run; the window procedure calls stop and
// setPaused while run hands it the window's events. The engine talks to the window system only
// through a DemoHost (take events, present a frame, sleep), and reads its clock through the
// Timer's ClockSource, so tests can run it without a window on a clock they step by hand.
//
// GL state: load clears the frame and loads the identity into GL_MODELVIEW before each picture
// of the loading screen, and after a successful loading phase draws every slot of the timeline
// once through the layers' warmUp into the back buffer, which it clears again (not presented); run clears the frame before drawing a slot and calls every layer's
// render inside a pushed identity model-view matrix (matrix mode GL_MODELVIEW), which it pops
// afterwards. The clear colour is left at (0, 0, 0, 0). Everything else is the layers' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/layer.h"
#include "platform/platform.h"
#include "services/timer.h"

class ControllerList;
class GL_TextureContainer;

// What the engine needs from the window system. The defaults talk to the platform layer:
// platform::pollEvent, platform::swapBuffers and platform::sleepMilliseconds.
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

// The caller's event handler (the demo's window procedure); the same type GLWindow keeps.
using DemoWindowProc = void (*)(const platform::Event&);

class DemoEngine {
public:
    enum State : int32_t { Created = 0, Loaded = 1, Running = 2, Paused = 3, Stopped = 4 };

    struct layer_info {
        Layer_Base* layer = nullptr;    // not owned
        std::string name;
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
    // the end of the last entry or the engine was stopped.
    void run(platform::WindowHandle window);
    // Unloads every layer, empties layers and entries and destroys the texture container.
    // Harmless when called again.
    void stop();
    // Paused or Running. Ignored unless the main loop is active (Running or Paused): a request
    // after stop would otherwise render with unloaded layers.
    void setPaused(bool paused);

    // Recomputes the schedule from the entries: one slot per distinct start or end time, each
    // holding the entries with start <= key < end, at most one per track.
    void buildSchedule();

    // The handler every event of the window goes to while run pumps them; null = none.
    void setWindowProc(DemoWindowProc windowProc) { windowProc_ = windowProc; }
    // The window system the engine uses; null = the platform (the default). Not owned.
    void setHost(DemoHost* host) { host_ = host; }
    // The clock source of the engine's Timer; null = the steady clock. Not owned.
    void setClock(ClockSource* clock) { timer_.setClock(clock); }
    // The demo time (ms) run starts its clock at when it is later than the first entry's start:
    // the timeline then begins there, and the first frame's cursor walk finds the slot in use.
    // 0 (the default) starts at the first entry.
    void setStartTime(uint32_t ms) { startTime_ = ms; }
    uint32_t startTime() const { return startTime_; }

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
    // The entries drawn in the last drawn frame, in drawing order.
    const demo_info* const* drawList() const { return drawList_; }
    size_t drawCount() const { return drawCount_; }

private:
    DemoHost* host() const;
    void pumpEvents();
    void warmUpLayers();
    uint32_t timeMs() const;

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

    DemoWindowProc windowProc_ = nullptr;
    DemoHost* host_ = nullptr;
    uint32_t startTime_ = 0;
    uint32_t frameTime_ = 0;
    const demo_info* drawList_[kMaxDrawList] = {};
    size_t drawCount_ = 0;
};
