#include "app/window_proc.h"

#include "app/screenshots.h"
#include "audio/music_player.h"
#include "engine/demo_engine.h"
#include "engine/live_reload.h"

namespace {

KeyTargets targets;
LiveReload* liveReload = nullptr;
bool paused = false;

void stopEngine()
{
    if (targets.engine)
        targets.engine->stop();
}

}  // namespace

void setKeyTargets(const KeyTargets& keyTargets)
{
    targets = keyTargets;
    paused = false;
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
    if (event.type == platform::EventType::Quit) {
        stopEngine();
        return;
    }
    if (event.type != platform::EventType::KeyUp)
        return;
    switch (event.key) {
    case platform::Key::Escape:
        stopEngine();
        break;
    case platform::Key::Space:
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
