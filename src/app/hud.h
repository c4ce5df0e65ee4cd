// Hud: the heads-up display for the people who make the demo, on F1 and with --hud.
//
// Shows, over the demo's picture: the demo time, the layers of the slot in use by name, the
// frame rate with a graph of the last frame times, the music level of the "musicman"
// controller, the music's 512-entry spectrum as bars, and the last reload error when there is
// one; along the bottom, the timeline strip with the music-value control (app/hud_strip.h). runDemo creates it for the window once the demo script has filled the engine and the
// controllers and destroys it before the window. The engine's frameDrawn hook calls draw: after
// the screenshot and the capture have read the picture, so the HUD is not in them, or, with
// --hud (setInPictures), before they read it. The window procedure hands it every event first
// (takesEvent). Hidden, it costs nothing: no ImGui frame is made, nothing is recorded.
// Program thread only. GL state: draw leaves every state as it found it (platform/hud_backend.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/hud_strip.h"
#include "engine/demo_engine.h"
#include "platform/hud_backend.h"

class ControllerList;
class MusicPlayer;
class MusicValueTrack;
struct ControllerValue;

class Hud {
public:
    Hud() = default;
    ~Hud() { destroy(); }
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

    // The whole music's "musicman" values the strip draws (not owned; null: none).
    void setMusicValues(const MusicValueTrack* values) { strip_.setMusicValues(values); }
    // Whether the strip seeks and sets the loop region, and whether its slider overrides the
    // music value (HudStrip::setControlsLive). Both off until set.
    void setControlsLive(bool seeking, bool overriding) { strip_.setControlsLive(seeking, overriding); }
    // Whether the strip is drawn (on by default); the HUD bench compares the HUD with and without.
    void setStripShown(bool shown);
    // Hands what the strip asked for (a seek, a loop region) to the engine; once a round, before
    // its picture.
    void applyRequests(DemoEngine& engine) { strip_.applyRequests(engine); }

    void setShown(bool shown);
    bool shown() const { return shown_; }
    // With --hud: drawn before the screenshot and the capture read the picture, so it is in them.
    void setInPictures(bool inPictures) { inPictures_ = inPictures; }
    bool inPictures() const { return inPictures_; }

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
    const DemoEngine* engine_ = nullptr;
    const MusicPlayer* music_ = nullptr;
    const ControllerValue* musicman_ = nullptr;
    bool shown_ = false;
    bool inPictures_ = false;
    bool owesPicture_ = false;              // hidden since the last picture drawn
    std::string reloadError_;
    uint64_t framesMade_ = 0;

    // The time between new pictures, in ms, as a ring: next_ is the oldest entry once full.
    float frameTimesMs_[kFrameTimes] = {};
    size_t frameTimeCount_ = 0;
    size_t frameTimeNext_ = 0;
    int64_t lastPictureCounter_ = 0;        // 0: no picture since the HUD was shown
};
