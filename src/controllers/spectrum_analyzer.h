// Controller_SpectrumAnalyzer: the controller that makes the pictures follow the music.
//
// Each update fetches the current spectrum from its source (the MusicPlayer, or any
// SpectrumSource such as a fixed array in a test) and outputs, in component 0, the loudest entry
// within the range of each enabled band; with several enabled bands the one with the highest
// index is what stays in component 0. Every band keeps a decaying envelope that triggers the
// band's target controller whenever the music rises above it. The program entry creates one,
// "musicman"; layers read its component 0. The maker's override (the HUD's music-value control,
// the --music-value option) puts a value of their own in component 0 instead, so that a layer can
// be looked at at any level; the bands go on following the music meanwhile. Created, advanced
// and read on the main thread; the spectrum is only read during update. No GL state.
#pragma once

#include <cstdint>
#include <string>

#include "controllers/controller.h"

class SpectrumSource;

class Controller_SpectrumAnalyzer : public Controller_Base {
public:
    static constexpr uint32_t kBandCount = 6;

    struct analyzer {
        bool enabled = false;
        float decayRate = 1.0f;         // how fast the envelope falls, per second
        float exponent = 1.0f;          // shape of the fall; never below 1.0
        uint32_t firstEntry = 0;        // first spectrum entry of the band
        uint32_t endEntry = 512;        // one past the last spectrum entry of the band
        float level = 0.0f;             // the envelope
        Controller_Base* target = nullptr;  // triggered when the music rises above the envelope
    };

    // source is not owned and may be null (then there is never a spectrum).
    Controller_SpectrumAnalyzer(std::string name, SpectrumSource* source);

    // Enables band `index` with the given settings; an exponent below 1.0 is raised to 1.0 and the
    // level keeps its value. False, changing nothing, when index is kBandCount or more. Entry
    // ranges reaching past the spectrum are cut to it when the band is evaluated.
    bool configure(uint32_t index, float decayRate, float exponent, uint32_t firstEntry, uint32_t endEntry,
                   Controller_Base* target);

    // Fetches the spectrum, then for each enabled band in index order: peak of its entries,
    // envelope decay over dt, rise and trigger when the peak is above the envelope, component 0 =
    // peak. Without a spectrum (no source, or the source has none) nothing changes, the value
    // and the envelopes included.
    void update(float dt) override;
    void trigger() override {}

    // From now on component 0 is `value` (held to [0, 1], the range of the music's own values),
    // this frame's already and every update's after it, until clearOverride. The bands, their
    // envelopes and triggers go on following the music.
    void setOverride(float value);
    // Component 0 is the music's value of the last update again, at once (a paused picture drawn
    // again reads it), and stays the music's from then on.
    void clearOverride();
    bool overridden() const { return overridden_; }
    // The music's own value of the last update, overridden or not: what component 0 holds
    // without an override.
    float analysedValue() const { return analysed_; }

    const analyzer& band(uint32_t index) const { return bands_[index]; }
    SpectrumSource* source() const { return source_; }

private:
    analyzer bands_[kBandCount];
    SpectrumSource* source_;
    float analysed_ = 0.0f;         // component 0 as the music has it
    float override_ = 0.0f;
    bool overridden_ = false;
};
