// Hud: the heads-up display for the people who make the demo, on F1 and with --hud; an
// instrument of every run.
//
// Shows, over the demo's picture: the demo time, the layers of the slot in use by name, the
// frame rate with a graph of the last frame times, the music level of the "musicman"
// controller, the music's 512-entry spectrum as bars, and the last reload error when there is
// one; along the bottom, the timeline strip with the music-value slider (app/hud_strip.h), which
// seeks, sets the loop region and overrides "musicman" where the plan lets it. The run plan puts
// it in the run's instruments before the screenshots and the capture (--hud: the HUD is in their
// pictures) or after them (it is not). As an instrument it makes its backend once the window is
// open and the demo script has filled the engine and the controllers (windowReady), works out
// the whole music's values for the strip once the layers have loaded (runBegins), draws in
// frameDrawn, wants the last picture again while shown (pictureWanted), takes the live reload's
// last error and hands the strip's seek and loop region to the engine after each round's events,
// and destroys the backend in finish, before the window goes. The window procedure hands it
// every event first (takesEvent). Hidden, it costs nothing: no ImGui frame is made, nothing is
// recorded.
// Program thread only. GL state: draw leaves every state as it found it (platform/hud_backend.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/hud_strip.h"
#include "app/instrument.h"
#include "controllers/music_value_track.h"
#include "engine/demo_engine.h"
#include "platform/hud_backend.h"

class ControllerList;
class GLWindow;
class LiveReload;
class MusicPlayer;
struct ControllerValue;

class Hud : public Instrument {
public:
    Hud() = default;
    ~Hud() override { destroy(); }
    Hud(const Hud&) = delete;
    Hud& operator=(const Hud&) = delete;

    // Makes the ImGui backend for the window (its GL context current) and keeps what the HUD
    // shows: the engine's time and slots, the music's spectrum, the "musicman" value (looked up
    // here, once). Any source may be null; the HUD then says it has none. False, with a line on
    // stderr, when the backend cannot be made: the HUD then stays dark, F1 still toggles.
    bool create(platform::WindowHandle window, const DemoEngine* engine, const MusicPlayer* music,
                ControllerList* controllers);
    // Destroys the backend; harmless when there is none.
    void destroy();

    void setShown(bool shown);
    bool shown() const { return shown_; }

    // The window procedure's first step: true when the event is the HUD's and goes no further.
    // F1 is always the HUD's (its release toggles the HUD); a key event the HUD had the keyboard
    // for (platform::Event::takenByHud) is too.
    bool takesEvent(const platform::Event& event);
    // Whether the engine should draw the last picture once more (its pictureWanted hook): while
    // the HUD is shown, so that it stays live over a paused picture or a gap, and once after it
    // was hidden, so that it leaves the screen.
    bool wantsPicture() const { return shown_ || owesPicture_; }

    // Draws the HUD over the picture in the back buffer (frameDrawn). Nothing while hidden.
    void draw(const DemoFrame& frame);

    // The text of the last reload error, shown while not empty; "" clears it.
    void setReloadError(const std::string& text) { reloadError_ = text; }
    const std::string& reloadError() const { return reloadError_; }

    // The live reload whose last error the HUD shows (not owned; null = none).
    void followReloads(const LiveReload* live) { live_ = live; }

    // As an instrument, for the window and the sources given to setSources.
    void setSources(const GLWindow* window, const DemoEngine* engine, const MusicPlayer* music,
                    ControllerList* controllers);
    // What the strip acts on: the engine its seeks and loop region go to (null: none), whether
    // clicks seek and whether the slider overrides the music value (HudStrip::setControlsLive),
    // and whether runBegins works out the whole music's values (where the HUD can be shown).
    void setStripControls(DemoEngine* engine, bool seeking, bool overriding, bool musicValues);
    // Whether the strip is drawn (on by default); the HUD bench compares the HUD with and without.
    void setStripShown(bool shown);
    // Hands what the strip asked for (a seek, a loop region) to the engine: after each round's
    // events, and before any event the window procedure handles.
    void applyRequests(DemoEngine& engine) { strip_.applyRequests(engine); }
    void windowReady() override;
    void runBegins(const RunStart& start) override;
    void eventsHandled() override;
    void frameDrawn(const DemoFrame& frame) override { draw(frame); }
    bool pictureWanted() const override { return wantsPicture(); }
    int finish() override;

    // ImGui frames made so far (each one a draw while shown with a backend).
    uint64_t framesMade() const { return framesMade_; }

    // How many frame times the graph holds.
    static constexpr size_t kFrameTimes = 300;

private:
    void noteFrameTime(const DemoFrame& frame);
    void drawWindow(const DemoFrame& frame);

    platform::HudBackend* backend_ = nullptr;
    HudStrip strip_;
    bool stripShown_ = true;
    DemoEngine* control_ = nullptr;         // where the strip's requests go
    bool computeMusicValues_ = false;
    MusicValueTrack musicValues_;
    const DemoEngine* engine_ = nullptr;
    const MusicPlayer* music_ = nullptr;
    const ControllerValue* musicman_ = nullptr;
    const LiveReload* live_ = nullptr;
    const GLWindow* window_ = nullptr;
    ControllerList* controllers_ = nullptr;
    bool shown_ = false;
    bool owesPicture_ = false;              // hidden since the last picture drawn
    std::string reloadError_;
    uint64_t framesMade_ = 0;

    // The time between new pictures, in ms, as a ring: next_ is the oldest entry once full.
    float frameTimesMs_[kFrameTimes] = {};
    size_t frameTimeCount_ = 0;
    size_t frameTimeNext_ = 0;
    int64_t lastPictureCounter_ = 0;        // 0: no picture since the HUD was shown
};
