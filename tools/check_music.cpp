// check_music: measures a music file as the demo hears and sees it.
//
// Two readings of the same file:
//   - the samples: the whole file decoded with libmpg123 to 16-bit stereo at 44.1 kHz (the
//     encoder's delay and padding taken off, as the demo's player does), giving per section the
//     RMS level, the peak, the crest factor and the longest run of samples at or above 0.999 of
//     full scale in either channel (a run longer than two is a flat top: clipping);
//   - the analyser band: the file played through the project's MusicPlayer offline, and for
//     every frame of a 60 Hz timeline the band value the layers read (the peak of spectrum
//     entries 0..63), giving the share of frames at exactly 1.0 and above 0.5, the mean and the
//     largest value. The tube sections are also scanned every millisecond, so that no frame rate
//     can find a 1.0 there.
//
// It checks what the layers and the ear rely on, per kind of section:
//   loud (the pig):   RMS between -12 and -9 dBFS, the band at 1.0 in 15 % of the frames or more;
//   tubes:            the band never 1.0 (a 1.0 restarts the tubes' growth);
//   quiet:            the band well below 0.5 (largest below 0.5, mean at most 0.3);
//   opening:          a few accents above 0.5 (each one a particle burst), in at most 10 % of
//                     the frames;
// and for the whole file: no run of more than two samples at or above 0.999, a length of 120 s
// within one MP3 frame, and silence (below -60 dBFS) over its last half second.
//
// Usage: check_music <file.mp3> [from to]
//   exit status 0 when every check passes; with a time range (seconds), also prints the band
//   value of every millisecond in it.

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music_levels.h"

namespace {

constexpr double kFps = 60.0;
constexpr int kRate = 44100;
constexpr double kLength = 120.0;          // seconds: the demo's timeline
constexpr int kMp3Frame = 1152;            // samples per MP3 frame: the slack allowed in the length
constexpr double kFullScale = 0.999;       // a sample at or above this is at full scale
constexpr int kLongestFullScaleRun = 2;    // more consecutive ones is a flat top
constexpr double kSilentTail = 0.5;        // seconds at the end that must be silent
constexpr double kSilenceDb = -60.0;

enum class Kind { Opening, Loud, Tubes, QuietTubes, Quiet, Free };

struct Section {
    double start, end;
    const char* what;
    Kind kind;
};

// The cuts of the demo's timeline, and what each part shows.
const Section kSections[] = {
    {0.0, 10.5, "opening, man", Kind::Opening},
    {10.5, 20.5, "pig, first groove", Kind::Loud},
    {20.5, 25.0, "tubes, break", Kind::Tubes},
    {25.0, 41.5, "pig, main theme", Kind::Loud},
    {41.5, 45.0, "tubes, build-up", Kind::QuietTubes},
    {45.0, 60.0, "pig, second theme", Kind::Loud},
    {60.0, 60.2, "greetings alone", Kind::Free},
    {60.2, 65.0, "tubes, break", Kind::Tubes},
    {65.0, 83.5, "pig, climax", Kind::Loud},
    {83.5, 90.0, "tubes, breakdown", Kind::QuietTubes},
    {90.0, 100.0, "pig, last groove", Kind::Loud},
    {100.0, 110.0, "greetings, half time", Kind::Free},
    {110.0, 120.0, "credits, outro", Kind::Quiet},
};

// The whole file as interleaved 16-bit stereo at 44.1 kHz; false when it does not decode.
bool decodeFile(const char* path, std::vector<int16_t>& out)
{
    if (mpg123_init() != MPG123_OK)
        return false;
    int error = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &error);
    if (!mh)
        return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0, encoding = 0;
    bool ok = mpg123_open(mh, path) == MPG123_OK && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK &&
              rate == kRate && channels == 2 && encoding == MPG123_ENC_SIGNED_16;
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        size_t done = 0;
        const int result = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
        out.insert(out.end(), samples, samples + done / sizeof(int16_t));
        if (result == MPG123_DONE)
            break;
        ok = result == MPG123_OK || result == MPG123_NEW_FORMAT;
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return ok && !out.empty();
}

double toDb(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -200.0; }

// What the samples of [from, to) frames hold.
struct Levels {
    double rms = 0.0;
    double peak = 0.0;
    long fullScale = 0;   // samples at or above kFullScale, both channels
    int longestRun = 0;   // consecutive ones in one channel
};

Levels measure(const std::vector<int16_t>& pcm, size_t from, size_t to)
{
    Levels m;
    to = std::min(to, pcm.size() / 2);
    if (from >= to)
        return m;
    double sum = 0.0;
    int run[2] = {0, 0};
    for (size_t i = from; i < to; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double x = std::fabs(pcm[2 * i + static_cast<size_t>(c)] / 32768.0);
            sum += x * x;
            m.peak = std::max(m.peak, x);
            if (x >= kFullScale) {
                ++m.fullScale;
                m.longestRun = std::max(m.longestRun, ++run[c]);
            } else {
                run[c] = 0;
            }
        }
    }
    m.rms = std::sqrt(sum / (2.0 * static_cast<double>(to - from)));
    return m;
}

size_t toFrame(double seconds) { return static_cast<size_t>(std::llround(seconds * kRate)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: check_music <file.mp3> [from to]\n");
        return 2;
    }
    std::vector<int16_t> pcm;
    music_levels::BandMeter meter(argv[1]);
    if (!meter.ok() || !decodeFile(argv[1], pcm)) {
        std::fprintf(stderr, "check_music: cannot decode (%s)\n", argv[1]);
        return 1;
    }
    auto bandAt = [&](double t) { return meter.at(t); };

    if (argc == 4) {
        // Every millisecond of the range, so that a peak's shape shows whatever the frame phase.
        for (double t = std::atof(argv[2]); t < std::atof(argv[3]); t += 0.001)
            std::printf("  %8.3f s  %.3f\n", t, static_cast<double>(bandAt(t)));
    }

    bool ok = true;
    std::printf("%-13s %-21s %6s %5s %5s %4s | %6s %6s %5s %5s\n", "section", "", "RMS dB", "crest", "peak", "run",
                "at 1.0", "> 0.5", "mean", "max");
    for (const Section& s : kSections) {
        const Levels m = measure(pcm, toFrame(s.start), toFrame(s.end));
        int frames = 0, atOne = 0, overHalf = 0;
        double sum = 0.0, bandMax = 0.0;
        for (long k = std::lround(std::ceil(s.start * kFps)); k < std::lround(std::ceil(s.end * kFps)); ++k) {
            const float v = bandAt(static_cast<double>(k) / kFps);
            ++frames;
            atOne += v >= 1.0f ? 1 : 0;
            overHalf += v > 0.5f ? 1 : 0;
            sum += v;
            bandMax = std::max(bandMax, static_cast<double>(v));
        }
        const bool tubes = s.kind == Kind::Tubes || s.kind == Kind::QuietTubes;
        if (tubes) {
            for (double t = s.start; t < s.end; t += 0.001)
                bandMax = std::max(bandMax, static_cast<double>(bandAt(t)));
        }
        const double shareOne = frames ? 100.0 * atOne / frames : 0.0;
        const double shareHalf = frames ? 100.0 * overHalf / frames : 0.0;
        const double mean = frames ? sum / frames : 0.0;
        const double rmsDb = toDb(m.rms);

        const char* fault = nullptr;
        if (m.longestRun > kLongestFullScaleRun)
            fault = "clips";
        else if (s.kind == Kind::Loud && (rmsDb < -12.0 || rmsDb > -9.0))
            fault = "RMS out of -12..-9 dBFS";
        else if (s.kind == Kind::Loud && shareOne < 15.0)
            fault = "too few frames at 1.0";
        else if (tubes && bandMax >= 1.0)
            fault = "reaches 1.0";
        else if ((s.kind == Kind::QuietTubes || s.kind == Kind::Quiet) && (bandMax >= 0.5 || mean > 0.3))
            fault = "not quiet";
        else if (s.kind == Kind::Opening && (overHalf == 0 || shareHalf > 10.0 || bandMax >= 1.0))
            fault = "accents out of range";
        ok = ok && !fault;
        std::printf("%5.1f-%5.1f s %-21s %6.1f %5.2f %5.3f %4d | %5.1f%% %5.1f%% %5.3f %5.3f%s%s\n", s.start, s.end,
                    s.what, rmsDb, m.rms > 0.0 ? m.peak / m.rms : 0.0, m.peak, m.longestRun, shareOne, shareHalf, mean,
                    bandMax, fault ? "  <- " : "", fault ? fault : "");
    }

    const size_t frames = pcm.size() / 2;
    const double seconds = static_cast<double>(frames) / kRate;
    const Levels all = measure(pcm, 0, frames);
    const size_t tailFrom = frames > toFrame(kSilentTail) ? frames - toFrame(kSilentTail) : 0;
    const double tailDb = toDb(measure(pcm, tailFrom, frames).peak);
    const bool lengthOk = std::labs(static_cast<long>(frames) - static_cast<long>(toFrame(kLength))) <= kMp3Frame;
    const bool runOk = all.longestRun <= kLongestFullScaleRun;
    const bool tailOk = tailDb < kSilenceDb;
    std::printf("whole file: %.3f s%s, RMS %.1f dBFS, crest %.2f, %ld samples at full scale, longest run %d%s, "
                "last %.1f s peak %.1f dBFS%s\n",
                seconds, lengthOk ? "" : " (not 120 s)", toDb(all.rms), all.rms > 0.0 ? all.peak / all.rms : 0.0,
                all.fullScale, all.longestRun, runOk ? "" : " (clips)", kSilentTail, tailDb,
                tailOk ? "" : " (not silent)");
    ok = ok && lengthOk && runOk && tailOk;
    return ok ? 0 : 1;
}
