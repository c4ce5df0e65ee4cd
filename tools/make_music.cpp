// make_music: synthesizes the demo's soundtrack and writes it as an MP3 file.
//
// A small sequencer places notes on a 120 BPM grid (one beat = 0.5 s = 22050 samples, so every
// timeline cut of the demo falls on a beat), and a handful of synthesizers render them: a kick,
// a clap, hats, a crash, a noise riser, a bass, a detuned-saw pad, a plucked arpeggio and a lead.
// The buses are ducked by the kick (sidechain pumping), sent through a ping-pong delay and a
// small reverb, summed, soft-clipped and encoded with libmp3lame at fixed settings.
//
// Every section has its own arrangement; the bar grid restarts at each section start and a
// section whose length is not a whole number of bars ends on a short drum fill.
//
// Levels matter to the visuals: the analyser reads the peak of the first 64 spectrum entries
// (0 to 2.7 kHz), a full-scale sine reading 1.0 in its bin. The loud sections' kick is driven
// into saturation so that its body reads above 1.0 (clamped to exactly 1.0) for a few frames;
// the quiet passages carry no kick and keep the band well below 0.5. check_music measures this.
//
// Deterministic: no clock, no seeds from the environment; the noise source is a fixed xorshift
// generator and LAME runs with fixed settings, so every run writes the same bytes.
//
// Sections: Arrangement (the section table, chords, melodies); Signal helpers (noise,
// band-limited saw, state-variable filter); Instruments; Effects (delay, reverb); Sequencer
// (notes per section, mixdown, MP3 encoding); main.
//
// Usage: make_music <output.mp3>

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kBeat = 0.5;           // seconds per beat at 120 BPM
constexpr double kStep = kBeat / 4.0;   // one sixteenth
constexpr double kLength = 125.0;       // seconds of music
constexpr float kPi = 3.14159265358979f;
constexpr double kTwoPi = 6.283185307179586;

// ---------------------------------------------------------------------------------------------
// Arrangement
// ---------------------------------------------------------------------------------------------

enum class Kick { None, Sparse, Full, Bars, HalfTime };
enum class Hats { None, Light, Full, Busy };
// Theme and Second are the two melodies; ThemeHigh is the theme doubled an octave up for the
// loudest section; Pads is a line of long notes for the breaks.
enum class Motif { None, Theme, ThemeHigh, Pads, Second };

struct Section {
    double start;
    double end;
    Kick kick;
    bool clap;
    Hats hats;
    float bass;     // bass level; 0 = no bass
    bool rolling;   // rolling sixteenth bass rather than long notes
    float pad;      // pad level
    float padOpen;  // pad filter cutoff in Hz at the section's end (it opens from the start value)
    float padFrom;  // pad filter cutoff at the section's start
    float arp;      // arpeggio level
    float lead;     // lead level
    Motif motif;
    int progression;
    bool crash;     // crash cymbal on the first beat
    bool riser;     // noise riser over the last beats, into the next section
    float fadeIn;   // seconds of fade-in of the whole mix at the section's start (0 = none)
    float fadeOut;  // seconds of fade-out at the section's end (0 = none)
};

// The cuts of the demo's timeline: 10.5, 20.5, 25, 41.5, 45, 60, 65, 83.5, 90, 100, 110, 120 s.
const Section kSections[] = {
    // start  end   kick          clap   hats         bass  roll   pad   open    from   arp   lead  motif            prog crash  riser  fIn  fOut
    {0.0,   10.5,  Kick::Sparse,  false, Hats::Light, 0.0f, false, 1.0f, 1800.f, 350.f, 0.5f, 0.0f, Motif::None,      0, false, true,  3.0f, 0.0f},
    {10.5,  20.5,  Kick::Full,    true,  Hats::Full,  1.0f, true,  0.8f, 2600.f, 1600.f, 0.6f, 0.0f, Motif::None,     0, true,  false, 0.0f, 0.0f},
    {20.5,  25.0,  Kick::Bars,    false, Hats::Light, 0.5f, false, 1.0f, 3000.f, 2400.f, 0.9f, 0.8f, Motif::Pads,     0, false, true,  0.0f, 0.0f},
    {25.0,  41.5,  Kick::Full,    true,  Hats::Full,  1.0f, true,  0.8f, 3200.f, 2200.f, 0.5f, 1.0f, Motif::Theme,    0, true,  false, 0.0f, 0.0f},
    {41.5,  45.0,  Kick::None,    false, Hats::Light, 0.0f, false, 1.0f, 3400.f, 900.f,  0.9f, 0.0f, Motif::None,     1, false, true,  0.0f, 0.0f},
    {45.0,  60.0,  Kick::Full,    true,  Hats::Busy,  1.0f, true,  0.8f, 3400.f, 2400.f, 0.5f, 1.0f, Motif::Second,   1, true,  false, 0.0f, 0.0f},
    {60.0,  65.0,  Kick::Bars,    false, Hats::Light, 0.5f, false, 1.0f, 2600.f, 1800.f, 1.0f, 0.7f, Motif::Pads,     1, false, true,  0.0f, 0.0f},
    {65.0,  83.5,  Kick::Full,    true,  Hats::Busy,  1.0f, true,  0.8f, 4000.f, 2600.f, 0.6f, 1.0f, Motif::ThemeHigh,0, true,  false, 0.0f, 0.0f},
    {83.5,  90.0,  Kick::None,    false, Hats::None,  0.0f, false, 1.0f, 2400.f, 700.f,  1.0f, 0.6f, Motif::Pads,     0, false, true,  0.0f, 0.0f},
    {90.0,  100.0, Kick::Full,    true,  Hats::Busy,  1.0f, true,  0.8f, 3600.f, 2600.f, 0.6f, 1.0f, Motif::Second,   1, true,  false, 0.0f, 0.0f},
    {100.0, 110.0, Kick::HalfTime,true,  Hats::Light, 0.7f, false, 0.9f, 2400.f, 2000.f, 0.7f, 0.6f, Motif::Theme,    0, true,  false, 0.0f, 0.0f},
    {110.0, 120.0, Kick::None,    false, Hats::Light, 0.4f, false, 1.0f, 900.f,  2200.f, 0.8f, 0.0f, Motif::None,     0, false, false, 0.0f, 0.0f},
    {120.0, 125.0, Kick::None,    false, Hats::None,  0.0f, false, 1.0f, 500.f,  900.f,  0.0f, 0.0f, Motif::None,     0, false, false, 0.0f, 4.5f},
};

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
// Signal helpers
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
// Instruments: each renders one note into a bus, starting at sample `at`
// ---------------------------------------------------------------------------------------------

// The kick: a sine swept from 160 Hz down to 48 Hz with a short click. `drive` pushes the body
// into tanh saturation: the loud kick is nearly square for its first 150 ms, so its fundamental
// reads above full scale in the analyser's band; the soft kick stays a clean, short sine.
void renderKick(Stereo& bus, int64_t at, float velocity, float drive, float decay, Noise& noise) {
    const int length = static_cast<int>(0.5 * kRate);
    double phase = 0.0;
    const float norm = 1.0f / std::tanh(drive);
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        float freq = 48.0f + 112.0f * std::exp(-t / 0.028f);
        phase += kTwoPi * static_cast<double>(freq) / kRate;
        float env = std::exp(-t / decay);
        float attack = std::min(1.0f, t / 0.0015f);
        float body = std::tanh(drive * env * static_cast<float>(std::sin(phase))) * norm;
        float click = t < 0.004f ? noise.next() * 0.3f * (1.0f - t / 0.004f) : 0.0f;
        float tail = t > 0.42f ? (0.5f - t) / 0.08f : 1.0f;
        float v = (body * attack * tail + click) * velocity;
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

// Hats: high-passed noise, closed (short) or open (longer), panned a little to one side.
void renderHat(Stereo& bus, int64_t at, float velocity, float decay, float pan, Noise& noise) {
    const int length = static_cast<int>(std::min(0.6f, decay * 6.0f) * kRate);
    Svf filter;
    filter.set(7500.0f, 0.2f);
    for (int i = 0; i < length; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kRate);
        float high = 0.0f;
        filter.process(noise.next(), nullptr, &high);
        float v = high * std::exp(-t / decay) * velocity;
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
        if ((i & 15) == 0) filter.set(220.0f + 900.0f * std::exp(-t / 0.06f), 0.3f);
        float env = std::min(1.0f, t / 0.004f);
        if (t > gate) env *= std::max(0.0f, 1.0f - (t - gate) / 0.03f);
        subPhase += kTwoPi * static_cast<double>(hz) / kRate;
        float sub = static_cast<float>(std::sin(subPhase));
        float v = (filter.process(saw.next(dt)) * 0.55f + sub * 0.6f) * env * velocity;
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
    const float panL[3] = {1.0f, 0.7f, 0.4f};
    const float panR[3] = {0.4f, 0.7f, 1.0f};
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

// Lead: two saws a few cents apart plus a square an octave down, vibrato that fades in, a
// gentle filter, and a glide from the previous note.
void renderLead(Stereo& bus, int64_t at, double seconds, int note, int fromNote, float velocity) {
    const double release = 0.12;
    const int length = static_cast<int>((seconds + release) * kRate);
    Saw a, b, c;
    b.phase = 0.37f;
    Svf filter;
    filter.set(4200.0f, 0.3f);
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
        float raw = a.next(dt) * 0.5f + b.next(dt * 1.004f) * 0.5f + sq * 0.18f;
        float env = std::min(1.0f, t / 0.01f) * (0.85f + 0.15f * std::exp(-t / 0.15f));
        if (t > gate) env *= std::max(0.0f, 1.0f - (t - gate) / static_cast<float>(release));
        float v = filter.process(raw) * env * velocity;
        bus.add(at + i, v, v);
    }
}

// ---------------------------------------------------------------------------------------------
// Effects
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

// ---------------------------------------------------------------------------------------------
// Sequencer
// ---------------------------------------------------------------------------------------------

struct Song {
    size_t samples;
    Stereo kick, drums, bass, pad, arp, lead;
    std::vector<float> duck;  // sidechain gain per sample, 1 = no ducking
    std::vector<float> fade;  // master fade per sample
    Noise noise;
    int lastLeadNote = 69;  // the lead glides from the previous note it played

    explicit Song(size_t n)
        : samples(n), kick(n), drums(n), bass(n), pad(n), arp(n), lead(n), duck(n, 1.0f), fade(n, 1.0f) {}

    // The kick pulls the pad, bass, arpeggio and lead down and lets them swell back.
    void addDuck(int64_t at, float depth) {
        const int length = static_cast<int>(0.45 * kRate);
        for (int i = 0; i < length; ++i) {
            int64_t s = at + i;
            if (s < 0 || static_cast<size_t>(s) >= samples) break;
            float t = static_cast<float>(i) / static_cast<float>(kRate);
            float attack = std::min(1.0f, t / 0.004f);
            float g = 1.0f - depth * attack * std::exp(-t / 0.11f);
            float& d = duck[static_cast<size_t>(s)];
            d = std::min(d, g);
        }
    }
};

void arrangeSection(Song& song, const Section& sec, const Section* next) {
    const int beats = static_cast<int>(std::lround((sec.end - sec.start) / kBeat));
    const int fullBars = beats / 4;
    const Chord* prog = kProgressions[sec.progression];
    Noise& noise = song.noise;

    auto at = [&](int beat, int sixteenth) {
        return toSample(sec.start + beat * kBeat + sixteenth * kStep);
    };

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
        float c0 = sec.padFrom + (sec.padOpen - sec.padFrom) * static_cast<float>(x0);
        float c1 = sec.padFrom + (sec.padOpen - sec.padFrom) * static_cast<float>(x1);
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
                float pan = (s % 2 == 0) ? -0.35f : 0.35f;
                renderPluck(song.arp, toSample(barStart + s * kStep), note, 0.2f * sec.arp * accent, pan);
            }
        }
        // Bass.
        if (sec.bass > 0.0f) {
            if (sec.rolling) {
                for (int b = 0; b < barBeats; ++b) {
                    for (int s = 1; s < 4; ++s) {
                        int note = chord.bass + ((s == 2) ? 12 : 0);
                        double t = barStart + b * kBeat + s * kStep;
                        renderBass(song.bass, toSample(t), kStep * 0.8, note, 0.55f * sec.bass);
                    }
                }
            } else {
                renderBass(song.bass, toSample(barStart), barSeconds - 0.05, chord.bass, 0.42f * sec.bass);
            }
        }
        // Lead.
        if (sec.lead > 0.0f && sec.motif != Motif::None) {
            const MelodyBar* line = nullptr;
            bool doubled = false;
            switch (sec.motif) {
            case Motif::Theme: line = &kTheme[bar % 8]; break;
            case Motif::ThemeHigh: line = &kTheme[bar % 8]; doubled = true; break;
            case Motif::Second: line = &kSecond[bar % 4]; break;
            case Motif::Pads: line = &kPadLines[sec.progression][bar % 4]; break;
            case Motif::None: break;
            }
            if (line) {
                for (int k = 0; k < line->count; ++k) {
                    const MelodyNote& m = line->notes[k];
                    if (m.step >= barBeats * 4) continue;
                    int length = std::min(m.length, barBeats * 4 - m.step);
                    const int note = m.note;
                    const int64_t start = toSample(barStart + m.step * kStep);
                    const double seconds = length * kStep * 0.92;
                    renderLead(song.lead, start, seconds, note, song.lastLeadNote, 0.19f * sec.lead);
                    if (doubled) renderLead(song.lead, start, seconds, note + 12, song.lastLeadNote + 12, 0.08f * sec.lead);
                    song.lastLeadNote = note;
                }
            }
        }
    }

    // Drums, beat by beat. The last partial bar (if any) becomes a clap fill.
    const int fillFrom = (beats % 4 != 0) ? fullBars * 4 : beats;
    for (int beat = 0; beat < beats; ++beat) {
        int inBar = beat % 4;
        bool fill = beat >= fillFrom && sec.kick != Kick::None;
        switch (sec.kick) {
        case Kick::Full:
            if (!fill || beat == fillFrom) {
                renderKick(song.kick, at(beat, 0), 0.95f, 6.0f, 0.12f, noise);
                song.addDuck(at(beat, 0), 0.75f);
            }
            break;
        case Kick::Sparse:
            // The opening: a soft, short kick on every other beat from the third bar on; it
            // crosses 0.5 in the analyser only for a frame or two.
            if (beat >= 8 && beat % 2 == 0) {
                renderKick(song.kick, at(beat, 0), 0.95f, 1.0f, 0.032f, noise);
                song.addDuck(at(beat, 0), 0.35f);
            }
            break;
        case Kick::Bars:
            if (inBar == 0) {
                renderKick(song.kick, at(beat, 0), 0.95f, 6.0f, 0.12f, noise);
                song.addDuck(at(beat, 0), 0.6f);
            }
            break;
        case Kick::HalfTime:
            if (inBar == 0 || inBar == 2) {
                renderKick(song.kick, at(beat, 0), 0.95f, 6.0f, 0.12f, noise);
                song.addDuck(at(beat, 0), 0.6f);
            }
            break;
        case Kick::None:
            break;
        }
        if (fill) {
            for (int s = 0; s < 4; ++s) {
                float v = 0.12f + 0.05f * static_cast<float>(s + (beat - fillFrom) * 4);
                renderClap(song.drums, at(beat, s), std::min(0.32f, v), noise);
            }
            continue;
        }
        if (sec.clap && (inBar == 1 || inBar == 3)) {
            if (sec.kick != Kick::HalfTime || inBar == 3) renderClap(song.drums, at(beat, 0), 0.4f, noise);
        }
        switch (sec.hats) {
        case Hats::Light:
            if (beat >= 12 || sec.start > 0.0) renderHat(song.drums, at(beat, 2), 0.10f, 0.035f, 0.3f, noise);
            break;
        case Hats::Full:
            renderHat(song.drums, at(beat, 2), 0.22f, 0.12f, 0.25f, noise);
            renderHat(song.drums, at(beat, 0), 0.07f, 0.025f, -0.3f, noise);
            break;
        case Hats::Busy:
            renderHat(song.drums, at(beat, 2), 0.22f, 0.12f, 0.25f, noise);
            for (int s : {0, 1, 3}) renderHat(song.drums, at(beat, s), s == 0 ? 0.07f : 0.055f, 0.022f, -0.3f, noise);
            break;
        case Hats::None:
            break;
        }
    }

    if (sec.crash) renderCrash(song.drums, at(0, 0), 0.22f, noise);
    if (sec.riser && next) {
        double len = std::min(4.0, sec.end - sec.start);
        renderRiser(song.drums, toSample(sec.end - len), toSample(sec.end), 0.22f, noise);
    }

    if (sec.fadeIn > 0.0f) {
        int64_t s0 = toSample(sec.start), s1 = toSample(sec.start + sec.fadeIn);
        for (int64_t i = s0; i < s1; ++i) {
            float x = static_cast<float>(i - s0) / static_cast<float>(s1 - s0);
            song.fade[static_cast<size_t>(i)] = x * x;
        }
    }
    if (sec.fadeOut > 0.0f) {
        int64_t s0 = toSample(sec.end - sec.fadeOut), s1 = toSample(sec.end);
        for (int64_t i = s0; i < static_cast<int64_t>(song.samples); ++i) {
            float x = i < s1 ? 1.0f - static_cast<float>(i - s0) / static_cast<float>(s1 - s0) : 0.0f;
            song.fade[static_cast<size_t>(i)] = x * x;
        }
    }
}

// The final chord: the last pad chord rings into the tail of the track.
void arrangeEnding(Song& song) {
    const Chord& chord = kProgressions[0][0];
    for (int n : chord.notes) renderPadNote(song.pad, toSample(120.0), 3.5, n, 0.1f, 900.0f, 400.0f);
    renderPadNote(song.pad, toSample(120.0), 3.5, chord.notes[0] - 12, 0.05f, 600.0f, 300.0f);
    renderLead(song.lead, toSample(120.0), 2.5, 81, 76, 0.05f);
}

// Soft clip above 0.85: transparent below, rounded towards 1.0 above.
float softClip(float x) {
    const float knee = 0.85f;
    float a = std::fabs(x);
    if (a <= knee) return x;
    float over = (a - knee) / (1.0f - knee);
    float y = knee + (1.0f - knee) * std::tanh(over);
    return x < 0.0f ? -y : y;
}

std::vector<short> mixdown(Song& song) {
    const size_t n = song.samples;
    Stereo sends(n), wet(n), delaySend(n);
    for (size_t i = 0; i < n; ++i) {
        float d = song.duck[i];
        song.bass.l[i] *= d;
        song.bass.r[i] *= d;
        song.pad.l[i] *= d;
        song.pad.r[i] *= d;
        song.arp.l[i] *= d;
        song.arp.r[i] *= d;
        float ld = 0.5f + 0.5f * d;
        song.lead.l[i] *= ld;
        song.lead.r[i] *= ld;
        delaySend.l[i] = song.lead.l[i] * 0.6f + song.arp.l[i] * 0.8f;
        delaySend.r[i] = song.lead.r[i] * 0.6f + song.arp.r[i] * 0.8f;
        sends.l[i] = song.pad.l[i] * 0.5f + song.lead.l[i] * 0.7f + song.arp.l[i] * 0.5f + song.drums.l[i] * 0.25f;
        sends.r[i] = song.pad.r[i] * 0.5f + song.lead.r[i] * 0.7f + song.arp.r[i] * 0.5f + song.drums.r[i] * 0.25f;
    }
    pingPong(delaySend, wet, 3 * kStep, 0.38f, 0.45f);
    reverb(sends, wet, 0.22f);

    std::vector<short> pcm(n * 2);
    for (size_t i = 0; i < n; ++i) {
        float f = song.fade[i];
        float l = song.kick.l[i] + song.drums.l[i] + song.bass.l[i] + song.pad.l[i] + song.arp.l[i] +
                  song.lead.l[i] + wet.l[i];
        float r = song.kick.r[i] + song.drums.r[i] + song.bass.r[i] + song.pad.r[i] + song.arp.r[i] +
                  song.lead.r[i] + wet.r[i];
        l = softClip(l * f);
        r = softClip(r * f);
        pcm[i * 2] = static_cast<short>(std::lround(std::clamp(l, -1.0f, 1.0f) * 32767.0f));
        pcm[i * 2 + 1] = static_cast<short>(std::lround(std::clamp(r, -1.0f, 1.0f) * 32767.0f));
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
    arrangeEnding(song);
    std::vector<short> pcm = mixdown(song);
    if (!encodeMp3(pcm, argv[1])) {
        std::fprintf(stderr, "make_music: could not encode or write (%s)\n", argv[1]);
        return 1;
    }
    return 0;
}
