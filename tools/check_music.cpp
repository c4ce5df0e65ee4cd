// check_music: measures a music file as the demo hears and sees it.
//
// Two readings of the same file:
//   - the samples: the whole file decoded with libmpg123 to 16-bit stereo at 44.1 kHz (the
//     encoder's delay and padding taken off, as the demo's player does): per section the RMS
//     level, the peak, the L/R correlation and the loudness through a 150 Hz high-pass (what a
//     laptop or phone plays), and for the whole file the integrated loudness, the true peak and
//     the longest run of samples at or above 0.999 of full scale;
//   - the analyser band: the file played through the project's MusicPlayer offline, and for
//     every frame of a 60 Hz timeline the band value the layers read (the peak of spectrum
//     entries 0..63). The tube slots are also scanned every millisecond, so that the frames at
//     1.0 can be told apart from the ones any frame rate would see.
//
// What the pictures need from the band, per kind of section:
//   pig slots:  every hit (a rise of 0.15 or more) peaks within 2 frames of its onset, stays
//               within 5 % of its peak for at most 2 frames and falls to half its peak within
//               5 to 15 frames; printed with the peaks' spread (the hierarchy of hits) and the
//               band's median (where the overlays and the pig rest);
//   tube slots: exactly one frame at 1.0 (an odd number flips the tubes' spin), within the
//               slot's first half second, from a single stretch above 1.0 shorter than a frame
//               (so no frame rate sees two); nowhere else in the slot;
//   opening:    the first particle burst (band above 0.5) within its first second and never
//               more than 2 s (a particle's life) between bursts, so the scene always moves.
// What the ear needs: integrated loudness -14 +- 1 LUFS (ITU-R BS.1770: K-weighting, 400 ms
// blocks, the -70 LUFS and -10 LU gates), a true peak (4x oversampled) at or below -1.2 dBTP
// (the AAC of a capture adds some overshoot; -1 dBTP must hold there), no run of 2 samples at or
// above 0.999, every loud section at least 6 LU louder than every tube break through the 150 Hz
// high-pass and an L/R correlation of at most 0.9 in them, a length of 120 s within one MP3
// frame, and silence (below -60 dBFS) over its last half second.
//
// Sections (each begins at its "// [SECTION] name" line):
// [SECTION] Samples: decoding, levels, loudness, true peak
// [SECTION] Band: the hits of a slot
// [SECTION] main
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
#include "services/log.h"

namespace {

constexpr double kFps = 60.0;
constexpr int kRate = 44100;
constexpr double kLength = 120.0;          // seconds: the demo's timeline
constexpr int kMp3Frame = 1152;            // samples per MP3 frame: the slack allowed in the length
constexpr double kFullScale = 0.999;       // a sample at or above this is at full scale
constexpr int kLongestFullScaleRun = 1;    // two in a row is the start of a flat top
constexpr double kSilentTail = 0.5;        // seconds at the end that must be silent
constexpr double kSilenceDb = -60.0;
constexpr double kTargetLufs = -14.0;
constexpr double kLufsTolerance = 1.0;
constexpr double kTruePeakDb = -1.2;
constexpr double kDropOverBreakLu = 6.0;
constexpr double kLoudCorrelation = 0.9;

// A hit in the band: a rise of at least this much over the frames before it.
constexpr float kHitRise = 0.15f;
constexpr float kRising = 0.06f;           // per frame: less is the music around the hit
constexpr int kMaxPeakDelay = 2;           // frames from onset to peak
constexpr int kMaxHold = 2;                // frames within 5 % of the peak
constexpr int kMinHalf = 5, kMaxHalf = 15; // frames from the peak to half of it
constexpr double kResetWithin = 0.5;       // seconds after a tube slot's start
constexpr double kBurst = 0.5;             // the opening spawns particles above this
constexpr double kFirstBurstBy = 1.0;
constexpr double kParticleLife = 2.0;

enum class Kind { Opening, Pig, Tubes, Free, Quiet };

struct Section {
    double start, end;
    const char* what;
    Kind kind;
};

// The cuts of the demo's timeline, and what each part shows.
const Section kSections[] = {
    {0.0, 10.5, "opening, man", Kind::Opening},
    {10.5, 20.5, "pig, first groove", Kind::Pig},
    {20.5, 25.0, "tubes, break", Kind::Tubes},
    {25.0, 41.5, "pig, main theme", Kind::Pig},
    {41.5, 45.0, "tubes, build-up", Kind::Tubes},
    {45.0, 60.0, "pig, second theme", Kind::Pig},
    {60.0, 60.2, "greetings alone", Kind::Free},
    {60.2, 65.0, "tubes, break", Kind::Tubes},
    {65.0, 83.5, "pig, climax", Kind::Pig},
    {83.5, 90.0, "tubes, breakdown", Kind::Tubes},
    {90.0, 100.0, "pig, last groove", Kind::Pig},
    {100.0, 110.0, "greetings, half time", Kind::Free},
    {110.0, 120.0, "credits, outro", Kind::Quiet},
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Samples
// ---------------------------------------------------------------------------------------------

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

size_t toFrame(double seconds) { return static_cast<size_t>(std::llround(seconds * kRate)); }

// What the samples of [from, to) frames hold.
struct Levels {
    double rms = 0.0;
    double peak = 0.0;
    double correlation = 1.0;  // of left and right
    long fullScale = 0;        // samples at or above kFullScale, both channels
    int longestRun = 0;        // consecutive ones in one channel
};

Levels measure(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to)
{
    Levels m;
    to = std::min(to, left.size());
    if (from >= to)
        return m;
    double sum = 0.0, ll = 0.0, rr = 0.0, lr = 0.0;
    int run[2] = {0, 0};
    for (size_t i = from; i < to; ++i) {
        const double l = left[i], r = right[i];
        ll += l * l;
        rr += r * r;
        lr += l * r;
        for (int c = 0; c < 2; ++c) {
            const double x = std::fabs(c ? r : l);
            m.peak = std::max(m.peak, x);
            if (x >= kFullScale) {
                ++m.fullScale;
                m.longestRun = std::max(m.longestRun, ++run[c]);
            } else {
                run[c] = 0;
            }
        }
    }
    sum = ll + rr;
    m.rms = std::sqrt(sum / (2.0 * static_cast<double>(to - from)));
    m.correlation = ll > 0.0 && rr > 0.0 ? lr / std::sqrt(ll * rr) : 1.0;
    return m;
}

// A biquad in direct form I, with the cookbook's high-shelf and high-pass designs.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad highShelf(double hz, double q, double gainDb)
    {
        const double a = std::pow(10.0, gainDb / 40.0), w = 2.0 * 3.141592653589793 * hz / kRate;
        const double alpha = std::sin(w) / (2.0 * q), c = std::cos(w), s = 2.0 * std::sqrt(a) * alpha;
        const double a0 = (a + 1) - (a - 1) * c + s;
        Biquad f;
        f.b0 = a * ((a + 1) + (a - 1) * c + s) / a0;
        f.b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
        f.b2 = a * ((a + 1) + (a - 1) * c - s) / a0;
        f.a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
        f.a2 = ((a + 1) - (a - 1) * c - s) / a0;
        return f;
    }
    static Biquad highPass(double hz, double q)
    {
        const double w = 2.0 * 3.141592653589793 * hz / kRate, alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
        const double a0 = 1 + alpha;
        Biquad f;
        f.b0 = (1 + c) / 2 / a0;
        f.b1 = -(1 + c) / a0;
        f.b2 = (1 + c) / 2 / a0;
        f.a1 = -2 * c / a0;
        f.a2 = (1 - alpha) / a0;
        return f;
    }
    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Loudness after ITU-R BS.1770: the K-weighted mean square of each 400 ms block (blocks every
// 100 ms), both channels summed.
class Loudness {
public:
    // highPassHz > 0 puts a 2-pole high-pass (Q 0.707, as ffmpeg's highpass filter) in front.
    Loudness(const std::vector<float>& left, const std::vector<float>& right, double highPassHz)
    {
        const size_t n = left.size(), hop = kRate / 10, block = 4 * hop;
        std::vector<double> power(n / hop + 1, 0.0);
        for (int c = 0; c < 2; ++c) {
            Biquad shelf = Biquad::highShelf(1681.974450955533, 0.7071752369554196, 3.999843853973347);
            Biquad rlb = Biquad::highPass(38.13547087602444, 0.5003270373238773);
            Biquad speaker = Biquad::highPass(highPassHz > 0.0 ? highPassHz : 1.0, 0.7071067811865476);
            const std::vector<float>& x = c ? right : left;
            for (size_t i = 0; i < n; ++i) {
                double v = x[i];
                if (highPassHz > 0.0)
                    v = speaker.process(v);
                v = rlb.process(shelf.process(v));
                power[i / hop] += v * v;
            }
        }
        for (size_t b = 0; b + 4 <= power.size(); ++b) {
            const double sum = power[b] + power[b + 1] + power[b + 2] + power[b + 3];
            blocks_.push_back(sum / static_cast<double>(block));
        }
    }

    // Gated loudness of the blocks that lie inside [from, to) seconds, in LUFS.
    double integrated(double from, double to) const
    {
        std::vector<double> inside;
        for (size_t b = 0; b < blocks_.size(); ++b) {
            const double t = static_cast<double>(b) * 0.1;
            if (t >= from && t + 0.4 <= to + 1e-9 && lufs(blocks_[b]) > -70.0)
                inside.push_back(blocks_[b]);
        }
        const double relative = lufs(mean(inside, -1e300)) - 10.0;
        return lufs(mean(inside, std::pow(10.0, (relative + 0.691) / 10.0)));
    }

private:
    static double lufs(double power) { return power > 0.0 ? -0.691 + 10.0 * std::log10(power) : -200.0; }
    static double mean(const std::vector<double>& blocks, double above)
    {
        double sum = 0.0;
        int count = 0;
        for (double p : blocks) {
            if (p > above) {
                sum += p;
                ++count;
            }
        }
        return count ? sum / count : 0.0;
    }
    std::vector<double> blocks_;
};

// The largest magnitude of the signal between its samples, read at four points per sample
// through a windowed-sinc interpolator (32 taps). Only stretches near the top are interpolated:
// between samples both well under the peak nothing can overshoot it.
double truePeak(const std::vector<float>& x)
{
    constexpr int kHalf = 16;
    double samplePeak = 0.0;
    for (float v : x)
        samplePeak = std::max(samplePeak, static_cast<double>(std::fabs(v)));
    double taps[3][2 * kHalf];
    for (int p = 1; p <= 3; ++p) {
        for (int k = 0; k < 2 * kHalf; ++k) {
            const double d = (k - kHalf + 1) - p / 4.0;  // distance from the interpolated point
            const double w = 0.5 + 0.5 * std::cos(3.141592653589793 * d / kHalf);
            taps[p - 1][k] = w * std::sin(3.141592653589793 * d) / (3.141592653589793 * d);
        }
    }
    double peak = samplePeak;
    for (size_t i = kHalf; i + kHalf < x.size(); ++i) {
        if (std::max(std::fabs(x[i]), std::fabs(x[i + 1])) < 0.6 * samplePeak)
            continue;
        for (int p = 0; p < 3; ++p) {
            double v = 0.0;
            for (int k = 0; k < 2 * kHalf; ++k)
                v += taps[p][k] * x[i + 1 + static_cast<size_t>(k) - kHalf];
            peak = std::max(peak, std::fabs(v));
        }
    }
    return peak;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Band
// ---------------------------------------------------------------------------------------------

// One hit of the band on the 60 Hz timeline.
struct Hit {
    long peakFrame = 0;
    float peak = 0.0f;
    int delay = 0;  // frames from the onset to the peak
    int hold = 0;   // frames within 5 % of the peak
    int half = 0;   // frames from the peak to half of it; -1 when it never got there in time
};

// The hits of frames [from, to) of `band`: peaks that top the lowest of the 6 frames before
// them by kHitRise or more. The rise runs back from the peak over the
// frames that each climb by more than kRising; the onset is the frame before it.
std::vector<Hit> findHits(const std::vector<float>& band, long from, long to)
{
    std::vector<Hit> hits;
    const long n = static_cast<long>(band.size());
    for (long k = std::max(from, 7L); k < to && k + 1 < n; ++k) {
        // A peak, or the first frame of a flat top: above the frame before, not below the next
        // two (a plateau at 1.0 counts once, a rise that goes on is not its peak yet).
        const float v = band[static_cast<size_t>(k)];
        if (v <= band[static_cast<size_t>(k - 1)] || v < band[static_cast<size_t>(k + 1)] ||
            (k + 2 < n && v < band[static_cast<size_t>(k + 2)]))
            continue;
        float base = v;
        for (long j = k - 6; j < k; ++j)
            base = std::min(base, band[static_cast<size_t>(j)]);
        if (v - base < kHitRise)
            continue;
        Hit h;
        h.peakFrame = k;
        h.peak = v;
        long onset = k;
        while (onset > k - 6 && band[static_cast<size_t>(onset - 1)] < band[static_cast<size_t>(onset)] - kRising)
            --onset;
        h.delay = static_cast<int>(k - onset);
        long a = k, b = k;
        while (a > 0 && band[static_cast<size_t>(a - 1)] >= 0.95f * v)
            --a;
        while (b + 1 < n && band[static_cast<size_t>(b + 1)] >= 0.95f * v)
            ++b;
        h.hold = static_cast<int>(b - a + 1);
        h.half = -1;
        for (long j = k + 1; j < n && j <= k + kMaxHalf + 5; ++j) {
            if (band[static_cast<size_t>(j)] <= 0.5f * v) {
                h.half = static_cast<int>(j - k);
                break;
            }
        }
        hits.push_back(h);
    }
    return hits;
}

long frameAt(double seconds) { return std::lround(std::ceil(seconds * kFps - 1e-9)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] main
// ---------------------------------------------------------------------------------------------

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: check_music <file.mp3> [from to]\n");
        return 2;
    }
    std::vector<int16_t> pcm;
    music_levels::BandMeter meter(argv[1]);
    if (!meter.ok() || !decodeFile(argv[1], pcm)) {
        logMessage("check_music", "cannot decode (%s)", argv[1]);
        return 1;
    }
    if (argc == 4) {
        // Every millisecond of the range, so that a peak's shape shows whatever the frame phase.
        for (double t = std::atof(argv[2]); t < std::atof(argv[3]); t += 0.001)
            std::printf("  %8.3f s  %.3f\n", t, static_cast<double>(meter.at(t)));
    }

    const size_t frames = pcm.size() / 2;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(pcm[2 * i] / 32768.0);
        right[i] = static_cast<float>(pcm[2 * i + 1] / 32768.0);
    }
    std::vector<float> band(static_cast<size_t>(frameAt(kLength)) + 1);
    for (size_t k = 0; k < band.size(); ++k)
        band[k] = meter.at(static_cast<double>(k) / kFps);
    const Loudness loudness(left, right, 0.0), speaker(left, right, 150.0);

    bool ok = true;
    double quietestDrop = 200.0, loudestBreak = -200.0;
    std::printf("%-13s %-21s %6s %5s %5s %5s %6s | %s\n", "section", "", "RMS dB", "peak", "corr", "LUFS", "hp 150",
                "band");
    for (const Section& s : kSections) {
        const Levels m = measure(left, right, toFrame(s.start), toFrame(s.end));
        const bool longEnough = s.end - s.start >= 0.4;
        const double full = longEnough ? loudness.integrated(s.start, s.end) : -200.0;
        const double hp = longEnough ? speaker.integrated(s.start, s.end) : -200.0;
        const long f0 = frameAt(s.start), f1 = frameAt(s.end);
        std::vector<float> slot(band.begin() + f0, band.begin() + f1);
        std::sort(slot.begin(), slot.end());
        const double median = slot.empty() ? 0.0 : slot[slot.size() / 2];
        const char* fault = nullptr;
        char detail[256] = "";

        if (s.kind == Kind::Pig) {
            const std::vector<Hit> hits = findHits(band, f0, f1);
            int worstDelay = 0, worstHold = 0, minHalf = 99, maxHalf = 0;
            std::vector<float> peaks;
            int accents = 0;
            double worstAt = -1.0;
            for (const Hit& h : hits) {
                const bool bad = h.delay > kMaxPeakDelay || h.hold > kMaxHold || h.half < kMinHalf || h.half > kMaxHalf;
                if (bad && worstAt < 0.0)
                    worstAt = static_cast<double>(h.peakFrame) / kFps;
                worstDelay = std::max(worstDelay, h.delay);
                worstHold = std::max(worstHold, h.hold);
                const int half = h.half < 0 ? 99 : h.half;
                minHalf = std::min(minHalf, half);
                maxHalf = std::max(maxHalf, half);
                peaks.push_back(h.peak);
                accents += h.peak > 0.5f ? 1 : 0;
            }
            std::sort(peaks.begin(), peaks.end());
            char badAt[48];
            std::snprintf(badAt, sizeof badAt, ", first fault at %.3f s", worstAt);
            std::snprintf(detail, sizeof detail,
                          "%zu hits (%d above 0.5), peak %.2f/%.2f/%.2f (min/median/max), onset to peak <= %d, "
                          "within 5 %% <= %d, "
                          "half in %d..%d frames, median %.2f%s",
                          hits.size(), accents, peaks.empty() ? 0.0 : static_cast<double>(peaks.front()),
                          peaks.empty() ? 0.0 : static_cast<double>(peaks[peaks.size() / 2]),
                          peaks.empty() ? 0.0 : static_cast<double>(peaks.back()), worstDelay, worstHold, minHalf,
                          maxHalf, median, worstAt < 0.0 ? "" : badAt);
            if (hits.empty())
                fault = "no hits";
            else if (worstDelay > kMaxPeakDelay)
                fault = "a hit peaks late";
            else if (worstHold > kMaxHold)
                fault = "a hit holds its peak";
            else if (minHalf < kMinHalf || maxHalf > kMaxHalf)
                fault = "a hit falls too fast or too slow";
            quietestDrop = std::min(quietestDrop, hp);
        } else if (s.kind == Kind::Tubes) {
            int atOne = 0;
            double firstOne = -1.0;
            for (long k = f0; k < f1; ++k) {
                if (band[static_cast<size_t>(k)] >= 1.0f) {
                    ++atOne;
                    if (firstOne < 0.0)
                        firstOne = static_cast<double>(k) / kFps;
                }
            }
            // Stretches of milliseconds at 1.0: how any frame rate could see the slot.
            int stretches = 0, longest = 0, run = 0;
            double lastOne = -1.0;
            for (long ms = std::lround(s.start * 1000.0); ms < std::lround(s.end * 1000.0); ++ms) {
                if (meter.at(static_cast<double>(ms) / 1000.0) >= 1.0f) {
                    stretches += run == 0 ? 1 : 0;
                    longest = std::max(longest, ++run);
                    lastOne = static_cast<double>(ms) / 1000.0;
                } else {
                    run = 0;
                }
            }
            std::snprintf(detail, sizeof detail,
                          "%d frame%s at 1.0 (at %.3f s), %d stretch%s above 1.0 of %d ms, median %.2f", atOne,
                          atOne == 1 ? "" : "s", firstOne, stretches, stretches == 1 ? "" : "es", longest, median);
            if (stretches > 1 || longest >= 1000.0 / kFps)
                fault = "1.0 more than once, or for a frame or longer";
            else if (atOne % 2 == 0)
                fault = "no reset, or an even number of frames at 1.0";
            else if (firstOne - s.start > kResetWithin || lastOne - s.start > kResetWithin)
                fault = "1.0 away from the slot's start";
            loudestBreak = std::max(loudestBreak, hp);
        } else if (s.kind == Kind::Opening) {
            double first = -1.0, last = s.start, longestGap = 0.0;
            int bursts = 0;
            for (long k = f0; k < f1; ++k) {
                if (band[static_cast<size_t>(k)] <= kBurst)
                    continue;
                const double t = static_cast<double>(k) / kFps;
                if (first < 0.0)
                    first = t;
                ++bursts;
                longestGap = std::max(longestGap, t - last);
                last = t;
            }
            longestGap = std::max(longestGap, s.end - last);
            std::snprintf(detail, sizeof detail,
                          "first burst at %.2f s, %d frames above 0.5, longest gap %.2f s, median %.2f", first, bursts,
                          longestGap, median);
            if (first < 0.0 || first > kFirstBurstBy)
                fault = "no burst in the first second";
            else if (longestGap > kParticleLife)
                fault = "the particles run out between bursts";
        } else {
            std::snprintf(detail, sizeof detail, "median %.2f, max %.2f", median,
                          slot.empty() ? 0.0 : static_cast<double>(slot.back()));
        }
        if (!fault && m.longestRun > kLongestFullScaleRun)
            fault = "clips";
        if (!fault && s.kind == Kind::Pig && m.correlation > kLoudCorrelation)
            fault = "nearly mono";
        ok = ok && !fault;
        std::printf("%5.1f-%5.1f s %-21s %6.1f %5.3f %5.2f %5.1f %6.1f | %s%s%s\n", s.start, s.end, s.what,
                    toDb(m.rms), m.peak, m.correlation, full, hp, detail, fault ? "  <- " : "", fault ? fault : "");
    }

    const bool dropsOk = quietestDrop - loudestBreak >= kDropOverBreakLu;
    std::printf("through a 150 Hz high-pass: the quietest pig slot %.1f LUFS, the loudest tube break %.1f LUFS, "
                "%.1f LU apart%s\n",
                quietestDrop, loudestBreak, quietestDrop - loudestBreak, dropsOk ? "" : "  <- too close");

    const double seconds = static_cast<double>(frames) / kRate;
    const Levels all = measure(left, right, 0, frames);
    const double integrated = loudness.integrated(0.0, seconds);
    const double peakDb = toDb(std::max(truePeak(left), truePeak(right)));
    const size_t tailFrom = frames > toFrame(kSilentTail) ? frames - toFrame(kSilentTail) : 0;
    const double tailDb = toDb(measure(left, right, tailFrom, frames).peak);
    const bool lengthOk = std::labs(static_cast<long>(frames) - static_cast<long>(toFrame(kLength))) <= kMp3Frame;
    const bool runOk = all.longestRun <= kLongestFullScaleRun;
    const bool tailOk = tailDb < kSilenceDb;
    const bool loudnessOk = std::fabs(integrated - kTargetLufs) <= kLufsTolerance;
    const bool peakOk = peakDb <= kTruePeakDb;
    std::printf("whole file: %.3f s%s, %.1f LUFS integrated%s, true peak %.2f dBTP%s, sample peak %.2f dBFS, "
                "longest run at full scale %d%s, last %.1f s peak %.1f dBFS%s\n",
                seconds, lengthOk ? "" : " (not 120 s)", integrated, loudnessOk ? "" : " (not -14 +- 1)", peakDb,
                peakOk ? "" : " (above -1.2)", toDb(all.peak), all.longestRun, runOk ? "" : " (clips)", kSilentTail,
                tailDb, tailOk ? "" : " (not silent)");
    ok = ok && dropsOk && lengthOk && runOk && tailOk && loudnessOk && peakOk;
    return ok ? 0 : 1;
}
