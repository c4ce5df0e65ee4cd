#include "engine/demo_engine.h"

#include <cstdio>
#include <vector>

#include "controllers/controller.h"
#include "platform/gl.h"
#include "render/texture.h"
#include "services/load_profile.h"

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
    layers_.push_back(layer_info{layer, name});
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
        std::fprintf(stderr, "engine: the loading screen failed to load\n");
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
            loadingScreen->draw(progress);
            host()->present(window);
        }
        const layer_info& info = layers_[i];
        if (!info.layer) {
            std::fprintf(stderr, "engine: no layer object registered (%s)\n", info.name.c_str());
            ok = false;
        } else if (!info.layer->load(textures_, controllers_)) {
            std::fprintf(stderr, "engine: layer failed to load (%s)\n", info.name.c_str());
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
}

// ---------------------------------------------------------------------------------------------
// Main loop
// ---------------------------------------------------------------------------------------------

uint32_t DemoEngine::timeMs() const
{
    // Truncated toward zero, in float like the clock itself, and held inside the unsigned range
    // (a timeline starting near 2^32 ms would otherwise overflow the conversion).
    const float ms = timer_.time() * 1000.0f;
    if (ms <= 0.0f)
        return 0;
    if (ms >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ms);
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

void DemoEngine::run(platform::WindowHandle window)
{
    if (state_ != Loaded)
        return;
    state_ = Running;
    const uint32_t startMs = startTime_ > firstStart_ ? startTime_ : firstStart_;
    timer_.start(static_cast<float>(static_cast<double>(startMs) / 1000.0));
    cursor_ = schedule_.begin();
    drawCount_ = 0;

    for (;;) {
        if (state_ == Stopped)
            break;
        frameTime_ = timeMs();
        if (frameTime_ >= lastEnd_ || cursor_ == schedule_.end())
            break;
        timer_.update(state_ == Running);
        // Dispatching may stop or pause the engine; the state is read again below, so either
        // takes effect in this very round.
        pumpEvents();
        if (state_ != Running)
            continue;

        const float dt = timer_.delta();
        if (controllers_)
            controllers_->updateAll(dt);
        const uint32_t t = timeMs();
        frameTime_ = t;
        drawCount_ = 0;

        // The cursor only moves forward: to the last slot whose key is below t, so that at t
        // equal to a key the slot before it is still in use.
        if (cursor_->first < t) {
            while (cursor_ != schedule_.end() && cursor_->first < t)
                ++cursor_;
            if (cursor_ == schedule_.end()) {
                stop();
                continue;
            }
            --cursor_;
        }

        // More tracks than the draw list holds: the lowest ones are drawn, the rest left out.
        for (const auto& [track, e] : cursor_->second.active) {
            if (drawCount_ == kMaxDrawList)
                break;
            drawList_[drawCount_++] = e;
        }

        if (drawCount_ == 0) {
            host()->sleep(1);
            continue;
        }
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        for (size_t i = 0; i < drawCount_; ++i) {
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glPushMatrix();
            drawList_[i]->layer->render(dt);
            glPopMatrix();
        }
        host()->present(window);
    }
}

void DemoEngine::stop()
{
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
