// music_levels: what the demo's analyser reads from a music file, frame by frame.
//
// Shared by the content checks (check_music, check_opening). Decodes a whole MP3 file to the
// mono mix with libmpg123 and gives the analyser's band value at any time: the peak of entries
// 0..63 of the 512-entry spectrum of the 1024 samples before that time (Hann window, scaled so
// that a full-scale sine reads 1.0 in its bin, each entry clamped to [0, 1]).
#pragma once

#include <kiss_fftr.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace music_levels {

constexpr int kRate = 44100;
constexpr int kWindow = 1024;
constexpr int kBandEnd = 64;

// The whole file as mono samples at 44.1 kHz; false when it cannot be decoded.
inline bool decodeMono(const char* path, std::vector<float>& mono) {
    if (mpg123_init() != MPG123_OK) return false;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return false;
    mpg123_format_none(mh);
    mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(mh, path) != MPG123_OK) {
        mpg123_delete(mh);
        return false;
    }
    std::vector<float> buffer(8192);
    bool ok = true;
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size() * sizeof(float), &done);
        size_t n = done / sizeof(float);
        for (size_t i = 0; i + 1 < n; i += 2) mono.push_back((buffer[i] + buffer[i + 1]) * 0.5f);
        if (r == MPG123_DONE) break;
        // The first read after opening reports the format; that is not an error.
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            ok = false;
            break;
        }
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return ok && !mono.empty();
}

class BandMeter {
public:
    explicit BandMeter(const std::vector<float>& mono)
        : mono_(mono), cfg_(kiss_fftr_alloc(kWindow, 0, nullptr, nullptr)), hann_(kWindow), in_(kWindow), out_(kWindow / 2 + 1) {
        for (int i = 0; i < kWindow; ++i) {
            hann_[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(6.283185307179586 * i / kWindow));
        }
    }
    ~BandMeter() { kiss_fftr_free(cfg_); }
    BandMeter(const BandMeter&) = delete;
    BandMeter& operator=(const BandMeter&) = delete;

    // The band value at t seconds; 0 before the first full window and after the end.
    float at(double t) {
        const long end = static_cast<long>(std::llround(t * kRate));
        if (end < kWindow || static_cast<size_t>(end) > mono_.size()) return 0.0f;
        for (int i = 0; i < kWindow; ++i) {
            in_[static_cast<size_t>(i)] = mono_[static_cast<size_t>(end - kWindow + i)] * hann_[static_cast<size_t>(i)];
        }
        kiss_fftr(cfg_, in_.data(), out_.data());
        // A full-scale sine in the middle of its bin gives |X| = N/4 under a Hann window.
        const float scale = 4.0f / kWindow;
        float peak = 0.0f;
        for (int j = 0; j < kBandEnd; ++j) {
            const kiss_fft_cpx c = out_[static_cast<size_t>(j)];
            peak = std::max(peak, std::min(1.0f, std::sqrt(c.r * c.r + c.i * c.i) * scale));
        }
        return peak;
    }

private:
    const std::vector<float>& mono_;
    kiss_fftr_cfg cfg_;
    std::vector<float> hann_, in_;
    std::vector<kiss_fft_cpx> out_;
};

}  // namespace music_levels
