// Spectrum: the magnitude spectrum the music player hands to the spectrum analyser, the ring of
// recent mono samples it is computed from, and the interface the analyser reads it through.
//
// The MusicPlayer owns one SpectrumFFT and one MonoHistory. Whoever produces the music (the
// audio callback, or the main thread when there is no device or the demo renders offline)
// appends the played samples to the history; updateSpectrum copies the 1024 samples that end at
// the current music position out of it and hands them to SpectrumFFT::compute. Every buffer is
// allocated at construction: computing a spectrum allocates nothing. Not thread-safe by itself;
// the player guards the history (see music_player.h). No GL state.
#pragma once

#include <cstdint>
#include <vector>

// Entries of a spectrum: entry i covers i * rate / 1024 Hz, entry 0 is the lowest frequency, the
// last one lies just below half the mixing rate.
constexpr int kSpectrumEntries = 512;
// Samples one spectrum is computed from.
constexpr int kSpectrumWindow = 1024;

// What the spectrum analyser reads: a fresh spectrum once per frame.
class SpectrumSource {
public:
    // Computes the spectrum of what is playing now and keeps it for spectrum().
    virtual void updateSpectrum() = 0;
    // kSpectrumEntries magnitudes in [0, 1], lowest frequency first, as of the last
    // updateSpectrum; null when there is none.
    virtual const float* spectrum() const = 0;

protected:
    SpectrumSource() = default;
    SpectrumSource(const SpectrumSource&) = default;
    SpectrumSource& operator=(const SpectrumSource&) = default;
    ~SpectrumSource() = default;
};

// One 1024-point real FFT under a Hann window, with its plan and work buffers.
class SpectrumFFT {
public:
    SpectrumFFT();
    ~SpectrumFFT();
    SpectrumFFT(const SpectrumFFT&) = delete;
    SpectrumFFT& operator=(const SpectrumFFT&) = delete;

    // False when the FFT plan could not be made; compute then writes zeros.
    bool valid() const { return plan_ != nullptr; }

    // samples: kSpectrumWindow mono samples in [-1, 1], oldest first. Writes kSpectrumEntries
    // magnitudes to out, scaled so that a full-scale sine centred on a bin reads 1.0 there (a
    // constant reads its own value in entry 0), each clamped to [0, 1].
    void compute(const float* samples, float* out);

private:
    void* plan_ = nullptr;          // kiss_fftr_cfg, kept opaque so this header needs no KissFFT
    std::vector<float> window_;     // the Hann window
    std::vector<float> input_;      // windowed samples
    std::vector<float> bins_;       // kSpectrumWindow / 2 + 1 complex bins, re/im interleaved
};

// The most recent mono samples of the music, by absolute frame number (frame 0 is the first
// sample of the track). Holds at most its capacity; older frames fall out.
class MonoHistory {
public:
    // capacity is rounded up to a power of two, at least twice kSpectrumWindow.
    explicit MonoHistory(int capacity);

    // Forgets everything; the next frame appended is frame `frame`.
    void reset(int64_t frame);
    // Appends the mono mix (L + R) / 2 of `frames` interleaved signed 16-bit stereo frames.
    void appendStereo(const int16_t* samples, int frames);
    // Appends `frames` frames of silence.
    void appendSilence(int64_t frames);

    // One past the newest frame held.
    int64_t end() const { return end_; }
    // The oldest frame held.
    int64_t begin() const;
    int capacity() const { return static_cast<int>(samples_.size()); }

    // Copies the kSpectrumWindow frames that end just before `endFrame` to out, oldest first.
    // An end past the newest frame is moved back to it (the producer is behind); frames the
    // history does not hold (before the track, or already dropped) read as silence.
    void copyWindow(int64_t endFrame, float* out) const;

private:
    std::vector<float> samples_;
    int64_t mask_ = 0;
    int64_t start_ = 0;             // the frame given to reset
    int64_t end_ = 0;
};
