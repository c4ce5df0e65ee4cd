// HudStrip: the HUD's timeline strip along the bottom of the window, and the music-value
// control above it.
//
// One row per track with a band for every timeline entry, labelled with its layer; under them
// the "musicman" value over the whole music (MusicValueTrack, worked out at load); the playhead
// across both; the loop region over them. A click or a drag on it asks for a seek to the time
// under the mouse, a drag with Shift held for a loop region between where it began and where
// it is (a Shift click clears it). The control above the rows is a slider for the music value:
// while it is held, "musicman" outputs the slider's value (Controller_SpectrumAnalyzer's
// override), and the music's value comes back when it is let go; the meter beside it shows what
// "musicman" outputs, overridden or not.
//
// The Hud owns one, draws it inside its ImGui frame (draw) and hands what it asked for to the
// engine once a round, before the picture (applyRequests): the strip never calls the engine from
// inside the engine's frame. Drawing allocates nothing: the music value of each pixel column is
// worked out once for the strip's width. Program thread only. GL state: none of its own (ImGui
// draws it with the rest of the HUD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/demo_engine.h"

class Controller_SpectrumAnalyzer;
class MusicValueTrack;

// Where the strip lies in a window of the given size, in window pixels from its top left
// corner. The time axis runs from the timeline's first start at timeLeft to its end at
// timeRight, over the track rows and the music row alike.
struct HudStripLayout {
    float windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;   // the strip's ImGui window
    float sliderX = 0, sliderY = 0, sliderWidth = 0, sliderHeight = 0;   // the music-value slider
    float meterX = 0, meterWidth = 0;       // beside it: what "musicman" outputs now, filled left to right
    float timeLeft = 0, timeRight = 0;
    float rowsTop = 0;
    float rowHeight = 0;
    float musicTop = 0, musicHeight = 0;
    float bottom = 0;
};

// The layout in a window of width x height with `rows` track rows.
HudStripLayout hudStripLayout(float width, float height, size_t rows);
// The demo time under window column x (held to the axis), and the column of a demo time, for a
// timeline from firstMs to lastMs.
uint32_t hudStripTimeAt(const HudStripLayout& layout, float x, uint32_t firstMs, uint32_t lastMs);
float hudStripXAt(const HudStripLayout& layout, uint32_t ms, uint32_t firstMs, uint32_t lastMs);

class HudStrip {
public:
    // Track rows the strip shows at most; the entries of further tracks are left out.
    static constexpr size_t kMaxRows = 8;
    // Pixel columns of music values it keeps at most (wider windows share columns).
    static constexpr size_t kMaxColumns = 4096;

    HudStrip();

    // What it shows and acts on; either may be null (then that part says it has none or does
    // nothing). musicman is the analyser the slider overrides.
    void setSources(const DemoEngine* engine, Controller_SpectrumAnalyzer* musicman);
    // The whole music's values drawn under the rows (not owned); null: none.
    void setMusicValues(const MusicValueTrack* musicValues);
    // Whether clicks seek and set the loop region, and the slider overrides the music: only in
    // real-time play (a fixed-step run's frames must not depend on the mouse), and the slider not
    // when the command line holds the music value. Shown greyed out otherwise.
    void setControlsLive(bool seeking, bool overriding);

    // Draws the strip's window into the current ImGui frame, for a picture at timeMs.
    void draw(uint32_t timeMs);
    // Lets go of the override (the HUD was hidden while the slider was held).
    void release();

    // Hands the seek and the loop region asked for since the last call to the engine.
    void applyRequests(DemoEngine& engine);

private:
    void findRows();
    void drawRows(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs);
    void drawMusic(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs);
    void drawLoopRegion(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs);
    void handleMouse(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs);
    void drawSlider(const HudStripLayout& layout);
    void fitColumns(const HudStripLayout& layout, uint32_t firstMs, uint32_t lastMs);

    const DemoEngine* engine_ = nullptr;
    const MusicValueTrack* musicValues_ = nullptr;
    Controller_SpectrumAnalyzer* musicman_ = nullptr;
    bool seeking_ = false;
    bool overriding_ = false;

    uint32_t rowTracks_[kMaxRows] = {};
    size_t rowCount_ = 0;

    // The music value of each column of the time axis, for the axis it was worked out for.
    std::vector<float> columns_;
    float columnsLeft_ = -1.0f, columnsRight_ = -1.0f;
    uint32_t columnsFirst_ = 0, columnsLast_ = 0;

    float sliderValue_ = 0.5f;
    bool overrideHeld_ = false;

    // The mouse held on the axis: a seek drag, or a region drag from anchorMs.
    bool mouseHeld_ = false;
    bool regionDrag_ = false;
    uint32_t anchorMs_ = 0;
    uint32_t lastAskedMs_ = 0;
    // Asked for since the last applyRequests.
    bool seekAsked_ = false;
    uint32_t seekMs_ = 0;
    bool regionAsked_ = false;
    uint32_t regionStart_ = 0, regionEnd_ = 0;
};
