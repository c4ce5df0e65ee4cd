#include "app/window_proc.h"

#include <cstdint>

#include "app/hud.h"
#include "app/screenshots.h"
#include "audio/music_player.h"
#include "engine/demo_engine.h"
#include "engine/live_reload.h"

namespace {

KeyTargets targets;
LiveReload* liveReload = nullptr;
bool paused = false;
// Shift as it was when Left or Right went down: a Shift let go a moment before the arrow (as
// xdotool's shift+Right does) still makes the short step.
bool shiftAtPress = false;

void stopEngine()
{
    if (targets.engine)
        targets.engine->stop();
}

constexpr uint32_t kStepMs = 5000;
constexpr uint32_t kShiftStepMs = 1000;

// The timeline keys; false for any other key.
bool moveOnTimeline(const platform::Event& event)
{
    DemoEngine* engine = targets.engine;
    const uint32_t now = engine ? engine->frameTime() : 0;
    const bool arrow = event.key == platform::Key::Left || event.key == platform::Key::Right;
    const uint32_t step = event.shift || (arrow && shiftAtPress) ? kShiftStepMs : kStepMs;
    if (arrow)
        shiftAtPress = false;
    switch (event.key) {
    case platform::Key::Left:
        if (engine)
            engine->seek(now > step ? now - step : 0);
        return true;
    case platform::Key::Right:
        if (engine)
            engine->seek(now > UINT32_MAX - step ? UINT32_MAX : now + step);
        return true;
    case platform::Key::PageUp:
        if (engine)
            engine->seek(engine->slotStart(-1));
        return true;
    case platform::Key::PageDown:
        if (engine)
            engine->seek(engine->slotStart(1));
        return true;
    case platform::Key::Home:
        if (engine)
            engine->seek(engine->firstStart());
        return true;
    case platform::Key::L:
        if (engine)
            engine->setSlotLoop(!engine->slotLoop());
        return true;
    default:
        return false;
    }
}

}  // namespace

void setKeyTargets(const KeyTargets& keyTargets)
{
    targets = keyTargets;
    paused = false;
    shiftAtPress = false;
}

void setLiveReloadTarget(LiveReload* live)
{
    liveReload = live;
}

bool demoPaused()
{
    return paused;
}

void demoWindowProc(const platform::Event& event)
{
    // What the HUD's strip asked for in the last picture comes before any later event: a loop
    // region dragged just before L is the one L loops.
    if (targets.hud && targets.engine)
        targets.hud->applyRequests(*targets.engine);
    if (targets.hud && targets.hud->takesEvent(event))
        return;
    if (event.type == platform::EventType::Quit) {
        stopEngine();
        return;
    }
    if (event.type == platform::EventType::KeyDown && !event.repeat &&
        (event.key == platform::Key::Left || event.key == platform::Key::Right))
        shiftAtPress = event.shift;
    if (event.type != platform::EventType::KeyUp)
        return;
    if (targets.timelineKeys && moveOnTimeline(event))
        return;
    switch (event.key) {
    case platform::Key::Escape:
        stopEngine();
        break;
    case platform::Key::Space:
        if (!targets.pauseKey)
            break;
        paused = !paused;
        if (targets.music) {
            if (paused)
                targets.music->pause();
            else
                targets.music->play();
        }
        if (targets.engine)
            targets.engine->setPaused(paused);
        break;
    case platform::Key::F11:
        if (targets.screenshots)
            targets.screenshots->request();
        break;
    case platform::Key::F5:
        if (liveReload)
            liveReload->requestReloadAll();
        break;
    default:
        break;
    }
}
