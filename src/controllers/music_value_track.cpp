/*
 * Steps an offline player through a track at a fixed interval and stores the analyser's value at
 * each step, to be queried later by time span. The player gets its time before each analyser
 * update, because the update takes the spectrum from it. Old values are dropped first, so a failed
 * run leaves the track empty.
 */
#include "controllers/music_value_track.h"

#include <algorithm>

#include "audio/music_player.h"
#include "controllers/spectrum_analyzer.h"

bool MusicValueTrack::compute(MusicPlayer& offline, const Controller_SpectrumAnalyzer& like, uint32_t endMs)
{
    values_.clear();
    if (!offline.isOpen() || !offline.offline())
        return false;
    // The bands without their targets: going through the track must trigger nobody.
    Controller_SpectrumAnalyzer analyser("musicman", &offline);
    for (uint32_t i = 0; i < Controller_SpectrumAnalyzer::kBandCount; ++i) {
        const Controller_SpectrumAnalyzer::analyzer& band = like.band(i);
        if (band.enabled)
            analyser.configure(i, band.decayRate, band.exponent, band.firstEntry, band.endEntry, nullptr);
    }
    // The division drops a partial step and the 1 adds time 0: endMs 25 gives 3 values, at 0, 10
    // and 20.
    const size_t steps = static_cast<size_t>(endMs / kStepMs) + 1;
    values_.reserve(steps);
    offline.play();
    constexpr float kStepSeconds = static_cast<float>(kStepMs) / 1000.0f;
    for (size_t i = 0; i < steps; ++i) {
        offline.setOfflineTime(static_cast<double>(i * kStepMs) / 1000.0);
        analyser.update(kStepSeconds);
        values_.push_back(analyser.analysedValue());
    }
    offline.stop();
    return true;
}

bool MusicValueTrack::computeFrom(const MusicPlayer& playing, const Controller_SpectrumAnalyzer& like, uint32_t endMs)
{
    values_.clear();
    MusicPlayer offline;
    offline.initOffline();
    return offline.openCopyOf(playing) && compute(offline, like, endMs);
}

float MusicValueTrack::peakIn(uint32_t startMs, uint32_t endMs) const
{
    const size_t first = startMs / kStepMs;
    if (first >= values_.size())
        return 0.0f;
    // The start rounds down and the end up: 12 to 35 covers steps 1, 2 and 3. The return above
    // keeps first + 1 within the size, as std::clamp needs ordered bounds.
    const size_t end = std::clamp<size_t>((static_cast<size_t>(endMs) + kStepMs - 1) / kStepMs, first + 1, values_.size());
    return *std::max_element(values_.begin() + static_cast<std::ptrdiff_t>(first),
                             values_.begin() + static_cast<std::ptrdiff_t>(end));
}
