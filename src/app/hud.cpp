/*
 * Feeds an ImGui window and the timeline strip from borrowed pointers to the engine, the music and
 * the controllers, and decides when both are drawn. setSources has to come before windowReady and
 * runBegins, which work from the pointers it stores. Each picture goes through draw, which times
 * it, opens a backend frame, fills the window and the strip and closes the frame. Requests travel
 * the other way: the strip only notes a seek or a loop region while it is drawn, and eventsHandled
 * passes it to the engine afterwards.
 */
#include "app/hud.h"

#include <imgui.h>

#include <cfloat>

#include "audio/music_player.h"
#include "audio/spectrum.h"
#include "controllers/controller.h"
#include "controllers/spectrum_analyzer.h"
#include "engine/live_reload.h"
#include "platform/gl_window.h"

namespace {

// Where the HUD's window opens: the top left corner, over the black band above the picture.
constexpr float kWindowX = 8.0f;
constexpr float kWindowY = 8.0f;
// One pixel per spectrum entry.
constexpr float kGraphWidth = static_cast<float>(kSpectrumEntries);

// Searches the registered layers by address. The result points into the engine's own list, so it
// is for use at once; null makes drawWindow print "(unnamed)".
const std::string* layerName(const DemoEngine& engine, const Layer_Base* layer)
{
    for (const DemoEngine::layer_info& info : engine.layers()) {
        if (info.layer == layer)
            return &info.name;
    }
    return nullptr;
}

}  // namespace

bool Hud::create(platform::WindowHandle window, const DemoEngine* engine, const MusicPlayer* music,
                 ControllerList* controllers)
{
    // A second create replaces the backend instead of leaking the first, and lets go of a held
    // slider while the old controller is still known.
    destroy();
    engine_ = engine;
    music_ = music;
    controllers_ = controllers;
    musicman_ = controllers != nullptr ? controllers->find("musicman") : nullptr;
    // The cast gives null when "musicman" is missing or of another type; the strip then draws its
    // slider disabled.
    strip_.setSources(engine, controllers != nullptr ? dynamic_cast<Controller_SpectrumAnalyzer*>(
                                                           controllers->findController("musicman"))
                                                     : nullptr);
    strip_.setMusicValues(&musicValues_);
    backend_ = platform::createHudBackend(window);
    // setShown may have run before there was a backend, so the new one is told the current state.
    platform::setHudListening(backend_, shown_);
    return backend_ != nullptr;
}

void Hud::destroy()
{
    // This may still call the controller, so the first destroy has to come while the controllers
    // exist. Later calls, the destructor's among them, find nothing held and leave the controller
    // alone.
    strip_.release();
    platform::destroyHudBackend(backend_);
    backend_ = nullptr;
}

void Hud::setSources(const GLWindow* window, const DemoEngine* engine, const MusicPlayer* music,
                     ControllerList* controllers)
{
    window_ = window;
    engine_ = engine;
    music_ = music;
    controllers_ = controllers;
}

void Hud::setStripControls(DemoEngine* engine, bool seeking, bool overriding, bool musicValues)
{
    // A separate pointer because engine_ is const: the HUD reads through that one, and only the
    // strip's requests change the engine, through this one.
    control_ = engine;
    strip_.setControlsLive(seeking && engine != nullptr, overriding);
    computeMusicValues_ = musicValues;
}

void Hud::setStripShown(bool shown)
{
    // A strip that is not drawn cannot notice the mouse button coming up, so a held override would
    // stay on.
    if (!shown)
        strip_.release();
    stripShown_ = shown;
}

void Hud::runBegins(const RunStart& start)
{
    const auto* analyser = controllers_ != nullptr ? dynamic_cast<const Controller_SpectrumAnalyzer*>(
                                                         controllers_->findController("musicman"))
                                                   : nullptr;
    if (computeMusicValues_ && start.loaded && music_ != nullptr && analyser != nullptr)
        musicValues_.computeFrom(*music_, *analyser, start.timelineEndMs);
}

void Hud::windowReady()
{
    if (window_ != nullptr)
        create(window_->windowHandle(), engine_, music_, controllers_);
    // setShown cannot show the cursor when it runs before the window is known, so a HUD switched
    // on early gets it here.
    if (shown_ && window_ != nullptr && window_->fullscreen())
        platform::showCursor(true);
}

void Hud::eventsHandled()
{
    // The reload error still standing; copied only when it changed.
    if (live_ != nullptr && reloadError_ != live_->lastReloadError())
        reloadError_ = live_->lastReloadError();
    // What the strip asked for in the last picture acts now, as a key would have.
    if (control_ != nullptr)
        strip_.applyRequests(*control_);
}

int Hud::finish()
{
    destroy();
    return 0;
}

void Hud::setShown(bool shown)
{
    if (shown_ && !shown) {
        // Makes wantsPicture true until the next draw, so that a paused picture is drawn once more
        // without the HUD.
        owesPicture_ = true;
        // A slider held as the HUD goes gives the music its value back.
        strip_.release();
    }
    // Otherwise the whole time spent hidden would enter the graph as one huge frame time.
    if (shown && !shown_)
        lastPictureCounter_ = 0;
    // Full screen hides the cursor; the strip and its slider are worked with the mouse.
    if (shown != shown_ && window_ != nullptr && window_->fullscreen())
        platform::showCursor(shown);
    shown_ = shown;
    platform::setHudListening(backend_, shown);
}

bool Hud::takesEvent(const platform::Event& event)
{
    const bool key = event.type == platform::EventType::KeyDown || event.type == platform::EventType::KeyUp;
    if (!key)
        return false;
    // Toggling on the release makes a long press count once, however often the key repeats. The
    // press is taken too, so the demo sees neither half.
    if (event.key == platform::Key::F1) {
        if (event.type == platform::EventType::KeyUp)
            setShown(!shown_);
        return true;
    }
    return shown_ && event.takenByHud;
}

void Hud::noteFrameTime(const DemoFrame& frame)
{
    // A held picture is the last one again: no time passed in the demo's frames.
    if (frame.held)
        return;
    const int64_t now = platform::counter();
    // The first picture after the HUD appears has no predecessor and only sets the counter. From
    // then on, ticks become milliseconds: 16000 ticks at 1000000 a second give 16 ms.
    if (lastPictureCounter_ != 0) {
        const double ms = static_cast<double>(now - lastPictureCounter_) * 1000.0 /
                          static_cast<double>(platform::counterFrequency());
        frameTimesMs_[frameTimeNext_] = static_cast<float>(ms);
        frameTimeNext_ = (frameTimeNext_ + 1) % kFrameTimes;
        if (frameTimeCount_ < kFrameTimes)
            ++frameTimeCount_;
    }
    lastPictureCounter_ = now;
}

void Hud::draw(const DemoFrame& frame)
{
    // Cleared before the early return, because the picture that pays the debt is one drawn while
    // hidden; cleared later, it would be asked for without end.
    owesPicture_ = false;
    if (!shown_ || backend_ == nullptr)
        return;
    noteFrameTime(frame);
    platform::beginHudFrame(backend_);
    drawWindow(frame);
    if (stripShown_)
        strip_.draw(frame.timeMs);
    platform::drawHudFrame(backend_);
    ++framesMade_;
}

void Hud::drawWindow(const DemoFrame& frame)
{
    ImGui::SetNextWindowPos(ImVec2(kWindowX, kWindowY), ImGuiCond_FirstUseEver);
    ImGui::Begin("kiro", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);

    const uint32_t t = frame.timeMs;
    // For example, 83500 ms prints as 1:23.500: 83500 / 60000 is 1, 83 % 60 is 23 and 500 is left
    // over.
    ImGui::Text("time %u:%02u.%03u%s", t / 60000, t / 1000 % 60, t % 1000, frame.held ? "  (held)" : "");

    ImGui::Separator();
    if (engine_ != nullptr) {
        const DemoEngine::demo_info* const* entries = engine_->drawList();
        for (size_t i = 0; i < engine_->drawCount(); ++i) {
            const std::string* name = layerName(*engine_, entries[i]->layer);
            ImGui::Text("track %u  %s", entries[i]->track, name != nullptr ? name->c_str() : "(unnamed)");
        }
        if (engine_->drawCount() == 0)
            ImGui::TextUnformatted("no layers in this slot");
    }

    ImGui::Separator();
    // The ring in time order starts at its oldest entry: next once it is full, 0 before.
    const int offset = frameTimeCount_ == kFrameTimes ? static_cast<int>(frameTimeNext_) : 0;
    // The mean does not depend on the ring's order, so the filled part is summed from index 0. A
    // mean of 16 ms reads as 62.5 fps; an empty ring gives 0 and skips the division.
    double sum = 0.0;
    for (size_t i = 0; i < frameTimeCount_; ++i)
        sum += frameTimesMs_[i];
    const double meanMs = frameTimeCount_ > 0 ? sum / static_cast<double>(frameTimeCount_) : 0.0;
    ImGui::Text("%.1f fps  %.2f ms a frame (last %zu)", meanMs > 0.0 ? 1000.0 / meanMs : 0.0, meanMs,
                frameTimeCount_);
    // The offset makes the plot start at the oldest time, and FLT_MAX leaves the top of the scale
    // to ImGui.
    ImGui::PlotLines("##frame times", frameTimesMs_, static_cast<int>(frameTimeCount_), offset, "frame times", 0.0f,
                     FLT_MAX, ImVec2(kGraphWidth, 60.0f));

    ImGui::Separator();
    if (musicman_ != nullptr) {
        ImGui::Text("musicman %.3f", static_cast<double>(musicman_->components[0]));
        ImGui::ProgressBar(musicman_->components[0], ImVec2(kGraphWidth, 0.0f), "");
    } else {
        ImGui::TextUnformatted("no musicman controller");
    }
    const float* spectrum = music_ != nullptr ? music_->spectrum() : nullptr;
    if (spectrum != nullptr)
        ImGui::PlotHistogram("##spectrum", spectrum, kSpectrumEntries, 0, "spectrum", 0.0f, 1.0f,
                             ImVec2(kGraphWidth, 80.0f));
    else
        ImGui::TextUnformatted("no spectrum yet");

    if (!reloadError_.empty()) {
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.35f, 1.0f));
        // The window sizes itself to its content, so without a wrap position a long error line
        // would stretch it.
        ImGui::PushTextWrapPos(kWindowX + kGraphWidth);
        ImGui::TextUnformatted("last reload error:");
        // Printed unformatted, since a percent sign in the error would be read as a format by
        // ImGui::Text.
        ImGui::TextUnformatted(reloadError_.c_str(), reloadError_.c_str() + reloadError_.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    ImGui::End();
}
