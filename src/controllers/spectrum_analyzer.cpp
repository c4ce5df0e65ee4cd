/*
 * Turns a spectrum into one output value and a set of triggers, band by band. Each update finds a
 * band's peak, lets its envelope fall, then compares the two. The peak is kept apart from the
 * override, so the output can switch between them at once without waiting for an update.
 */
#include "controllers/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/spectrum.h"

Controller_SpectrumAnalyzer::Controller_SpectrumAnalyzer(std::string name, SpectrumSource* source)
    : Controller_Base(std::move(name)), source_(source)
{
    value_.count = 1;
}

bool Controller_SpectrumAnalyzer::configure(uint32_t index, float decayRate, float exponent, uint32_t firstEntry,
                                            uint32_t endEntry, Controller_Base* target)
{
    if (index >= kBandCount)
        return false;
    analyzer& band = bands_[index];
    band.enabled = true;
    band.decayRate = decayRate;
    // Below 1 the fall would divide by a level near 0 (level^(exponent - 1)) and blow up.
    band.exponent = exponent < 1.0f ? 1.0f : exponent;
    band.firstEntry = firstEntry;
    band.endEntry = endEntry;
    band.target = target;
    return true;
}

void Controller_SpectrumAnalyzer::update(float dt)
{
    if (source_ == nullptr)
        return;
    source_->updateSpectrum();
    const float* spectrum = source_->spectrum();
    if (spectrum == nullptr)
        return;

    constexpr uint32_t kEntries = static_cast<uint32_t>(kSpectrumEntries);
    for (analyzer& band : bands_) {
        if (!band.enabled)
            continue;
        // The range is cut to the spectrum: a band configured past entry 511 must not read
        // beyond the array.
        const uint32_t end = std::min(band.endEntry, kEntries);
        // Starting from 0 gives an empty or reversed range a peak of 0, which cannot trigger.
        float peak = 0.0f;
        for (uint32_t j = band.firstEntry; j < end; ++j)
            if (spectrum[j] > peak)
                peak = spectrum[j];

        // With exponent 1 the fall is linear: level 0.8, rate 0.5 and dt 0.1 give 0.75. With
        // exponent 2 it slows as the level drops, here to 0.76.
        band.level -= band.decayRate * std::pow(band.level, band.exponent - 1.0f) * dt;
        if (band.level < 0.0f)
            band.level = 0.0f;
        // Compared after the fall, so a steady peak triggers again on each update in which the
        // envelope has sunk below it; an equal peak does not.
        if (band.level < peak) {
            band.level = peak;
            if (band.target != nullptr)
                band.target->trigger();
        }
        analysed_ = peak;
    }
    value_.components[0] = overridden_ ? override_ : analysed_;
}

void Controller_SpectrumAnalyzer::setOverride(float value)
{
    override_ = std::clamp(value, 0.0f, 1.0f);
    overridden_ = true;
    value_.components[0] = override_;
}

void Controller_SpectrumAnalyzer::clearOverride()
{
    overridden_ = false;
    value_.components[0] = analysed_;
}
