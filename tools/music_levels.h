// music_levels: what the demo's analyser reads from a music file, frame by frame.
//
// Shared by the content checks (check_music, check_opening). Plays the file through the
// project's own MusicPlayer in offline mode, so the values are exactly those the demo's
// "musicman" controller sees: the peak of entries 0..63 of the player's 512-entry spectrum
// (the 1024 samples before the given time, Hann window, a full-scale sine reading 1.0 in its
// bin, each entry clamped to [0, 1]).
#pragma once

#include <algorithm>
#include <string>

#include "audio/music_player.h"

namespace music_levels {

// The spectrum entries the demo's analyser band covers: 0 up to, not including, 64.
constexpr int kBandEnd = 64;

class BandMeter {
public:
    explicit BandMeter(const std::string& path) {
        player_.initOffline();
        ok_ = player_.open(path);
        if (ok_) player_.play();
    }

    // Whether the file opened as an MP3 stream.
    bool ok() const { return ok_; }
    // Length of the music in seconds.
    double seconds() const { return static_cast<double>(player_.lengthFrames()) / MusicPlayer::kMixRate; }

    // The band value at t seconds. Fastest when called with rising times.
    float at(double t) {
        player_.setOfflineTime(t);
        player_.updateSpectrum();
        const float* spectrum = player_.spectrum();
        if (!spectrum) return 0.0f;
        return *std::max_element(spectrum, spectrum + kBandEnd);
    }

private:
    MusicPlayer player_;
    bool ok_ = false;
};

}  // namespace music_levels
