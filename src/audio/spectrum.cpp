#include "audio/spectrum.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

SpectrumFFT::SpectrumFFT()
    : window_(kSpectrumWindow), input_(kSpectrumWindow), bins_(2 * (kSpectrumWindow / 2 + 1))
{
    plan_ = kiss_fftr_alloc(kSpectrumWindow, 0, nullptr, nullptr);
    // The periodic Hann window: its sum is exactly kSpectrumWindow / 2, which the scale in
    // compute relies on.
    for (int i = 0; i < kSpectrumWindow; ++i)
        window_[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / kSpectrumWindow));
}

SpectrumFFT::~SpectrumFFT()
{
    kiss_fftr_free(static_cast<kiss_fftr_cfg>(plan_));
}

void SpectrumFFT::compute(const float* samples, float* out)
{
    if (plan_ == nullptr) {
        std::fill(out, out + kSpectrumEntries, 0.0f);
        return;
    }
    for (int i = 0; i < kSpectrumWindow; ++i)
        input_[static_cast<size_t>(i)] = samples[i] * window_[static_cast<size_t>(i)];
    // kiss_fft_cpx is two kiss_fft_scalar (float) fields, so the interleaved vector is its array.
    auto* bins = reinterpret_cast<kiss_fft_cpx*>(bins_.data());
    kiss_fftr(static_cast<kiss_fftr_cfg>(plan_), input_.data(), bins);

    // A sine of amplitude A on bin k gives |X[k]| = A * sum(window) / 2 = A * N / 4; a constant A
    // gives |X[0]| = A * N / 2.
    constexpr float kSineScale = 4.0f / kSpectrumWindow;
    constexpr float kConstantScale = 2.0f / kSpectrumWindow;
    for (int k = 0; k < kSpectrumEntries; ++k) {
        const kiss_fft_cpx c = bins[k];
        const float magnitude = std::sqrt(c.r * c.r + c.i * c.i) * (k == 0 ? kConstantScale : kSineScale);
        out[k] = std::clamp(magnitude, 0.0f, 1.0f);
    }
}

MonoHistory::MonoHistory(int capacity)
{
    int64_t size = 2 * kSpectrumWindow;
    while (size < capacity)
        size *= 2;
    samples_.assign(static_cast<size_t>(size), 0.0f);
    mask_ = size - 1;
}

void MonoHistory::reset(int64_t frame)
{
    start_ = frame;
    end_ = frame;
}

int64_t MonoHistory::begin() const
{
    return std::max(start_, end_ - static_cast<int64_t>(samples_.size()));
}

void MonoHistory::appendStereo(const int16_t* samples, int frames)
{
    for (int i = 0; i < frames; ++i) {
        const float left = samples[2 * i];
        const float right = samples[2 * i + 1];
        samples_[static_cast<size_t>(end_ & mask_)] = (left + right) * (1.0f / 65536.0f);
        ++end_;
    }
}

void MonoHistory::appendSilence(int64_t frames)
{
    // Past a full ring every slot is silence anyway; only the frame count has to move on.
    const int64_t written = std::min(frames, static_cast<int64_t>(samples_.size()));
    end_ += frames - written;
    for (int64_t i = 0; i < written; ++i) {
        samples_[static_cast<size_t>(end_ & mask_)] = 0.0f;
        ++end_;
    }
}

void MonoHistory::copyWindow(int64_t endFrame, float* out) const
{
    const int64_t last = std::min(endFrame, end_);
    const int64_t first = last - kSpectrumWindow;
    const int64_t held = begin();
    for (int64_t frame = first; frame < last; ++frame)
        *out++ = frame >= held ? samples_[static_cast<size_t>(frame & mask_)] : 0.0f;
}
