// MusicValueTrack: the "musicman" value over the whole music, worked out once at load.
//
// The HUD's timeline strip draws it under the slots, so that a maker sees where the music rises
// before going there. compute plays the track through an offline MusicPlayer of its own, one
// step of kStepMs at a time, and asks a spectrum analyser set up like the demo's (the same bands)
// for its value at each step: the same 1024 samples before each time, the same spectrum and the
// same peak as the analyser has in a frame drawn at that time in offline play. Made and read on
// the program thread; compute allocates, nothing after it does. No GL state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Controller_SpectrumAnalyzer;
class MusicPlayer;

class MusicValueTrack {
public:
    // The time between two values.
    static constexpr uint32_t kStepMs = 10;

    // The values at 0, kStepMs, 2 kStepMs, ... up to endMs (included), as `like` would output
    // them at those times. offline is a player in offline mode with the track open (for
    // instance by MusicPlayer::openCopyOf the demo's player); compute plays it and leaves it
    // stopped. False, with no values, when it has no track open.
    bool compute(MusicPlayer& offline, const Controller_SpectrumAnalyzer& like, uint32_t endMs);
    // The same through an offline player of its own on the music `playing` has open
    // (MusicPlayer::openCopyOf), whatever mode `playing` is in.
    bool computeFrom(const MusicPlayer& playing, const Controller_SpectrumAnalyzer& like, uint32_t endMs);
    void clear() { values_.clear(); }

    bool empty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }
    // The value at step i (time i * kStepMs).
    float at(size_t i) const { return values_[i]; }
    // The highest value at the steps in [startMs, endMs); the one at startMs's step when the
    // span holds no step; 0 outside the values.
    float peakIn(uint32_t startMs, uint32_t endMs) const;

private:
    std::vector<float> values_;
};
