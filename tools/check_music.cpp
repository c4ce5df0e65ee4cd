// check_music: measures what the demo's analyser will see in a music file.
//
// Plays the file through the project's MusicPlayer in offline mode and, for every frame of a
// 60 Hz timeline, takes the analyser's band value (the peak of spectrum entries 0..63). Prints, per section of the timeline, the share of frames
// at exactly 1.0, the share above 0.5, the mean and the largest value, and checks the levels
// the layers rely on: loud sections reach 1.0, quiet passages stay well below 0.5.
//
// Usage: check_music <file.mp3> [from to]
//   exit status 0 when every section meets its expectation; with a time range (seconds), also
//   prints the band value of every frame in it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "music_levels.h"

namespace {

constexpr double kFps = 60.0;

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
    music_levels::BandMeter meter(argv[1]);
    if (!meter.ok()) {
        std::fprintf(stderr, "check_music: cannot decode (%s)\n", argv[1]);
        return 1;
    }
    std::printf("check_music: %s, %.2f s\n", argv[1], meter.seconds());
    auto bandAt = [&](double t) { return meter.at(t); };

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
    return ok ? 0 : 1;
}
