// check_music: measures what the demo's analyser will see in a music file.
//
// Decodes the whole file, then for every frame of a 60 Hz timeline takes the spectrum of the
// 1024 samples before that time, exactly as the player computes it, and the analyser's band
// value (the peak of entries 0..63). Prints, per section of the timeline, the share of frames
// at exactly 1.0, the share above 0.5, the mean and the largest value, and checks the levels
// the layers rely on: loud sections reach 1.0, quiet passages stay well below 0.5.
//
// Usage: check_music <file.mp3> [from to]
//   exit status 0 when every section meets its expectation; with a time range (seconds), also
//   prints the band value of every frame in it.

#include <kiss_fftr.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kWindow = 1024;
constexpr int kBandEnd = 64;
constexpr double kFps = 60.0;

bool decode(const char* path, std::vector<float>& mono) {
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
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size() * sizeof(float), &done);
        size_t n = done / sizeof(float);
        for (size_t i = 0; i + 1 < n; i += 2) mono.push_back((buffer[i] + buffer[i + 1]) * 0.5f);
        if (r == MPG123_DONE) break;
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            mpg123_close(mh);
            mpg123_delete(mh);
            return false;
        }
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return true;
}

struct Section {
    double start, end;
    const char* what;
    bool loud;   // must reach 1.0 on its kicks
    bool quiet;  // must stay well below 0.5 (apart from single accents)
};

const Section kSections[] = {
    {0.0, 10.5, "opening, soft kicks", false, false},
    {10.5, 20.5, "pig, first groove", true, false},
    {20.5, 25.0, "tubes, break", false, false},
    {25.0, 41.5, "pig, main theme", true, false},
    {41.5, 45.0, "tubes, build-up", false, true},
    {45.0, 60.0, "pig, second theme", true, false},
    {60.0, 65.0, "tubes, break", false, false},
    {65.0, 83.5, "pig, theme high", true, false},
    {83.5, 90.0, "tubes, breakdown", false, true},
    {90.0, 100.0, "pig, second theme", true, false},
    {100.0, 110.0, "greetings, half time", true, false},
    {110.0, 120.0, "credits, outro", false, true},
    {120.0, 125.0, "tail", false, true},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: check_music <file.mp3> [from to]\n");
        return 2;
    }
    std::vector<float> mono;
    if (!decode(argv[1], mono)) {
        std::fprintf(stderr, "check_music: cannot decode (%s)\n", argv[1]);
        return 1;
    }
    std::printf("check_music: %s, %.2f s\n", argv[1], static_cast<double>(mono.size()) / kRate);

    kiss_fftr_cfg cfg = kiss_fftr_alloc(kWindow, 0, nullptr, nullptr);
    std::vector<float> hann(kWindow), in(kWindow);
    std::vector<kiss_fft_cpx> out(kWindow / 2 + 1);
    for (int i = 0; i < kWindow; ++i) {
        hann[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(6.283185307179586 * i / kWindow));
    }
    // A full-scale sine in the middle of its bin gives |X| = N/4 under a Hann window.
    const float scale = 4.0f / kWindow;
    // The band value at time t: the clamped peak of entries 0..63 of the spectrum of the 1024
    // samples before t.
    auto bandAt = [&](double t) {
        long end = static_cast<long>(std::llround(t * kRate));
        float peak = 0.0f;
        if (end < kWindow || static_cast<size_t>(end) > mono.size()) return peak;
        for (int i = 0; i < kWindow; ++i) {
            in[static_cast<size_t>(i)] = mono[static_cast<size_t>(end - kWindow + i)] * hann[static_cast<size_t>(i)];
        }
        kiss_fftr(cfg, in.data(), out.data());
        for (int j = 0; j < kBandEnd; ++j) {
            const kiss_fft_cpx c = out[static_cast<size_t>(j)];
            peak = std::max(peak, std::min(1.0f, std::sqrt(c.r * c.r + c.i * c.i) * scale));
        }
        return peak;
    };

    if (argc == 4) {
        // Every millisecond of the range, so that a peak's shape shows whatever the frame phase.
        for (double t = std::atof(argv[2]); t < std::atof(argv[3]); t += 0.001) {
            std::printf("  %8.3f s  %.3f\n", t, static_cast<double>(bandAt(t)));
        }
    }

    bool ok = true;
    std::printf("%-13s %-22s %7s %7s %6s %6s\n", "section", "", "at 1.0", "> 0.5", "mean", "max");
    for (const Section& s : kSections) {
        int frames = 0, atOne = 0, overHalf = 0;
        double sum = 0.0, peakMax = 0.0;
        for (long k = static_cast<long>(std::ceil(s.start * kFps)); k < static_cast<long>(std::ceil(s.end * kFps)); ++k) {
            float peak = bandAt(static_cast<double>(k) / kFps);
            ++frames;
            if (peak >= 1.0f) ++atOne;
            if (peak > 0.5f) ++overHalf;
            sum += peak;
            peakMax = std::max(peakMax, static_cast<double>(peak));
        }
        double shareOne = frames ? 100.0 * atOne / frames : 0.0;
        double shareHalf = frames ? 100.0 * overHalf / frames : 0.0;
        double mean = frames ? sum / frames : 0.0;
        bool pass = true;
        if (s.loud && atOne == 0) pass = false;
        if (s.quiet && (peakMax >= 0.5 || mean > 0.3)) pass = false;
        ok = ok && pass;
        std::printf("%5.1f-%5.1f s %-22s %6.1f%% %6.1f%% %6.3f %6.3f%s\n", s.start, s.end, s.what, shareOne,
                    shareHalf, mean, peakMax, pass ? "" : "  <- out of range");
    }
    kiss_fftr_free(cfg);
    return ok ? 0 : 1;
}
