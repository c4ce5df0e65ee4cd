#include "engine/demo_engine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "controllers/controller.h"
#include "platform/gl.h"
#include "render/texture.h"
#include "scenegraph/fx_scene.h"
#include "services/load_profile.h"
#include "services/log.h"
#include "services/timer.h"

// ---------------------------------------------------------------------------------------------
// DemoHost: the platform defaults
// ---------------------------------------------------------------------------------------------

bool DemoHost::pollEvent(platform::Event* event)
{
    return platform::pollEvent(event);
}

void DemoHost::present(platform::WindowHandle window)
{
    if (window)
        platform::swapBuffers(window);
}

void DemoHost::sleep(unsigned milliseconds)
{
    platform::sleepMilliseconds(milliseconds);
}

DemoHost* DemoHost::platformHost()
{
    static DemoHost host;
    return &host;
}

// ---------------------------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------------------------

DemoEngine::~DemoEngine() = default;

void DemoEngine::setControllers(ControllerList* controllers)
{
    controllers_ = controllers;
    if (!textures_)
        textures_ = new GL_TextureContainer();
}

void DemoEngine::addLayer(Layer_Base* layer, const std::string& name)
{
    layers_.push_back(layer_info{layer, name, {}});
}

bool DemoEngine::addEntry(const std::string& name, uint32_t track, uint32_t startMs, uint32_t endMs)
{
    // The schedule points into entries, so entries must not change once loading has built it.
    if (state_ != Created)
        return false;
    Layer_Base* layer = findLayer(name);
    if (!layer)
        return false;
    entries_.push_back(demo_info{layer, track, startMs, endMs});
    if (startMs < firstStart_)
        firstStart_ = startMs;
    if (endMs > lastEnd_)
        lastEnd_ = endMs;
    return true;
}

Layer_Base* DemoEngine::findLayer(const std::string& name) const
{
    for (const layer_info& info : layers_) {
        if (info.layer && info.name == name)
            return info.layer;
    }
    return nullptr;
}

DemoHost* DemoEngine::host() const
{
    return host_ ? host_ : DemoHost::platformHost();
}

// ---------------------------------------------------------------------------------------------
// Loading phase and schedule
// ---------------------------------------------------------------------------------------------

bool DemoEngine::load(platform::WindowHandle window, LoadingScreen* loadingScreen)
{
    float progress = 0.0f;
    bool ok = true;
    if (loadingScreen && !loadingScreen->load(textures_, controllers_)) {
        logMessage("demo_engine", "the loading screen failed to load");
        ok = false;
    }

    const size_t n = layers_.size();
    for (size_t i = 0; i < n && ok; ++i) {
        // The step in double, the running sum in float: the last picture shows 1 up to rounding.
        progress = static_cast<float>(progress + 1.0 / static_cast<double>(n));
        if (loadingScreen) {
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            if (hooks_.loadingPictureBegins)
                hooks_.loadingPictureBegins(hooks_.user, i);
            loadingScreen->draw(progress);
            host()->present(window);
            if (hooks_.loadingPicturePresented)
                hooks_.loadingPicturePresented(hooks_.user, i);
        }
        const layer_info& info = layers_[i];
        if (!info.layer) {
            logMessage("demo_engine", "no layer object registered (%s)", info.name.c_str());
            ok = false;
        } else if (!loadLayer(layers_[i], false)) {
            logMessage("demo_engine", "layer failed to load (%s)", info.name.c_str());
            ok = false;
        }
    }

    buildSchedule();
    if (ok) {
        warmUpLayers();
        state_ = Loaded;
    }
    return ok;
}

bool DemoEngine::loadLayer(layer_info& info, bool again)
{
    info.scenes.clear();
    std::vector<std::string>* const outer = KiroSceneGraph::setSceneLoadRecord(&info.scenes);
    const bool loaded = again ? info.layer->reload(textures_, controllers_) : info.layer->load(textures_, controllers_);
    KiroSceneGraph::setSceneLoadRecord(outer);
    return loaded;
}

void DemoEngine::reloadSceneLayers(const std::string& databaseName, std::vector<std::string>* reloaded,
                                   std::vector<std::string>* failed)
{
    if (state_ != Loaded && state_ != Running && state_ != Paused)
        return;
    for (layer_info& info : layers_) {
        if (info.layer == nullptr || info.scenes.empty())
            continue;
        if (!databaseName.empty() &&
            std::find(info.scenes.begin(), info.scenes.end(), databaseName) == info.scenes.end())
            continue;
        const bool loaded = loadLayer(info, true);
        if (reloaded)
            reloaded->push_back(info.name);
        if (!loaded && failed)
            failed->push_back(info.name);
    }
}

void DemoEngine::warmUpLayers()
{
    const LoadSpan span(LoadKind::WarmUp);
    // Slot by slot as run will draw them, so that each layer meets the GL state the layers of
    // lower tracks (and the slot before) leave behind, as in its real frames.
    for (const auto& [key, slot] : schedule_) {
        if (slot.active.empty())
            continue;
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        for (const auto& [track, e] : slot.active) {
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glPushMatrix();
            e->layer->warmUp();
            glPopMatrix();
        }
    }
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The warm-up's own rasterising ends here, not in the first frame.
    glFinish();
}

void DemoEngine::buildSchedule()
{
    schedule_.clear();
    for (demo_info& e : entries_) {
        layer_event& slot = schedule_[e.end];
        slot.time = e.end;
        slot.active[e.track] = &e;
    }
    for (demo_info& e : entries_) {
        layer_event& slot = schedule_[e.start];
        slot.time = e.start;
        slot.active[e.track] = &e;
    }

    std::vector<uint32_t> ending;
    layer_event* previous = nullptr;
    for (auto& [key, slot] : schedule_) {
        ending.clear();
        for (const auto& [track, e] : slot.active) {
            if (e->end == key)
                ending.push_back(track);
        }
        for (uint32_t track : ending)
            slot.active.erase(track);
        if (previous) {
            for (const auto& [track, e] : previous->active) {
                if (e->end > slot.time)
                    slot.active[e->track] = e;
            }
        }
        previous = &slot;
    }
    cursor_ = schedule_.begin();
    ++scheduleBuilds_;
}

bool DemoEngine::replaceTimeline(const std::vector<TimelineEntry>& entries)
{
    if (state_ == Stopped || entries.empty())
        return false;
    std::vector<demo_info> fresh;
    fresh.reserve(entries.size());
    uint32_t firstStart = 0xFFFFFFFFu;
    uint32_t lastEnd = 0;
    for (const TimelineEntry& e : entries) {
        Layer_Base* layer = findLayer(e.layer);
        if (!layer)
            return false;
        fresh.push_back(demo_info{layer, e.track, e.startMs, e.endMs});
        firstStart = std::min(firstStart, e.startMs);
        lastEnd = std::max(lastEnd, e.endMs);
    }
    entries_ = std::move(fresh);
    firstStart_ = firstStart;
    lastEnd_ = lastEnd;
    // A loop region is held inside the timeline: the slot the loop goes back to must exist.
    if (hasLoopRegion())
        setLoopRegion(loopStart_, loopEnd_);
    // Before loading there is no schedule yet: load builds it from these entries.
    if (state_ == Created)
        return true;

    // The draw list and the cursor point into the entries and slots just replaced.
    buildSchedule();
    drawCount_ = 0;
    if (state_ != Running && state_ != Paused)
        return true;
    // The round's clock reading: inside the pump frameTime_ still holds the round before's.
    const uint32_t now = timeMs();
    if (now < firstStart_ || now >= lastEnd_) {
        // The last key is the timeline's end, which starts no slot.
        const uint32_t lastSlot = schedule_.size() >= 2 ? std::prev(schedule_.end(), 2)->first : firstStart_;
        const uint32_t target = now < firstStart_ ? firstStart_ : lastSlot;
        jump(target, std::prev(schedule_.upper_bound(target)), true);
    } else {
        // The slot in use at now, as the cursor walk finds it: the last one whose key is below
        // now (the first slot at the timeline's start).
        Schedule::iterator slot = schedule_.lower_bound(now);
        if (slot != schedule_.begin())
            --slot;
        cursor_ = slot;
    }
    if (!cursor_->second.active.empty())
        fillDrawList();
    if (state_ == Paused)
        seekPicture_ = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Main loop
// ---------------------------------------------------------------------------------------------

void DemoEngine::startClock(Timer& timer, uint32_t ms)
{
    timer.start(static_cast<float>(static_cast<double>(ms) / 1000.0));
}

int64_t DemoEngine::fixedStepPictures(int fps, uint32_t startMs, uint32_t untilMs, uint32_t lastEndMs)
{
    FixedStepClock clock(fps);
    Timer timer;
    timer.setClock(&clock);
    startClock(timer, startMs);
    if (timer.timeMs() >= untilMs || timer.timeMs() >= lastEndMs)
        return 0;
    int64_t pictures = 0;
    for (;;) {
        timer.update(true);
        const uint32_t t = timer.timeMs();
        // As run: a step past the timeline's end stops the engine before it draws; one that
        // lands on the end still draws the slot before it.
        if (t <= lastEndMs)
            ++pictures;
        if (t >= untilMs || t >= lastEndMs)
            break;
    }
    return pictures;
}

void DemoEngine::pumpEvents()
{
    platform::Event event;
    while (host()->pollEvent(&event)) {
        if (windowProc_)
            windowProc_(event);
        if (event.type == platform::EventType::Quit)
            stop();
    }
}

bool DemoEngine::advanceCursor(uint32_t t)
{
    // The cursor only moves forward: to the last slot whose key is below t, so that at t equal
    // to a key the slot before it is still in use.
    if (cursor_ == schedule_.end())
        return false;
    if (cursor_->first < t) {
        while (cursor_ != schedule_.end() && cursor_->first < t)
            ++cursor_;
        if (cursor_ == schedule_.end())
            return false;
        --cursor_;
    }
    return true;
}

void DemoEngine::fillDrawList()
{
    KIRO_ASSERT(cursor_ != schedule_.end(), "fillDrawList reads the slot in use: advanceCursor must have found one");
    // More tracks than the draw list holds: the lowest ones are drawn, the rest left out.
    drawCount_ = 0;
    for (const auto& [track, e] : cursor_->second.active) {
        if (drawCount_ == kMaxDrawList)
            break;
        drawList_[drawCount_++] = e;
    }
}

void DemoEngine::drawPicture(float dt, bool held, bool rendered)
{
    // A held picture is the last one drawn again through redraw, unless it is rendered afresh
    // (there was none yet, or the demo moved while paused).
    const bool again = held && !rendered;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (size_t i = 0; i < drawCount_; ++i) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glPushMatrix();
        if (again)
            drawList_[i]->layer->redraw();
        else
            drawList_[i]->layer->render(dt);
        glPopMatrix();
    }
    if (!held)
        pictureTime_ = frameTime_;
    const DemoFrame frame{pictureTime_, picturesDrawn_, held};
    if (hooks_.frameDrawn)
        hooks_.frameDrawn(hooks_.user, frame);
    host()->present(window_);
    if (hooks_.framePresented)
        hooks_.framePresented(hooks_.user, frame);
    if (!held)
        ++picturesDrawn_;
}

void DemoEngine::drawHeldPicture()
{
    KIRO_ASSERT(!holding_, "a held picture drawn inside another: DemoEngine::stop was called from a frame hook "
                           "(hooks ask for the end through stopWanted)");
    holding_ = true;
    // Nothing drawn yet in this run (paused or stopped before the first frame, as keys released
    // during loading do), or a seek while paused: the picture of the moment, rendered with no
    // time passed, as a frame at that time would show it.
    const bool rendered = picturesDrawn_ == 0 || seekPicture_;
    seekPicture_ = false;
    if (rendered && advanceCursor(timeMs())) {
        pictureTime_ = timeMs();
        fillDrawList();
    }
    if (drawCount_ > 0)
        drawPicture(0.0f, true, rendered);
    holding_ = false;
}

void DemoEngine::run(platform::WindowHandle window)
{
    if (state_ != Loaded)
        return;
    state_ = Running;
    startClock(timer_, runStartMs());
    cursor_ = schedule_.begin();
    drawCount_ = 0;
    picturesDrawn_ = 0;
    slotLoop_ = false;
    seekPicture_ = false;
    window_ = window;
    looping_ = true;
    bool first = true;

    for (;;) {
        if (state_ != Stopped && hooks_.stopWanted && hooks_.stopWanted(hooks_.user))
            stop();
        if (state_ == Stopped)
            break;
        frameTime_ = timeMs();
        if (frameTime_ >= lastEnd_ || cursor_ == schedule_.end())
            break;
        timer_.update(state_ == Running);
        if (first && hooks_.runStarted)
            hooks_.runStarted(hooks_.user);
        first = false;
        // Dispatching may stop or pause the engine; the state is read again below, so either
        // takes effect in this very round.
        pumpEvents();
        if (hooks_.eventsHandled && (state_ == Running || state_ == Paused))
            hooks_.eventsHandled(hooks_.user);
        if (state_ == Paused && (seekPicture_ || pictureWanted()))
            drawHeldPicture();
        if (state_ != Running)
            continue;

        const float dt = timer_.delta();
        if (controllers_)
            controllers_->updateAll(dt);
        uint32_t t = timeMs();
        // The slot loop: the end of the slot in use sends the demo back to its start, as of
        // this round's clock reading (the round shows the start). The cursor is still on that
        // slot (it has not walked this round), so nothing is searched.
        if (slotLoop_ && hasLoopRegion()) {
            // The region's start is looked up only when the loop goes back, not every round.
            if (frameTime_ < loopEnd_ && t >= loopEnd_) {
                jump(loopStart_, std::prev(schedule_.upper_bound(loopStart_)), false);
                t = timeMs();
            }
        } else if (slotLoop_) {
            const auto next = std::next(cursor_);
            if (next != schedule_.end() && t >= next->first) {
                jump(cursor_->first, cursor_, false);
                t = timeMs();
            }
        }
        frameTime_ = t;

        if (!advanceCursor(t)) {
            stop();
            continue;
        }
        if (cursor_->second.active.empty()) {
            // A gap: the last picture stays on screen.
            if (pictureWanted())
                drawHeldPicture();
            if (hooks_.roundWithoutPicture)
                hooks_.roundWithoutPicture(hooks_.user, DemoFrame{frameTime_, picturesDrawn_, false});
            host()->sleep(1);
            continue;
        }
        fillDrawList();
        drawPicture(dt, false, true);
    }
    looping_ = false;
    window_ = nullptr;
}

void DemoEngine::stop()
{
    // Inside the main loop a picture asked for in this round (F11 released with Escape) is taken
    // while the layers can still draw it.
    if (looping_ && (state_ == Running || state_ == Paused) && pictureWanted())
        drawHeldPicture();
    state_ = Stopped;
    for (const layer_info& info : layers_) {
        if (info.layer)
            info.layer->unload();
    }
    layers_.clear();
    entries_.clear();
    // The slots point into the entries just freed; an emptied schedule cannot be followed into
    // them. run leaves its loop before it would look at the cursor again.
    schedule_.clear();
    cursor_ = schedule_.end();
    delete textures_;
    textures_ = nullptr;
}

void DemoEngine::setPaused(bool paused)
{
    if (state_ != Running && state_ != Paused)
        return;
    state_ = paused ? Paused : Running;
}

bool DemoEngine::seek(uint32_t ms)
{
    if ((state_ != Running && state_ != Paused) || schedule_.empty() || lastEnd_ <= firstStart_)
        return false;
    const uint32_t target = std::clamp(ms, firstStart_, lastEnd_ - 1);
    // The last slot whose key is at or below the target; the first key is firstStart, so there
    // is always one.
    Schedule::iterator slot = schedule_.upper_bound(target);
    --slot;
    jump(target, slot, true);
    if (state_ == Paused)
        seekPicture_ = true;
    return true;
}

void DemoEngine::jump(uint32_t ms, Schedule::iterator slot, bool fromNow)
{
    KIRO_ASSERT(slot != schedule_.end(), "jump goes to a slot of the schedule, never past its end");
    const float seconds = static_cast<float>(static_cast<double>(ms) / 1000.0);
    if (fromNow)
        timer_.jumpTo(seconds);
    else
        timer_.moveTo(seconds);
    cursor_ = slot;
    frameTime_ = timeMs();
    if (hooks_.timelineMoved)
        hooks_.timelineMoved(hooks_.user, frameTime_);
}

void DemoEngine::setSlotLoop(bool on)
{
    slotLoop_ = on;
    if (on && hasLoopRegion() && (frameTime_ < loopStart_ || frameTime_ >= loopEnd_))
        seek(loopStart_);
}

void DemoEngine::setLoopRegion(uint32_t startMs, uint32_t endMs)
{
    if (lastEnd_ <= firstStart_) {
        clearLoopRegion();
        return;
    }
    loopStart_ = std::clamp(startMs, firstStart_, lastEnd_);
    loopEnd_ = std::clamp(endMs, firstStart_, lastEnd_);
    if (loopEnd_ <= loopStart_)
        clearLoopRegion();
}

uint32_t DemoEngine::slotStart(int offset) const
{
    if ((state_ != Running && state_ != Paused) || cursor_ == schedule_.end())
        return firstStart_;
    // The slot keyed lastEnd is the end itself, not a slot to go to.
    Schedule::const_iterator slot = cursor_;
    const Schedule::const_iterator last = std::prev(schedule_.end());
    for (; offset < 0 && slot != schedule_.begin(); ++offset)
        --slot;
    for (; offset > 0 && std::next(slot) != last && std::next(slot) != schedule_.end(); --offset)
        ++slot;
    return slot->first;
}

uint32_t DemoEngine::timeNowMs() const
{
    if (state_ != Running)
        return frameTime_;
    const double ms = (static_cast<double>(timer_.time()) + static_cast<double>(timer_.sinceUpdate())) * 1000.0;
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}
