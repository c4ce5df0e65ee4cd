// make_music: synthesizes the demo's soundtrack and writes it as an MP3 file.
//
// A small sequencer places notes on a 120 BPM grid (one beat = 0.5 s = 22050 samples, so every
// timeline cut of the demo falls on a beat), and a handful of synthesizers render them: kicks,
// a clap, a snare, hats, a ride, a shaker, toms, a crash, a noise riser, a bass, a detuned-saw
// pad, a plucked arpeggio, three lead voices (saws, a pulse, an FM bell). Everything but the
// kick is ducked by the kick (sidechain pumping), sent through a ping-pong delay and a small
// reverb, summed with the kick, brought under the ceiling by a look-ahead peak limiter and
// encoded with libmp3lame at fixed settings. The track lasts exactly the demo's 120 s and ends
// in silence: the outro settles on a last chord that rings out under a fade.
//
// Every section has its own arrangement (kick pattern, backbeat, hats, bass figure, lead voice
// and line); the bar grid restarts at each section start, and a section whose length is not a
// whole number of bars ends on a short drum fill. The 65 to 83.5 s section is the climax: the
// fullest drums, the theme an octave up over its own octave, a bell counter-line.
//
// The music is the demo's choreography: the analyser reads the peak of the first 64 spectrum
// entries (0 to 2.7 kHz) of the mono mix, a full-scale sine reading 1.0 in its entry (1024-sample
// Hann window, 43 Hz an entry), and every layer moves with that value. So the kick's body sits
// on entry 1 and is shaped in what the band will read: up within a frame or two of 60 Hz, then
// an exponential fall (half in about 8 frames), never a held top. The hits form a hierarchy:
// ghost notes, ordinary beats (about 0.4), phrase accents (0.6), the climax's big ones (0.75)
// and the flashes, the only moments at 1.0: one frame at the start of every tube slot (the
// tubes regrow), at every loud section's first beat and on the climax's phrases (the pig's ring
// flashes). Everything else keeps the band near 0.1 between hits: the music's voices stay low in
// any one entry under 2.7 kHz (wide pads, the bass mostly harmonics), and they duck under the
// kicks. The opening beats from its first half second, so the particle bursts (the band above
// 0.5) start at once and never run out.
//
// The mix is for every speaker: the kick has a knock, a click and odd harmonics, the music
// carries the loudness above 150 Hz, the voices are spread across the stereo image, the loud
// sections stand well above the breaks, and the master sits near -14 LUFS with its peaks under
// -1.2 dBFS (the MP3 and a later AAC encode add a little). check_music measures all of this.
//
// Deterministic: no clock, no seeds from the environment; the noise source is a fixed xorshift
// generator and LAME runs with fixed settings, so every run writes the same bytes.
//
// Sections (each begins at its "// [SECTION] name" line):
// [SECTION] Arrangement: the section table, chords, melodies
// [SECTION] Signal helpers: noise, band-limited saw, state-variable filter
// [SECTION] Instruments: each renders one note into a bus, starting at sample `at`
// [SECTION] Effects: delay, reverb, limiter
// [SECTION] Sequencer: notes per section, the music's levels, the ending, mixdown, MP3 encoding
// [SECTION] main
//
// Usage: make_music <output.mp3>

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "services/log.h"

namespace {

constexpr int kRate = 44100;
constexpr double kBeat = 0.5;           // seconds per beat at 120 BPM
constexpr double kStep = kBeat / 4.0;   // one sixteenth
constexpr double kLength = 120.0;       // seconds of music: the demo's timeline
constexpr float kPi = 3.14159265358979f;
constexpr double kTwoPi = 6.283185307179586;

// ---------------------------------------------------------------------------------------------
// [SECTION] Arrangement
// ---------------------------------------------------------------------------------------------

// Kick patterns, each with its accents (see arrangeBeat); the flashes take the place of the kick
// on their beats.
enum class Kick {
    None,
    Sparse,    // the opening: a kick every other beat, from the first half second
    Soft,      // the tube breaks: one soft kick a bar
    Floor,     // four on the floor
    Climax,    // four on the floor and a ghost kick leading into every other bar
    Broken,    // 1, 2-and, 3-and
    Boom,      // an accent on 1, a kick on 3, a ghost kick before the next bar
    HalfTime,  // kicks on 1 and 3-and
};
enum class Backbeat { None, Clap, Snare, Both };
enum class Hats { None, Light, Offbeat, Busy, Ride, Shaker };
enum class Bass { None, Long, Rolling, Offbeat, Syncopated, Octaves };
enum class Voice { Saw, Pulse, Bell };
// Theme and Second are the two melodies; Pads is a line of long notes for the breaks.
enum class Motif { None, Theme, Second, Pads };

struct Section {
    double start;
    double end;
    Kick kick;
    Backbeat backbeat;
    Hats hats;
    bool toms;       // a tom run over the last beat of every second bar
    Bass bass;
    float bassLevel;
    float pad;       // pad level
    float padFrom;   // pad filter cutoff in Hz at the section's start
    float padTo;     // and at its end
    float arp;       // arpeggio level
    Motif motif;
    Voice voice;     // the lead's voice
    float lead;      // lead level; 0 = no lead
    int octave;      // semitones the line is moved up; with 12, the line also plays where written
    bool counter;    // a bell counter-line over the chords
    int progression;
    int crashEvery;  // bars between crashes, from the first beat (0 = none)
    bool riser;      // noise riser over the last beats, into the next section
    float level;     // the music's level (everything but the kick), reached 20 ms into the section
};

// The cuts of the demo's timeline: 10.5, 20.5, 25, 41.5, 45, 60, 65, 83.5, 90, 100, 110, 120 s;
// the outro's last six seconds are the ending (arrangeEnding).
const Section kSections[] = {
    // start end     kick            backbeat          hats           toms   bass              lvl   pad   from    to      arp   motif          voice         lead  oct counter prog crash riser level
    {0.0,   10.5,  Kick::Sparse,   Backbeat::None,  Hats::Light,   false, Bass::None,       0.0f, 1.0f, 350.f,  1800.f, 0.5f, Motif::None,   Voice::Saw,   0.0f, 0,  false, 0, 0, true, 0.7f},
    {10.5,  20.5,  Kick::Floor,    Backbeat::Clap,  Hats::Offbeat, false, Bass::Offbeat,    1.0f, 0.9f, 1400.f, 2400.f, 0.9f, Motif::None,   Voice::Saw,   0.0f, 0,  false, 0, 4, false, 1.05f},
    {20.5,  25.0,  Kick::Soft,     Backbeat::None,  Hats::Light,   false, Bass::Long,       0.5f, 1.0f, 2400.f, 3000.f, 0.9f, Motif::Pads,   Voice::Saw,   0.8f, 0,  false, 0, 0, true, 0.3f},
    {25.0,  41.5,  Kick::Floor,    Backbeat::Snare, Hats::Busy,    false, Bass::Rolling,    1.0f, 0.8f, 2200.f, 3200.f, 0.4f, Motif::Theme,  Voice::Saw,   1.0f, 0,  false, 0, 8, false, 0.9f},
    {41.5,  45.0,  Kick::None,     Backbeat::None,  Hats::Light,   false, Bass::None,       0.0f, 1.0f, 900.f,  3400.f, 0.9f, Motif::None,   Voice::Saw,   0.0f, 0,  false, 1, 0, true, 0.3f},
    {45.0,  60.0,  Kick::Broken,   Backbeat::Clap,  Hats::Ride,    false, Bass::Syncopated, 1.0f, 0.8f, 2400.f, 3400.f, 0.0f, Motif::Second, Voice::Pulse, 1.0f, 0,  false, 1, 8, false, 0.9f},
    {60.0,  65.0,  Kick::Soft,     Backbeat::None,  Hats::Light,   false, Bass::Long,       0.5f, 1.0f, 1800.f, 2600.f, 1.0f, Motif::Pads,   Voice::Bell,  0.8f, 0,  false, 1, 0, true, 0.3f},
    {65.0,  83.5,  Kick::Climax,   Backbeat::Both,  Hats::Busy,    false, Bass::Rolling,    1.0f, 0.9f, 2600.f, 4500.f, 0.6f, Motif::Theme,  Voice::Saw,   1.0f, 12, true,  0, 4, false, 1.0f},
    {83.5,  90.0,  Kick::None,     Backbeat::None,  Hats::None,    false, Bass::None,       0.0f, 1.0f, 700.f,  2400.f, 1.0f, Motif::Pads,   Voice::Saw,   0.6f, 0,  false, 0, 0, true, 0.3f},
    {90.0,  100.0, Kick::Boom,     Backbeat::Clap,  Hats::Shaker,  true,  Bass::Octaves,    1.0f, 0.7f, 2600.f, 3600.f, 0.6f, Motif::Second, Voice::Bell,  1.0f, 0,  false, 1, 4, false, 1.0f},
    {100.0, 110.0, Kick::HalfTime, Backbeat::Snare, Hats::Light,   false, Bass::Long,       0.7f, 0.9f, 2000.f, 2400.f, 0.7f, Motif::Theme,  Voice::Pulse, 0.6f, 0,  false, 0, 0, false, 0.75f},
    {110.0, 116.0, Kick::None,     Backbeat::None,  Hats::Light,   false, Bass::Long,       0.4f, 1.0f, 2200.f, 900.f,  0.6f, Motif::None,   Voice::Saw,   0.0f, 0,  false, 0, 0, false, 0.7f},
};

// The opening's music fades in over its first seconds (its kick does not: the bursts start at
// once); the outro's last chord and the fade to silence.
constexpr double kFadeIn = 3.0;
constexpr double kLastChord = 116.0;
constexpr double kFadeFrom = 116.5;
constexpr double kSilentFrom = 119.3;

struct Chord {
    int bass;      // MIDI note of the bass root
    int notes[4];  // pad voicing, MIDI notes
};

// 0: Am7 | Fmaj7 | C | G     1: Dm7 | Am7 | Fmaj7 | E
const Chord kProgressions[2][4] = {
    {{45, {57, 60, 64, 67}}, {41, {53, 57, 60, 64}}, {48, {55, 60, 64, 67}}, {43, {55, 59, 62, 67}}},
    {{38, {53, 57, 60, 62}}, {45, {55, 57, 60, 64}}, {41, {53, 57, 60, 64}}, {40, {52, 56, 59, 64}}},
};

struct MelodyNote {
    int step;    // sixteenth within the bar
    int length;  // in sixteenths
    int note;    // MIDI note
};

struct MelodyBar {
    int count;
    MelodyNote notes[6];
};

// Eight bars of the main theme (over progression 0) and four of the second one (progression 1).
const MelodyBar kTheme[8] = {
    {5, {{0, 3, 69}, {3, 3, 72}, {6, 6, 76}, {12, 2, 74}, {14, 2, 72}}},
    {4, {{0, 6, 72}, {6, 4, 69}, {10, 2, 72}, {12, 4, 77}}},
    {4, {{0, 6, 76}, {6, 2, 74}, {8, 4, 72}, {12, 4, 67}}},
    {3, {{0, 6, 71}, {6, 4, 74}, {10, 6, 79}}},
    {5, {{0, 4, 81}, {4, 2, 79}, {6, 6, 76}, {12, 2, 74}, {14, 2, 76}}},
    {4, {{0, 4, 77}, {4, 2, 76}, {6, 6, 72}, {12, 4, 69}}},
    {4, {{0, 6, 79}, {6, 2, 76}, {8, 4, 72}, {12, 4, 74}}},
    {4, {{0, 4, 71}, {4, 4, 74}, {8, 4, 67}, {12, 4, 71}}},
};

const MelodyBar kSecond[4] = {
    {4, {{0, 6, 74}, {6, 2, 77}, {8, 6, 81}, {14, 2, 79}}},
    {3, {{0, 6, 76}, {6, 2, 72}, {8, 8, 69}}},
    {4, {{0, 4, 72}, {4, 4, 77}, {8, 4, 76}, {12, 4, 72}}},
    {3, {{0, 6, 71}, {6, 2, 68}, {8, 8, 76}}},
};

// Long notes for the breaks, one or two a bar, per progression.
const MelodyBar kPadLines[2][4] = {
    {{1, {{0, 16, 76}}}, {1, {{0, 16, 72}}}, {2, {{0, 8, 79}, {8, 8, 76}}}, {1, {{0, 16, 74}}}},
    {{1, {{0, 16, 77}}}, {1, {{0, 16, 76}}}, {2, {{0, 8, 72}, {8, 8, 69}}}, {1, {{0, 16, 71}}}},
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Signal helpers
// ---------------------------------------------------------------------------------------------

// xorshift32: a fixed noise source, the same on every run and every machine.
struct Noise {
    uint32_t state = 0x6b1d3a5fu;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) * (2.0f / 4294967296.0f) - 1.0f;
    }
};

float midiToHz(float note) { return 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f); }

int64_t toSample(double seconds) { return static_cast<int64_t>(std::llround(seconds * kRate)); }

// PolyBLEP correction for a band-limited sawtooth; t is the phase in [0, 1), dt the increment.
float polyBlep(float t, float dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0f;
    }
    if (t > 1.0f - dt) {
        t = (t - 1.0f) / dt;
        return t * t + t + t + 1.0f;
    }
    return 0.0f;
}

struct Saw {
    float phase = 0.0f;
    float next(float dt) {
        float v = 2.0f * phase - 1.0f - polyBlep(phase, dt);
        phase += dt;
        if (phase >= 1.0f) phase -= 1.0f;
        return v;
    }
};

// Topology-preserving state-variable filter (trapezoidal integration): stable under fast
// cutoff changes, which the plucks and the opening pad need.
struct Svf {
    float ic1 = 0.0f, ic2 = 0.0f;
    float g = 0.0f, k = 1.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    void set(float cutoff, float resonance) {
        cutoff = std::clamp(cutoff, 20.0f, 18000.0f);
        g = std::tan(kPi * cutoff / static_cast<float>(kRate));
        k = 2.0f - 2.0f * resonance;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    // Returns the low-pass output; band and high are available through the out parameters.
    float process(float x, float* band = nullptr, float* high = nullptr) {
        float v3 = x - ic2;
        float v1 = a1 * ic1 + a2 * v3;
        float v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0f * v1 - ic1;
        ic2 = 2.0f * v2 - ic2;
        if (band) *band = v1;
        if (high) *high = x - k * v1 - v2;
        return v2;
    }
};

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n) : l(n, 0.0f), r(n, 0.0f) {}
    size_t size() const { return l.size(); }
    void add(int64_t i, float vl, float vr) {
        if (i < 0 || static_cast<size_t>(i) >= l.size()) return;
        l[static_cast<size_t>(i)] += vl;
        r[static_cast<size_t>(i)] += vr;
    }
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Instruments
// ---------------------------------------------------------------------------------------------

// A kick's shape. The analyser's band follows the body's fundamental, so the shape is written
// in what the band will read: `amplitude` is the fundamental the body starts at, and after the
// attack and `hold` it falls exponentially with time constant `decay`. The spectrum window
// (1024 samples, 23 ms) smooths the onset: the band peaks about 20 ms after the hit and falls
// with the body, by half in decay * ln 2 plus the window's delay. `square` blends the body from
// a sine (0) towards a band-limited square wave (1) of the same fundamental: the odd harmonics
// make it heard on small speakers, and the square's fundamental is 4/pi of its peak, which lets
// the loudest hit read above 1.0 with the samples well under full scale.
struct KickShape {
    float amplitude;
    float hold;      // seconds the body sags slowly (time constant `sag`) before it falls
    float sag;
    float decay;     // time constant of the fall, seconds
    float square;    // 0 = sine body, 1 = band-limited square body
    float knock;     // level of the short 190 Hz knock and the click on top of the body
};

// The body settles on the spectrum's entry 1 exactly (44100 / 1024 Hz): one period is one
// spectrum window, so a steady body reads the same whatever the window's phase.
constexpr double kKickHz = 44100.0 / 1024.0;

// The hierarchy of hits, as the band reads them after the MP3 round trip (about 0.85 of the
// amplitude for a plain hit): a ghost note, the ordinary beat, a phrase's first beat, the
// climax's accents, and the flash. The flash is a square body that holds for 28 ms, a spectrum
// window's worth, before it falls: its fundamental, 1.24 times its peak, reads about 2 % above
// 1.0 and crosses 1.0 for 9 to 14 ms (never a whole 60 Hz frame) with the samples at -1.3 dBFS;
// it restarts the tubes' growth and flashes the pig's ring. The opening's kick crosses 0.5 (a particle burst) for about
// 18 ms, one 60 Hz frame (50 particles): a spray a second, never a pile.
constexpr KickShape kKickGhost = {0.28f, 0.0f, 1.0f, 0.12f, 0.4f, 0.5f};
constexpr KickShape kKickBeat = {0.48f, 0.0f, 1.0f, 0.17f, 0.5f, 1.0f};
constexpr KickShape kKickAccent = {0.70f, 0.0f, 1.0f, 0.18f, 0.6f, 0.8f};
constexpr KickShape kKickBig = {0.88f, 0.0f, 1.0f, 0.18f, 0.8f, 0.5f};
constexpr KickShape kKickFlash = {1.075f, 0.028f, 1.0f, 0.15f, 1.0f, 0.0f};
constexpr KickShape kKickOpening = {0.62f, 0.0f, 1.0f, 0.15f, 0.5f, 0.7f};
constexpr KickShape kKickSoft = {0.40f, 0.0f, 1.0f, 0.17f, 0.4f, 0.6f};

// The band-limited square of unit fundamental: odd harmonics up to 21 (900 Hz), each damped by
// Lanczos' sigma factor, which keeps the ripple at the edges near 1 % instead of Gibbs' 9 %.
double squareBody(double phase) {
    double v = 0.0;
    for (int h = 1; h <= 21; h += 2) {
        const double x = 3.141592653589793 * h / 23.0;
        v += std::sin(x) / x * std::sin(h * phase) / h;
    }
    return v;
}

// The body swept down from 150 Hz onto kKickHz within a few milliseconds (the sweep is the
// punch), a 190 Hz knock and a 2.5 kHz click for the attack that small speakers play.
void renderKick(Stereo& bus, int64_t at, const KickShape& k, Noise& noise) {
    const float seconds = std::min(0.6f, k.hold + 6.0f * k.decay);
    const int length = static_cast<int>(seconds * static_cast<float>(kRate));
    Svf clickFilter;
    clickFilter.set(2500.0f, 0.5f);
    double phase = 0.0, knockPhase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double freq = kKickHz + (150.0 - kKickHz) * std::exp(-t / 0.004);
        phase += kTwoPi * freq / kRate;
        knockPhase += kTwoPi * (190.0 + 60.0 * std::exp(-t / 0.01)) / kRate;
        double env = std::min(1.0, t / 0.001) * std::exp(-std::min(t, static_cast<double>(k.hold)) / k.sag);
        if (t > k.hold) env *= std::exp(-(t - k.hold) / k.decay);
        // The last few milliseconds go to zero, so the cut-off tail leaves no step.
        env *= std::min(1.0, (seconds - t) / 0.005);
        const double body = (1.0 - k.square) * std::sin(phase) + k.square * squareBody(phase);
        const double knock = std::sin(knockPhase) * std::exp(-t / 0.035) * 0.22;
        float band = 0.0f;
        clickFilter.process(noise.next(), &band, nullptr);
        const double click = t < 0.012 ? band * 0.5 * std::exp(-t / 0.003) : 0.0;
        const float v = static_cast<float>(body * env * k.amplitude + (knock + click) * k.knock * k.amplitude);
        bus.add(at + i, v, v);
    }
}

// A clap: three quick noise bursts and a decaying tail through a band-pass around 1.4 kHz,
// with a little 190 Hz tone for body.
void renderClap(Stereo& bus, int64_t at, float velocity, Noise& noise) {
    const int length = static_cast<int>(0.3 * kRate);
    Svf filter;
    filter.set(1400.0f, 0.35f);
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        float bursts = 0.0f;
        for (float b : {0.0f, 0.011f, 0.022f}) {
            if (t >= b) bursts += std::exp(-(t - b) / 0.004f);
        }
        float env = bursts * 0.6f + (t >= 0.022f ? std::exp(-(t - 0.022f) / 0.07f) : 0.0f);
        float band = 0.0f;
        filter.process(noise.next(), &band, nullptr);
        float tone = std::sin(kPi * 2.0f * 190.0f * t) * std::exp(-t / 0.03f) * 0.3f;
        float v = (band * 2.2f * env + tone) * velocity;
        bus.add(at + i, v * 0.9f, v);
    }
}

// A snare: a pitched body falling from 240 to 180 Hz and a noise rattle with its own decay.
void renderSnare(Stereo& bus, int64_t at, float velocity, Noise& noise) {
    const int length = static_cast<int>(0.25 * kRate);
    Svf filter;
    filter.set(3800.0f, 0.2f);
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        phase += kTwoPi * static_cast<double>(180.0f + 60.0f * std::exp(-t / 0.01f)) / kRate;
        float body = static_cast<float>(std::sin(phase)) * std::exp(-t / 0.045f) * 0.55f;
        float band = 0.0f;
        filter.process(noise.next(), &band, nullptr);
        float rattle = band * 1.6f * std::exp(-t / 0.06f) * std::min(1.0f, t / 0.001f);
        float v = (body + rattle) * velocity;
        bus.add(at + i, v, v * 0.92f);
    }
}

// A tom: a sine falling a fifth, panned by `pan`.
void renderTom(Stereo& bus, int64_t at, float hz, float velocity, float pan) {
    const int length = static_cast<int>(0.3 * kRate);
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        phase += kTwoPi * static_cast<double>(hz * (1.0f + 0.5f * std::exp(-t / 0.03f))) / kRate;
        float v = static_cast<float>(std::sin(phase)) * std::exp(-t / 0.09f) * std::min(1.0f, t / 0.001f) * velocity;
        bus.add(at + i, v * (1.0f - pan), v * (1.0f + pan));
    }
}

// Hats, rides and shakers: filtered noise, closed (short) or open (longer), panned a little.
// `cutoff` is the high-pass corner; a band-pass instead (`band`) gives the softer shaker.
void renderHat(Stereo& bus, int64_t at, float velocity, float decay, float pan, Noise& noise,
               float cutoff = 7500.0f, bool band = false) {
    const int length = static_cast<int>(std::min(0.6f, decay * 6.0f) * kRate);
    Svf filter;
    filter.set(cutoff, 0.2f);
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        float high = 0.0f, mid = 0.0f;
        filter.process(noise.next(), &mid, &high);
        float v = (band ? mid * 1.5f : high) * std::exp(-t / decay) * std::min(1.0f, t / 0.0007f) * velocity;
        bus.add(at + i, v * (1.0f - pan), v * (1.0f + pan));
    }
}

// Crash: a long high-passed noise wash.
void renderCrash(Stereo& bus, int64_t at, float velocity, Noise& noise) {
    const int length = static_cast<int>(2.5 * kRate);
    Svf left, right;
    left.set(5000.0f, 0.1f);
    right.set(5400.0f, 0.1f);
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        float hl = 0.0f, hr = 0.0f;
        left.process(noise.next(), nullptr, &hl);
        right.process(noise.next(), nullptr, &hr);
        float env = std::exp(-t / 0.7f) * std::min(1.0f, t / 0.002f);
        bus.add(at + i, hl * env * velocity, hr * env * velocity);
    }
}

// Riser: white noise through a band-pass whose centre climbs from 400 Hz to 6 kHz, growing
// louder towards the end, then cut.
void renderRiser(Stereo& bus, int64_t from, int64_t to, float velocity, Noise& noise) {
    Svf left, right;
    const double span = static_cast<double>(to - from);
    for (int64_t i = from; i < to; ++i) {
        float x = static_cast<float>(static_cast<double>(i - from) / span);
        if (((i - from) & 31) == 0) {
            float cutoff = 400.0f * std::pow(15.0f, x);
            left.set(cutoff, 0.6f);
            right.set(cutoff * 1.05f, 0.6f);
        }
        float bl = 0.0f, br = 0.0f;
        left.process(noise.next(), &bl, nullptr);
        right.process(noise.next(), &br, nullptr);
        float env = x * x * velocity;
        bus.add(i, bl * env, br * env);
    }
}

// Bass: a saw an octave up mixed with a sine sub, through a low-pass with a short envelope.
void renderBass(Stereo& bus, int64_t at, double seconds, int note, float velocity) {
    const int length = static_cast<int>((seconds + 0.03) * kRate);
    const float hz = midiToHz(static_cast<float>(note));
    const float dt = hz / static_cast<float>(kRate);
    Saw saw;
    Svf filter;
    double subPhase = 0.0;
    const float gate = static_cast<float>(seconds);
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        if ((i & 15) == 0) filter.set(420.0f + 1500.0f * std::exp(-t / 0.06f), 0.3f);
        float env = std::min(1.0f, t / 0.004f);
        if (t > gate) env *= std::max(0.0f, 1.0f - (t - gate) / 0.03f);
        subPhase += kTwoPi * static_cast<double>(hz) / kRate;
        float sub = static_cast<float>(std::sin(subPhase));
        float v = (filter.process(saw.next(dt)) * 0.8f + sub * 0.3f) * env * velocity;
        bus.add(at + i, v, v);
    }
}

// Pad voice: three detuned saws, spread left and right, through a slowly moving low-pass.
// cutoffFrom..cutoffTo is the filter's path over the note.
void renderPadNote(Stereo& bus, int64_t at, double seconds, int note, float velocity,
                   float cutoffFrom, float cutoffTo) {
    const double release = 0.6;
    const int length = static_cast<int>((seconds + release) * kRate);
    const float hz = midiToHz(static_cast<float>(note));
    const float detune[3] = {0.9942f, 1.0f, 1.0058f};
    const float panL[3] = {1.0f, 0.55f, 0.1f};
    const float panR[3] = {0.1f, 0.55f, 1.0f};
    Saw saws[3];
    for (int s = 0; s < 3; ++s) saws[s].phase = static_cast<float>(s) * 0.31f + static_cast<float>(note % 7) * 0.11f;
    Svf fl, fr;
    const float gate = static_cast<float>(seconds);
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        if ((i & 31) == 0) {
            float x = std::min(1.0f, t / gate);
            float cutoff = cutoffFrom + (cutoffTo - cutoffFrom) * x;
            fl.set(cutoff, 0.25f);
            fr.set(cutoff * 1.03f, 0.25f);
        }
        float env = std::min(1.0f, t / 0.25f);
        if (t > gate) env *= std::max(0.0f, 1.0f - (t - gate) / static_cast<float>(release));
        float l = 0.0f, r = 0.0f;
        for (int s = 0; s < 3; ++s) {
            float v = saws[s].next(hz * detune[s] / static_cast<float>(kRate));
            l += v * panL[s];
            r += v * panR[s];
        }
        bus.add(at + i, fl.process(l) * env * velocity, fr.process(r) * env * velocity);
    }
}

// Pluck for the arpeggio: a saw with a fast filter envelope.
void renderPluck(Stereo& bus, int64_t at, int note, float velocity, float pan) {
    const int length = static_cast<int>(0.35 * kRate);
    const float hz = midiToHz(static_cast<float>(note));
    const float dt = hz / static_cast<float>(kRate);
    Saw saw;
    Svf filter;
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        if ((i & 15) == 0) filter.set(300.0f + 3800.0f * std::exp(-t / 0.05f), 0.45f);
        float env = std::exp(-t / 0.11f) * std::min(1.0f, t / 0.002f);
        float v = filter.process(saw.next(dt)) * env * velocity;
        bus.add(at + i, v * (1.0f - pan), v * (1.0f + pan));
    }
}

// Lead, with a vibrato that fades in, a gentle filter and a glide from the previous note. The
// saw voice is two saws a few cents apart plus a square an octave down; the pulse voice is the
// difference of two saws drifting apart, a pulse whose width sweeps slowly, hollow and reedy.
void renderLead(Stereo& bus, int64_t at, double seconds, int note, int fromNote, float velocity, Voice voice) {
    const double release = 0.12;
    const int length = static_cast<int>((seconds + release) * kRate);
    Saw a, b, c;
    b.phase = 0.37f;
    Svf filterL, filterR;
    filterL.set(4200.0f, 0.3f);
    filterR.set(4400.0f, 0.3f);
    const float gate = static_cast<float>(seconds);
    double vibPhase = 0.0;
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        float glide = std::exp(-t / 0.03f);
        float pitch = static_cast<float>(note) + static_cast<float>(fromNote - note) * glide;
        vibPhase += kTwoPi * 5.2 / kRate;
        float vibDepth = std::min(1.0f, std::max(0.0f, (t - 0.2f) / 0.3f)) * 0.18f;
        pitch += vibDepth * static_cast<float>(std::sin(vibPhase));
        float hz = midiToHz(pitch);
        float dt = hz / static_cast<float>(kRate);
        float sq = (c.phase < 0.5f ? 1.0f : -1.0f);
        c.phase += dt * 0.5f;
        if (c.phase >= 1.0f) c.phase -= 1.0f;
        // The two saws lean to opposite sides, so their slow beating widens the voice.
        const float sa = a.next(dt), sb = b.next(dt * (voice == Voice::Pulse ? 1.0015f : 1.004f));
        float rawL, rawR;
        if (voice == Voice::Pulse) {
            rawL = (sa - sb) * 0.5f + sq * 0.1f;
            rawR = (sa - sb) * 0.42f + sa * 0.08f + sq * 0.1f;
        } else {
            rawL = sa * 0.66f + sb * 0.34f + sq * 0.18f;
            rawR = sa * 0.34f + sb * 0.66f + sq * 0.18f;
        }
        float env = std::min(1.0f, t / 0.01f) * (0.85f + 0.15f * std::exp(-t / 0.15f));
        if (t > gate) env *= std::max(0.0f, 1.0f - (t - gate) / static_cast<float>(release));
        bus.add(at + i, filterL.process(rawL) * env * velocity, filterR.process(rawR) * env * velocity);
    }
}

// Bell: two-operator FM, the modulator at 3.5 times the carrier, its index falling as the note
// decays, so the attack is bright and metallic and the tail a soft sine.
void renderBell(Stereo& bus, int64_t at, double seconds, int note, float velocity, float pan) {
    const double ring = std::min(1.6, seconds + 0.9);
    const int length = static_cast<int>(ring * kRate);
    const double hz = static_cast<double>(midiToHz(static_cast<float>(note)));
    double carrier = 0.0, modulator = 0.0;
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        carrier += kTwoPi * hz / kRate;
        modulator += kTwoPi * hz * 3.5 / kRate;
        double index = 0.4 + 2.6 * std::exp(-t / 0.12f);
        float env = std::exp(-t / 0.45f) * std::min(1.0f, t / 0.002f);
        env *= std::min(1.0f, (static_cast<float>(ring) - t) / 0.05f);
        float v = static_cast<float>(std::sin(carrier + index * std::sin(modulator))) * env * velocity;
        bus.add(at + i, v * (1.0f - pan), v * (1.0f + pan));
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Effects
// ---------------------------------------------------------------------------------------------

// Ping-pong delay: the left input echoes right, then left, and so on; returns the wet signal.
void pingPong(const Stereo& in, Stereo& out, double seconds, float feedback, float wet) {
    const size_t d = static_cast<size_t>(seconds * kRate);
    std::vector<float> bl(d, 0.0f), br(d, 0.0f);
    size_t p = 0;
    Svf toneL, toneR;
    toneL.set(3500.0f, 0.1f);
    toneR.set(3500.0f, 0.1f);
    for (size_t i = 0; i < in.size(); ++i) {
        float dl = bl[p], dr = br[p];
        float mono = (in.l[i] + in.r[i]) * 0.5f;
        bl[p] = toneL.process(mono + dr * feedback);
        br[p] = toneR.process(dl * feedback);
        out.l[i] += dl * wet;
        out.r[i] += dr * wet;
        if (++p == d) p = 0;
    }
}

// A small Schroeder-Moorer reverb (four damped combs and two all-passes per channel, with
// different lengths left and right for width); adds its wet output to `out`.
void reverb(const Stereo& in, Stereo& out, float wet) {
    struct Comb {
        std::vector<float> buffer;
        size_t pos = 0;
        float store = 0.0f;
        float process(float x, float feedback, float damp) {
            float y = buffer[pos];
            store = y * (1.0f - damp) + store * damp;
            buffer[pos] = x + store * feedback;
            if (++pos == buffer.size()) pos = 0;
            return y;
        }
    };
    struct AllPass {
        std::vector<float> buffer;
        size_t pos = 0;
        float process(float x) {
            float b = buffer[pos];
            float y = b - x;
            buffer[pos] = x + b * 0.5f;
            if (++pos == buffer.size()) pos = 0;
            return y;
        }
    };
    const size_t combL[4] = {1557, 1617, 1491, 1422};
    const size_t allL[2] = {556, 441};
    const size_t spread = 23;
    Comb cl[4], cr[4];
    AllPass al[2], ar[2];
    for (int k = 0; k < 4; ++k) {
        cl[k].buffer.assign(combL[k] * 2, 0.0f);
        cr[k].buffer.assign((combL[k] + spread) * 2, 0.0f);
    }
    for (int k = 0; k < 2; ++k) {
        al[k].buffer.assign(allL[k], 0.0f);
        ar[k].buffer.assign(allL[k] + spread, 0.0f);
    }
    for (size_t i = 0; i < in.size(); ++i) {
        float x = (in.l[i] + in.r[i]) * 0.3f;
        float l = 0.0f, r = 0.0f;
        for (int k = 0; k < 4; ++k) {
            l += cl[k].process(x, 0.86f, 0.3f);
            r += cr[k].process(x, 0.86f, 0.3f);
        }
        for (int k = 0; k < 2; ++k) {
            l = al[k].process(l);
            r = ar[k].process(r);
        }
        out.l[i] += l * wet;
        out.r[i] += r * wet;
    }
}

// Look-ahead limiting, in two places: `need` holds, per sample, the gain the sample needs to
// stay under the ceiling (1 where it already does). The gain curve is that need held for `ahead`
// samples before it, released slowly, then averaged over `ahead` samples: every sample in an
// averaging window is at most the need of the peak, so the peak lands at the ceiling or below,
// and the gain moves in ramps of 2 ms, never in steps (a step would be a click; a clipper's
// flat top is what this replaces). Turns `need` into the gain curve in place.
void smoothGain(std::vector<float>& need) {
    const size_t n = need.size();
    const size_t ahead = static_cast<size_t>(0.002 * kRate);
    const float release = 1.0f - std::exp(-1.0f / (0.03f * static_cast<float>(kRate)));
    std::vector<float> hold(n, 1.0f);
    for (size_t i = 0; i < n; ++i) {
        if (need[i] >= 1.0f) continue;
        for (size_t k = i + 1 >= ahead ? i + 1 - ahead : 0; k <= i; ++k) hold[k] = std::min(hold[k], need[i]);
    }
    float env = 1.0f;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        env = hold[i] < env ? hold[i] : env + (hold[i] - env) * release;
        hold[i] = env;
        sum += static_cast<double>(env);
        if (i >= ahead) sum -= static_cast<double>(hold[i - ahead]);
        need[i] = static_cast<float>(sum / static_cast<double>(std::min(i + 1, ahead)));
    }
}

// The limiter keyed on the kick: where kick plus music would pass the ceiling, the music gives
// way, not the kick, so the kick's body keeps the amplitude the analyser's band is shaped for.
// Where the kick alone passes the ceiling (only the flash's body) the music gives way entirely.
// The music is scaled in place.
void limitUnderKick(const Stereo& kick, Stereo& music, float ceiling) {
    std::vector<float> need(music.size(), 1.0f);
    for (size_t i = 0; i < music.size(); ++i) {
        for (int c = 0; c < 2; ++c) {
            const float k = c ? kick.r[i] : kick.l[i];
            const float m = c ? music.r[i] : music.l[i];
            const float s = k + m;
            if (std::fabs(s) <= ceiling) continue;
            // |k + g m| = ceiling on the side the sum went over.
            const float g = std::clamp((std::copysign(ceiling, s) - k) / m, 0.0f, 1.0f);
            need[i] = std::min(need[i], g);
        }
    }
    smoothGain(need);
    for (size_t i = 0; i < music.size(); ++i) {
        music.l[i] *= need[i];
        music.r[i] *= need[i];
    }
}

// The plain limiter on the whole mix, both channels under one gain: after limitUnderKick it
// only acts where a flash's body would pass its own, higher ceiling.
void limit(Stereo& mix, float ceiling) {
    std::vector<float> need(mix.size(), 1.0f);
    for (size_t i = 0; i < mix.size(); ++i) {
        const float peak = std::max(std::fabs(mix.l[i]), std::fabs(mix.r[i]));
        if (peak > ceiling) need[i] = ceiling / peak;
    }
    smoothGain(need);
    for (size_t i = 0; i < mix.size(); ++i) {
        mix.l[i] *= need[i];
        mix.r[i] *= need[i];
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sequencer
// ---------------------------------------------------------------------------------------------

struct Song {
    size_t samples;
    Stereo kick, drums, bass, pad, arp, lead;
    std::vector<float> duck;       // sidechain gain of the bass, pad, arpeggio and lead; 1 = none
    std::vector<float> duckDrums;  // the shallower one of the other drums
    std::vector<float> fade;       // master fade per sample
    std::vector<float> level;      // the music's level per sample (everything but the kick)
    Noise noise;
    int lastLeadNote = 69;  // the lead glides from the previous note it played

    explicit Song(size_t n)
        : samples(n), kick(n), drums(n), bass(n), pad(n), arp(n), lead(n), duck(n, 1.0f), duckDrums(n, 1.0f),
          fade(n, 1.0f), level(n, 1.0f) {}

    // A kick, and the ducking it drives: everything else drops by `depth` at once, stays down
    // while the body holds and swells back after it. The other drums duck by less (by default
    // three quarters of `depth`), so a clap on the same beat stays a clap, but little enough
    // stacks on the body's peak for the limiter to leave the body alone.
    void addKick(int64_t at, const KickShape& shape, float depth, float drumDepth = -1.0f) {
        if (drumDepth < 0.0f) drumDepth = 0.75f * depth;
        renderKick(kick, at, shape, noise);
        const int length = static_cast<int>(0.5 * kRate);
        for (int i = 0; i < length; ++i) {
            int64_t s = at + i;
            if (s < 0 || static_cast<size_t>(s) >= samples) break;
            float t = static_cast<float>(i) / static_cast<float>(kRate);
            float attack = std::min(1.0f, t / 0.003f);
            float held = t < shape.hold ? 1.0f : std::exp(-(t - shape.hold) / (0.6f * shape.decay));
            float& d = duck[static_cast<size_t>(s)];
            d = std::min(d, 1.0f - depth * attack * held);
            float& dd = duckDrums[static_cast<size_t>(s)];
            dd = std::min(dd, 1.0f - drumDepth * attack * held);
        }
    }
};

// The flashes: where the band reaches 1.0. The start of every tube slot (the tubes regrow), the
// first beat of every loud section and the climax's phrases (the pig's ring flashes). 60.2 s is
// not on the beat grid: its flash comes an eighth after the greetings' beat at 60 s.
const double kFlashes[] = {10.5, 20.5, 25.0, 41.5, 45.0, 60.25, 65.0, 73.0, 81.0, 83.5, 90.0};

// Where, after its onset, the flash's band stands highest above 1.0 (check_music shows the shape
// millisecond by millisecond). The onset is moved so that a frame of the 60 Hz timeline falls
// there: on that timeline exactly one frame reads 1.0; the band is above 1.0 for less than a
// frame, so no frame rate sees two.
constexpr double kFlashCentre = 0.031;

double flashOnset(double seconds) {
    const double frame = std::ceil((seconds + kFlashCentre) * 60.0 - 1e-9);
    return frame / 60.0 - kFlashCentre;
}

// Whether the beat at `seconds` gives way to a flash: one on it or within the next 0.3 s.
bool flashNear(double seconds) {
    for (double f : kFlashes) {
        if (f >= seconds - 0.01 && f < seconds + 0.3) return true;
    }
    return false;
}

void arrangeFlashes(Song& song) {
    // Everything else gives way to the flash entirely: its square body alone sets the peak.
    for (double f : kFlashes) song.addKick(toSample(flashOnset(f)), kKickFlash, 0.98f, 0.98f);
}

bool loudKick(Kick k) { return k == Kick::Floor || k == Kick::Climax || k == Kick::Broken || k == Kick::Boom; }

// One bar of the bass figure over `chord`, `barBeats` beats from barStart.
void arrangeBass(Song& song, const Section& sec, const Chord& chord, double barStart, int barBeats) {
    const float level = sec.bassLevel;
    const int root = chord.bass;
    auto note = [&](int step, double sixteenths, int n, float velocity) {
        if (step >= barBeats * 4) return;
        renderBass(song.bass, toSample(barStart + step * kStep), sixteenths * kStep, n, velocity * level);
    };
    switch (sec.bass) {
    case Bass::Long:
        note(0, barBeats * 4 - 0.4, root, 0.42f);
        break;
    case Bass::Rolling:
        // Three sixteenths after every beat, the middle one an octave up.
        for (int s = 0; s < barBeats * 4; ++s) {
            if (s % 4 != 0) note(s, 0.8, root + (s % 4 == 2 ? 12 : 0), 0.55f);
        }
        break;
    case Bass::Offbeat:
        for (int b = 0; b < barBeats; ++b) note(b * 4 + 2, 1.6, root + (b % 2 ? 12 : 0), 0.6f);
        break;
    case Bass::Syncopated: {
        // Root, octave, root, fifth, octave: a line that leans on the off-beats.
        const int steps[5] = {0, 3, 6, 10, 12};
        const double lengths[5] = {2.6, 2.6, 3.5, 1.6, 3.5};
        const int notes[5] = {root, root + 12, root, root + 7, root + 12};
        for (int k = 0; k < 5; ++k) note(steps[k], lengths[k], notes[k], 0.55f);
        break;
    }
    case Bass::Octaves:
        for (int s = 0; s < barBeats * 4; s += 2) note(s, 1.6, root + ((s / 2) % 2 ? 12 : 0), s % 4 == 0 ? 0.45f : 0.6f);
        break;
    case Bass::None:
        break;
    }
}

// One bar of the lead line (and its octave, and the counter-line) over `chord`.
void arrangeLead(Song& song, const Section& sec, const Chord& chord, int bar, double barStart, int barBeats) {
    if (sec.counter) {
        // Bell on the off-beat eighths, walking the chord two octaves up.
        for (int k = 0; k < 4 && k < barBeats; ++k) {
            int n = chord.notes[(k + 1) % 4] + 24;
            renderBell(song.arp, toSample(barStart + (k * 4 + 2) * kStep), 0.3, n, 0.05f, k % 2 ? 0.4f : -0.4f);
        }
    }
    if (sec.lead <= 0.0f || sec.motif == Motif::None) return;
    const MelodyBar* line = nullptr;
    switch (sec.motif) {
    case Motif::Theme: line = &kTheme[bar % 8]; break;
    case Motif::Second: line = &kSecond[bar % 4]; break;
    case Motif::Pads: line = &kPadLines[sec.progression][bar % 4]; break;
    case Motif::None: break;
    }
    if (!line) return;
    for (int k = 0; k < line->count; ++k) {
        const MelodyNote& m = line->notes[k];
        if (m.step >= barBeats * 4) continue;
        const int length = std::min(m.length, barBeats * 4 - m.step);
        const int note = m.note + sec.octave;
        const int64_t start = toSample(barStart + m.step * kStep);
        const double seconds = length * kStep * 0.92;
        if (sec.voice == Voice::Bell) {
            renderBell(song.lead, start, seconds, note, 0.16f * sec.lead, 0.0f);
        } else {
            const float velocity = (sec.octave ? 0.13f : 0.17f) * sec.lead;
            renderLead(song.lead, start, seconds, note, song.lastLeadNote, velocity, sec.voice);
            if (sec.octave) renderLead(song.lead, start, seconds, m.note, song.lastLeadNote - sec.octave, 0.09f * sec.lead, Voice::Pulse);
        }
        song.lastLeadNote = note;
    }
}

// The drums of one beat that is not a fill: kick pattern, backbeat, hats, toms.
void arrangeBeat(Song& song, const Section& sec, int beat, int bar, const double* beatStart) {
    Noise& noise = song.noise;
    const int inBar = beat % 4;
    auto at = [&](int sixteenth) { return toSample(*beatStart + sixteenth * kStep); };
    const bool tomBeat = sec.toms && bar % 2 == 1 && inBar == 3;
    // The first beat of a bar that opens a phrase (every second bar) is an accent; in the climax
    // every bar's first beat is one, and the phrase's a bigger one.
    const bool downbeat = inBar == 0;
    const bool phrase = downbeat && bar % 2 == 0;
    switch (flashNear(*beatStart) ? Kick::None : sec.kick) {
    case Kick::Sparse:
        // A heartbeat from the first half second on, every other beat, so that the opening's
        // particle bursts never run out.
        if (beat == 1 || (beat >= 2 && beat % 2 == 0)) song.addKick(at(0), kKickOpening, 0.35f);
        break;
    case Kick::Soft:
        if (downbeat) song.addKick(at(0), kKickSoft, 0.4f);
        break;
    case Kick::Floor:
        song.addKick(at(0), phrase ? kKickAccent : kKickBeat, 0.8f);
        break;
    case Kick::Climax:
        song.addKick(at(0), phrase ? kKickBig : downbeat ? kKickAccent : kKickBeat, 0.8f);
        if (inBar == 3 && bar % 2 == 0) song.addKick(at(2), kKickGhost, 0.3f);
        break;
    case Kick::Broken:
        if (downbeat) song.addKick(at(0), phrase ? kKickAccent : kKickBeat, 0.8f);
        if (inBar == 1 || inBar == 2) song.addKick(at(2), kKickBeat, 0.8f);
        break;
    case Kick::Boom:
        if (downbeat) song.addKick(at(0), kKickAccent, 0.8f);
        if (inBar == 2) song.addKick(at(0), kKickBeat, 0.8f);
        if (inBar == 3 && !tomBeat) song.addKick(at(2), kKickGhost, 0.3f);
        break;
    case Kick::HalfTime:
        if (inBar == 0 || inBar == 2) song.addKick(at(inBar == 0 ? 0 : 2), kKickBeat, 0.6f);
        break;
    case Kick::None:
        break;
    }

    const bool backbeat = sec.kick == Kick::HalfTime ? inBar == 2 : (inBar == 1 || inBar == 3);
    if (backbeat) {
        switch (sec.backbeat) {
        case Backbeat::Clap: renderClap(song.drums, at(0), 0.4f, noise); break;
        case Backbeat::Snare: renderSnare(song.drums, at(0), 0.45f, noise); break;
        case Backbeat::Both:
            renderClap(song.drums, at(0), 0.3f, noise);
            renderSnare(song.drums, at(0), 0.35f, noise);
            break;
        case Backbeat::None: break;
        }
    }

    switch (sec.hats) {
    case Hats::Light:
        if (beat >= 12 || sec.start > 0.0) renderHat(song.drums, at(2), 0.10f, 0.035f, 0.3f, noise);
        break;
    case Hats::Offbeat:
        renderHat(song.drums, at(2), 0.2f, 0.09f, 0.25f, noise);
        renderHat(song.drums, at(0), 0.06f, 0.02f, -0.3f, noise);
        break;
    case Hats::Busy:
        renderHat(song.drums, at(2), 0.22f, 0.12f, 0.25f, noise);
        for (int s : {0, 1, 3}) renderHat(song.drums, at(s), s == 0 ? 0.07f : 0.055f, 0.022f, -0.3f, noise);
        break;
    case Hats::Ride:
        for (int s : {0, 2}) renderHat(song.drums, at(s), s == 2 ? 0.1f : 0.07f, 0.22f, 0.35f, noise, 5200.0f);
        break;
    case Hats::Shaker:
        for (int s = 0; s < 4; ++s) renderHat(song.drums, at(s), s == 2 ? 0.16f : 0.08f, 0.03f, -0.2f, noise, 6500.0f, true);
        break;
    case Hats::None:
        break;
    }

    if (tomBeat) {
        const float toms[4] = {150.0f, 128.0f, 110.0f, 94.0f};
        for (int s = 0; s < 4; ++s) renderTom(song.drums, at(s), toms[s], 0.2f, -0.3f + 0.2f * static_cast<float>(s));
    }
}

void arrangeSection(Song& song, const Section& sec, const Section* next) {
    const int beats = static_cast<int>(std::lround((sec.end - sec.start) / kBeat));
    const int fullBars = beats / 4;
    const Chord* prog = kProgressions[sec.progression];
    Noise& noise = song.noise;

    // Chords: one a bar, the partial bar at the end keeps the previous chord; the pad and the
    // long bass notes hold through it.
    const int bars = std::max(1, fullBars);
    for (int bar = 0; bar < bars; ++bar) {
        const Chord& chord = prog[bar % 4];
        const int barBeats = bar + 1 < bars ? 4 : beats - 4 * (bars - 1);
        double barStart = sec.start + bar * 4 * kBeat;
        double barSeconds = barBeats * kBeat;
        double x0 = (barStart - sec.start) / (sec.end - sec.start);
        double x1 = (barStart + barSeconds - sec.start) / (sec.end - sec.start);
        float c0 = sec.padFrom + (sec.padTo - sec.padFrom) * static_cast<float>(x0);
        float c1 = sec.padFrom + (sec.padTo - sec.padFrom) * static_cast<float>(x1);
        if (sec.pad > 0.0f) {
            for (int n : chord.notes) {
                renderPadNote(song.pad, toSample(barStart), barSeconds, n, 0.13f * sec.pad, c0, c1);
            }
        }
        // Arpeggio: sixteenths up and down the chord, an octave up on the way.
        if (sec.arp > 0.0f) {
            static const int order[8] = {0, 1, 2, 3, 4, 3, 2, 1};
            for (int s = 0; s < barBeats * 4; ++s) {
                int idx = order[s % 8];
                int note = idx == 4 ? chord.notes[0] + 12 : chord.notes[idx] + 12;
                float accent = (s % 4 == 0) ? 1.0f : 0.75f;
                float pan = (s % 2 == 0) ? -0.6f : 0.6f;
                renderPluck(song.arp, toSample(barStart + s * kStep), note, 0.2f * sec.arp * accent, pan);
            }
        }
        arrangeBass(song, sec, chord, barStart, barBeats);
        arrangeLead(song, sec, chord, bar, barStart, barBeats);
    }

    // Drums, beat by beat. The last partial bar (if any) becomes a fill: a snare or clap roll,
    // over a kick on its first beat where the section's kicks are loud.
    const int fillFrom = (beats % 4 != 0) ? fullBars * 4 : beats;
    for (int beat = 0; beat < beats; ++beat) {
        const double beatStart = sec.start + beat * kBeat;
        if (beat < fillFrom || sec.kick == Kick::None) {
            arrangeBeat(song, sec, beat, beat / 4, &beatStart);
            continue;
        }
        if (beat == fillFrom && loudKick(sec.kick) && !flashNear(beatStart)) song.addKick(toSample(beatStart), kKickBeat, 0.8f);
        for (int s = 0; s < 4; ++s) {
            const int64_t t = toSample(beatStart + s * kStep);
            float v = std::min(0.32f, 0.12f + 0.05f * static_cast<float>(s + (beat - fillFrom) * 4));
            if (sec.backbeat == Backbeat::Snare) renderSnare(song.drums, t, v, noise);
            else renderClap(song.drums, t, v, noise);
        }
    }

    if (sec.crashEvery > 0) {
        for (int bar = 0; bar < fullBars; bar += sec.crashEvery) {
            renderCrash(song.drums, toSample(sec.start + bar * 4 * kBeat), 0.2f, noise);
        }
    }
    if (sec.riser && next) {
        double len = std::min(4.0, sec.end - sec.start);
        renderRiser(song.drums, toSample(sec.end - len), toSample(sec.end), 0.22f, noise);
    }
}

// The music's level section by section, changing over 20 ms at each cut.
void arrangeLevels(Song& song) {
    const int64_t ramp = toSample(0.02);
    float previous = kSections[0].level;
    for (const Section& sec : kSections) {
        const int64_t s0 = toSample(sec.start), s1 = std::min(toSample(sec.end), static_cast<int64_t>(song.samples));
        for (int64_t i = s0; i < s1; ++i) {
            const float x = std::min(1.0f, static_cast<float>(i - s0) / static_cast<float>(ramp));
            song.level[static_cast<size_t>(i)] = previous + (sec.level - previous) * x;
        }
        previous = sec.level;
    }
    for (size_t i = static_cast<size_t>(toSample(kSections[std::size(kSections) - 1].end)); i < song.samples; ++i) {
        song.level[i] = previous;
    }
}

// The ending: from kLastChord the last chord (A minor with an added ninth over a low A) rings
// with a bell on top, under a fade that reaches silence at kSilentFrom. The fade comes after the
// delay and the reverb in the mixdown, so their tails end there too, and the track's last
// stretch is digital silence.
void arrangeEnding(Song& song) {
    const int64_t at = toSample(kLastChord);
    for (int n : {57, 60, 64, 71}) renderPadNote(song.pad, at, 3.2, n, 0.12f, 1400.0f, 500.0f);
    renderPadNote(song.pad, at, 3.2, 45, 0.07f, 700.0f, 300.0f);
    renderBass(song.bass, at, 2.4, 33, 0.3f);
    renderBell(song.lead, at, 1.5, 81, 0.08f, -0.2f);
    renderBell(song.lead, toSample(kLastChord + 0.75), 1.5, 88, 0.05f, 0.25f);

    for (size_t i = 0; i < song.samples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        float g = 1.0f;
        if (t < kFadeIn) g = static_cast<float>((t / kFadeIn) * (t / kFadeIn));
        if (t >= kSilentFrom) {
            g = 0.0f;
        } else if (t > kFadeFrom) {
            const double x = (t - kFadeFrom) / (kSilentFrom - kFadeFrom);
            g = static_cast<float>(0.5 + 0.5 * std::cos(3.141592653589793 * x));
        }
        song.fade[i] = g;
    }
}

// The balance of the buses, and the level of everything but the kick. The music carries the
// loudness (the kick's body is mostly below what small speakers play); each of its voices stays
// low enough in any one spectrum entry under 2.7 kHz that the band rests near 0.1 between hits.
struct BusGains {
    float drums, bass, pad, arp, lead;
};
constexpr BusGains kBusGains = {1.3f, 0.8f, 1.6f, 1.4f, 1.5f};
constexpr float kMusicLevel = 0.56f;
// The ceilings before encoding: kick and music together stay under kCeiling, the music giving
// way to the kick; only the flash's square body goes above it, to kFlashCeiling. The MP3 round
// trip and a later AAC encode add a little to the peaks; -1 dBTP must hold after both.
constexpr float kCeiling = 0.81f;
constexpr float kFlashCeiling = 0.89f;

std::vector<short> mixdown(Song& song) {
    const size_t n = song.samples;
    Stereo sends(n), wet(n), delaySend(n);
    for (size_t i = 0; i < n; ++i) {
        float d = song.duck[i];
        song.bass.l[i] *= d * kBusGains.bass;
        song.bass.r[i] *= d * kBusGains.bass;
        song.pad.l[i] *= d * kBusGains.pad;
        song.pad.r[i] *= d * kBusGains.pad;
        song.arp.l[i] *= d * kBusGains.arp;
        song.arp.r[i] *= d * kBusGains.arp;
        float ld = (0.4f + 0.6f * d) * kBusGains.lead;
        song.lead.l[i] *= ld;
        song.lead.r[i] *= ld;
        song.drums.l[i] *= song.duckDrums[i] * kBusGains.drums;
        song.drums.r[i] *= song.duckDrums[i] * kBusGains.drums;
        delaySend.l[i] = song.lead.l[i] * 0.6f + song.arp.l[i] * 0.8f;
        delaySend.r[i] = song.lead.r[i] * 0.6f + song.arp.r[i] * 0.8f;
        sends.l[i] = song.pad.l[i] * 0.5f + song.lead.l[i] * 0.7f + song.arp.l[i] * 0.5f + song.drums.l[i] * 0.25f;
        sends.r[i] = song.pad.r[i] * 0.5f + song.lead.r[i] * 0.7f + song.arp.r[i] * 0.5f + song.drums.r[i] * 0.25f;
    }
    pingPong(delaySend, wet, 3 * kStep, 0.38f, 0.5f);
    reverb(sends, wet, 0.3f);

    // The effect returns duck with the rest, so their tails do not fill the kick's body.
    Stereo music(n);
    for (size_t i = 0; i < n; ++i) {
        const float d = song.duck[i];
        const float g = kMusicLevel * song.level[i] * song.fade[i];
        music.l[i] = (song.drums.l[i] + song.bass.l[i] + song.pad.l[i] + song.arp.l[i] + song.lead.l[i] + wet.l[i] * d) * g;
        music.r[i] = (song.drums.r[i] + song.bass.r[i] + song.pad.r[i] + song.arp.r[i] + song.lead.r[i] + wet.r[i] * d) * g;
        const float kickFade = i < static_cast<size_t>(toSample(kFadeIn)) ? 1.0f : song.fade[i];
        song.kick.l[i] *= kickFade;
        song.kick.r[i] *= kickFade;
    }
    limitUnderKick(song.kick, music, kCeiling);
    Stereo mix(n);
    for (size_t i = 0; i < n; ++i) {
        mix.l[i] = song.kick.l[i] + music.l[i];
        mix.r[i] = song.kick.r[i] + music.r[i];
    }
    limit(mix, kFlashCeiling);

    std::vector<short> pcm(n * 2);
    for (size_t i = 0; i < n; ++i) {
        pcm[i * 2] = static_cast<short>(std::lround(std::clamp(mix.l[i], -1.0f, 1.0f) * 32767.0f));
        pcm[i * 2 + 1] = static_cast<short>(std::lround(std::clamp(mix.r[i], -1.0f, 1.0f) * 32767.0f));
    }
    return pcm;
}

// Encodes interleaved 16-bit stereo at 44.1 kHz: 192 kbit/s CBR, joint stereo, quality 5, no
// ID3 tag, with the LAME info frame (it carries the encoder delay and padding, so decoders that
// honour it start exactly at the first sample).
bool encodeMp3(const std::vector<short>& pcm, const char* path) {
    lame_global_flags* gf = lame_init();
    if (!gf) return false;
    lame_set_in_samplerate(gf, kRate);
    lame_set_out_samplerate(gf, kRate);
    lame_set_num_channels(gf, 2);
    lame_set_mode(gf, JOINT_STEREO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, 192);
    lame_set_quality(gf, 5);
    lame_set_bWriteVbrTag(gf, 1);
    lame_set_write_id3tag_automatic(gf, 0);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return false;
    }
    const int frames = static_cast<int>(pcm.size() / 2);
    std::vector<unsigned char> mp3(static_cast<size_t>(1.25 * frames + 7200 + 16384));
    int written = lame_encode_buffer_interleaved(gf, const_cast<short*>(pcm.data()), frames, mp3.data(),
                                                 static_cast<int>(mp3.size()));
    if (written < 0) {
        lame_close(gf);
        return false;
    }
    int tail = lame_encode_flush(gf, mp3.data() + written, static_cast<int>(mp3.size()) - written);
    if (tail < 0) {
        lame_close(gf);
        return false;
    }
    mp3.resize(static_cast<size_t>(written + tail));
    // The first frame of the stream is a placeholder for the info frame; fill it in now that
    // the totals are known.
    unsigned char tag[4096];
    size_t tagSize = lame_get_lametag_frame(gf, tag, sizeof(tag));
    lame_close(gf);
    if (tagSize > 0 && tagSize <= mp3.size()) std::copy(tag, tag + tagSize, mp3.begin());

    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(mp3.data(), 1, mp3.size(), f) == mp3.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] main
// ---------------------------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_music <output.mp3>\n");
        return 2;
    }
    Song song(static_cast<size_t>(kLength * kRate));
    const size_t count = sizeof(kSections) / sizeof(kSections[0]);
    for (size_t i = 0; i < count; ++i) {
        arrangeSection(song, kSections[i], i + 1 < count ? &kSections[i + 1] : nullptr);
    }
    arrangeFlashes(song);
    arrangeLevels(song);
    arrangeEnding(song);
    std::vector<short> pcm = mixdown(song);
    if (!encodeMp3(pcm, argv[1])) {
        logMessage("make_music", "could not encode or write (%s)", argv[1]);
        return 1;
    }
    return 0;
}
