// MusicPlayer and its spectrum: MP3 files made here with lame from PCM the test writes, decoded
// by the real player, compared with an independent decode (mpg123 used directly, and ffmpeg)
// and with a spectrum computed by a plain DFT.
#include <gtest/gtest.h>

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/music_player.h"
#include "audio/spectrum.h"
#include "controllers/spectrum_analyzer.h"
#include "services/timer.h"

#include "support/files.h"
#include "support/scratch_directory.h"
#include "support/wait.h"
#include "support/log_recorder.h"

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
// How far the float FFT may stray from a double-precision DFT of the same window.
constexpr float kSameSpectrum = 1e-5f;

struct Pcm {
    int rate = kRate;
    int channels = 2;
    std::vector<int16_t> samples;  // interleaved
};

// The same sample on every channel, for `seconds` at `rate`.
Pcm makePcm(int rate, int channels, double seconds, double (*signal)(double t, int frame))
{
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    const int frames = static_cast<int>(seconds * rate);
    for (int i = 0; i < frames; ++i) {
        const double v = std::clamp(signal(static_cast<double>(i) / rate, i), -1.0, 1.0);
        const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
        for (int c = 0; c < channels; ++c)
            pcm.samples.push_back(s);
    }
    return pcm;
}

void writeWav(const std::string& path, const Pcm& pcm)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto dataBytes = static_cast<uint32_t>(pcm.samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(pcm.channels));
    put32(static_cast<uint32_t>(pcm.rate));
    put32(static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
    put16(static_cast<uint16_t>(pcm.channels * 2));
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.samples.data()), static_cast<std::streamsize>(dataBytes));
}

// A private directory for the files of this test program, removed when the program ends.
std::string tempDirectory()
{
    static const ScratchDirectory dir("kiro-music");
    return dir.path().string();
}

double sine1k(double t, int) { return std::sin(2.0 * kPi * 1000.0 * t); }
double sine100Half(double t, int) { return 0.5 * std::sin(2.0 * kPi * 100.0 * t); }
double silence(double, int) { return 0.0; }
// Noise over a tone whose pitch moves: every window of it differs, so a window one sample off
// has a clearly different spectrum and a shifted sample stream clearly different samples.
double noisyChirp(double t, int frame)
{
    static std::mt19937 random(1234);
    static std::uniform_real_distribution<double> noise(-0.25, 0.25);
    if (frame == 0)
        random.seed(1234);
    return 0.4 * std::sin(2.0 * kPi * (200.0 + 400.0 * t) * t) + noise(random);
}

struct FileRecipe {
    int rate;
    int channels;
    double seconds;
    double (*signal)(double, int);
    const char* lameArgs;
};

// The test MP3 files by name, each made once per test program.
const std::map<std::string, FileRecipe>& recipes()
{
    static const std::map<std::string, FileRecipe> table = {
        {"sine1k", {kRate, 2, 2.0, sine1k, "-b 320"}},
        {"sine100half", {kRate, 2, 2.0, sine100Half, "-b 320"}},
        {"silence", {kRate, 2, 2.0, silence, "-b 320"}},
        {"chirp", {kRate, 2, 3.0, noisyChirp, "-b 320"}},
        {"sine1k_mono48", {48000, 1, 2.0, sine1k, "-b 192"}},
        {"sine1k_mono22", {22050, 1, 2.0, sine1k, "-b 64"}},
        {"sine1k_id3", {kRate, 2, 2.0, sine1k, "-b 320 --add-id3v2 --tt Title"}},
        {"sine1k_freeformat", {kRate, 2, 2.0, sine1k, "--freeformat -b 320"}},
    };
    return table;
}

std::string mp3(const std::string& name)
{
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found != made.end())
        return found->second;
    const FileRecipe& recipe = recipes().at(name);
    const std::string wav = tempDirectory() + "/" + name + ".wav";
    const std::string path = tempDirectory() + "/" + name + ".mp3";
    writeWav(wav, makePcm(recipe.rate, recipe.channels, recipe.seconds, recipe.signal));
    const std::string command = std::string("lame --quiet ") + recipe.lameArgs + " '" + wav + "' '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    made[name] = path;
    return path;
}

// The whole file decoded by mpg123 used directly, as 44.1 kHz stereo.
std::vector<int16_t> decodeWhole(const std::string& path)
{
    std::vector<int16_t> out;
    mpg123_init();
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(handle);
    mpg123_format(handle, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        std::vector<int16_t> buffer(8192);
        for (;;) {
            size_t bytes = 0;
            const int result = mpg123_read(handle, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size() * 2, &bytes);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes / 2));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
        }
    }
    mpg123_delete(handle);
    return out;
}

std::vector<float> monoMix(const std::vector<int16_t>& stereo)
{
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (static_cast<float>(stereo[2 * i]) + static_cast<float>(stereo[2 * i + 1])) / 65536.0f;
    return mono;
}

// The spectrum of the 1024 mono samples before endFrame by a plain DFT in double precision.
std::vector<float> referenceSpectrum(const std::vector<float>& mono, int64_t endFrame)
{
    std::vector<double> windowed(kSpectrumWindow);
    for (int i = 0; i < kSpectrumWindow; ++i) {
        const int64_t frame = endFrame - kSpectrumWindow + i;
        const double sample = frame >= 0 && frame < static_cast<int64_t>(mono.size()) ? mono[static_cast<size_t>(frame)] : 0.0;
        windowed[static_cast<size_t>(i)] = sample * (0.5 - 0.5 * std::cos(2.0 * kPi * i / kSpectrumWindow));
    }
    std::vector<float> spectrum(kSpectrumEntries);
    for (int k = 0; k < kSpectrumEntries; ++k) {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < kSpectrumWindow; ++i) {
            const double phase = 2.0 * kPi * static_cast<double>(k) * i / kSpectrumWindow;
            re += windowed[static_cast<size_t>(i)] * std::cos(phase);
            im -= windowed[static_cast<size_t>(i)] * std::sin(phase);
        }
        const double scale = (k == 0 ? 2.0 : 4.0) / kSpectrumWindow;
        spectrum[static_cast<size_t>(k)] = static_cast<float>(std::clamp(std::sqrt(re * re + im * im) * scale, 0.0, 1.0));
    }
    return spectrum;
}

float maxDifference(const float* a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (int k = 0; k < kSpectrumEntries; ++k)
        worst = std::max(worst, std::fabs(a[k] - b[static_cast<size_t>(k)]));
    return worst;
}

int peakEntry(const float* spectrum)
{
    return static_cast<int>(std::max_element(spectrum, spectrum + kSpectrumEntries) - spectrum);
}

float largestOutside(const float* spectrum, int from, int to)
{
    float largest = 0.0f;
    for (int k = 0; k < kSpectrumEntries; ++k)
        if (k < from || k > to)
            largest = std::max(largest, spectrum[k]);
    return largest;
}

// A player in offline mode on a file, playing, its spectrum taken at given times.
struct OfflinePlayer {
    MusicPlayer player;
    explicit OfflinePlayer(const std::string& path)
    {
        player.initOffline();
        EXPECT_TRUE(player.open(path));
        player.play();
    }
    const float* at(double seconds)
    {
        player.setOfflineTime(seconds);
        player.updateSpectrum();
        return player.spectrum();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Spectrum computation
// ---------------------------------------------------------------------------------------------

TEST(Spectrum, SineCentredOnAnEntryReadsOneThereAndAConstantReadsItsValue)
{
    SpectrumFFT fft;
    ASSERT_TRUE(fft.valid());
    std::vector<float> samples(kSpectrumWindow);
    float out[kSpectrumEntries];

    for (int i = 0; i < kSpectrumWindow; ++i)
        samples[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * kPi * 100.0 * i / kSpectrumWindow));
    fft.compute(samples.data(), out);
    EXPECT_NEAR(out[100], 1.0f, 1e-4f);
    EXPECT_NEAR(out[99], 0.5f, 1e-4f);  // the Hann window's neighbours carry half
    EXPECT_LT(largestOutside(out, 99, 101), 1e-4f);

    std::fill(samples.begin(), samples.end(), 0.25f);
    fft.compute(samples.data(), out);
    EXPECT_NEAR(out[0], 0.25f, 1e-5f);
    EXPECT_LT(largestOutside(out, 0, 1), 1e-5f);

    // Beyond full scale (a square wave's fundamental reads 4/pi) the entry is clamped to 1.
    for (int i = 0; i < kSpectrumWindow; ++i)
        samples[static_cast<size_t>(i)] = (i / 8) % 2 == 0 ? 1.0f : -1.0f;
    fft.compute(samples.data(), out);
    EXPECT_EQ(out[64], 1.0f);
}

TEST(Spectrum, HistoryWindowEndsAtTheGivenFrameAndReadsSilenceWhereItHoldsNothing)
{
    MonoHistory history(4096);
    EXPECT_EQ(history.capacity(), 4096);
    history.reset(100);
    std::vector<int16_t> stereo;
    for (int i = 0; i < 3000; ++i) {
        stereo.push_back(static_cast<int16_t>(i));
        stereo.push_back(static_cast<int16_t>(i));
    }
    history.appendStereo(stereo.data(), 3000);
    ASSERT_EQ(history.end(), 3100);
    std::vector<float> window(kSpectrumWindow);

    history.copyWindow(2100, window.data());  // frames 1076..2099, sample value frame - 100
    EXPECT_FLOAT_EQ(window.front(), 976.0f / 32768.0f);
    EXPECT_FLOAT_EQ(window.back(), 1999.0f / 32768.0f);

    history.copyWindow(600, window.data());  // frames -424..599: before frame 100 nothing is held
    EXPECT_EQ(window[523], 0.0f);
    EXPECT_FLOAT_EQ(window[524], 0.0f / 32768.0f);
    EXPECT_FLOAT_EQ(window[1023], 499.0f / 32768.0f);

    history.copyWindow(999999, window.data());  // past the newest frame: the newest window
    EXPECT_FLOAT_EQ(window.back(), 2999.0f / 32768.0f);

    // A long run of silence keeps the frame numbers going without touching every frame.
    history.appendSilence(int64_t{1} << 40);
    EXPECT_EQ(history.end(), 3100 + (int64_t{1} << 40));
    history.copyWindow(history.end(), window.data());
    EXPECT_EQ(*std::max_element(window.begin(), window.end()), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Spectrum of decoded music
// ---------------------------------------------------------------------------------------------

TEST(MusicSpectrum, FullScaleSineAt1kHzPeaksNearOneInEntry23)
{
    OfflinePlayer music(mp3("sine1k"));
    const float* spectrum = music.at(1.0);
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(peakEntry(spectrum), 23);
    EXPECT_GT(spectrum[23], 0.9f);
    EXPECT_LE(spectrum[23], 1.0f);
    EXPECT_LT(largestOutside(spectrum, 20, 26), 0.02f);
}

TEST(MusicSpectrum, SilenceGivesAllZeros)
{
    OfflinePlayer music(mp3("silence"));
    for (double t : {0.01, 0.5, 1.5, 5.0}) {
        const float* spectrum = music.at(t);
        ASSERT_NE(spectrum, nullptr);
        EXPECT_EQ(*std::max_element(spectrum, spectrum + kSpectrumEntries), 0.0f) << "at " << t << " s";
    }
}

TEST(MusicSpectrum, HalfScaleSineAt100HzReadsAboutHalfInEntry2)
{
    OfflinePlayer music(mp3("sine100half"));
    const float* spectrum = music.at(1.2);
    EXPECT_EQ(peakEntry(spectrum), 2);
    EXPECT_NEAR(spectrum[2], 0.5f, 0.07f);
    EXPECT_LT(largestOutside(spectrum, 0, 5), 0.02f);
}

TEST(MusicSpectrum, FilesAtOtherRatesAndMonoAreConvertedToTheMixingFormat)
{
    for (const char* name : {"sine1k_mono48", "sine1k_mono22"}) {
        SCOPED_TRACE(name);
        OfflinePlayer music(mp3(name));
        EXPECT_NEAR(static_cast<double>(music.player.lengthFrames()), 2.0 * kRate, 0.05 * kRate);
        const float* spectrum = music.at(1.0);
        EXPECT_EQ(peakEntry(spectrum), 23);
        EXPECT_GT(spectrum[23], 0.85f);
    }
}

// Offline mode: the spectrum at time t is that of the 1024 samples before t, wherever t jumps
// (forward in small and large steps, back, before the start, past the end).
TEST(MusicSpectrum, OfflineSpectrumIsThatOfTheSamplesJustBeforeTheTime)
{
    const std::string path = mp3("chirp");
    const std::vector<float> mono = monoMix(decodeWhole(path));
    ASSERT_GT(mono.size(), 2u * kRate);
    OfflinePlayer music(path);
    const int64_t frames[] = {0, 500, 1024, 1025, 30000, 30001, 31000, 100000, 20000, 19999, 1100,
                              static_cast<int64_t>(mono.size()) - 10, static_cast<int64_t>(mono.size()) + 700,
                              static_cast<int64_t>(mono.size()) + 5000, 4000};
    for (int64_t frame : frames) {
        const float* spectrum = music.at(static_cast<double>(frame) / kRate);
        ASSERT_NE(spectrum, nullptr);
        EXPECT_LT(maxDifference(spectrum, referenceSpectrum(mono, frame)), kSameSpectrum) << "frame " << frame;
    }
    // One sample off differs ten times more than the float FFT from the plain DFT: the
    // comparison above tells the exact window.
    music.at(30000.0 / kRate);
    EXPECT_GT(maxDifference(music.player.spectrum(), referenceSpectrum(mono, 30001)), 10 * kSameSpectrum);
}

TEST(MusicSpectrum, OfflineModeFollowsATimerWhenGivenOne)
{
    const std::string path = mp3("chirp");
    const std::vector<float> mono = monoMix(decodeWhole(path));
    ManualClock clock;
    Timer timer;
    timer.setClock(&clock);
    timer.start(0.0f);
    MusicPlayer player;
    player.initOffline(&timer);
    ASSERT_TRUE(player.open(path));
    player.play();
    clock.setMilliseconds(1500);
    timer.update(true);
    player.updateSpectrum();
    const auto frame = static_cast<int64_t>(std::llround(static_cast<double>(timer.time()) * kRate));
    EXPECT_LT(maxDifference(player.spectrum(), referenceSpectrum(mono, frame)), kSameSpectrum);
    EXPECT_EQ(player.time(), 1500);
}

// Silent mode (no device): the position is the real clock, here a hand-stepped one, and the
// spectrum follows it exactly as offline mode computes it for the same time.
TEST(MusicSpectrum, SilentModeSpectrumFollowsTheClockLikeOfflineMode)
{
    const std::string path = mp3("chirp");
    ManualClock clock;
    MusicPlayer silent;
    silent.setClock(&clock);
    ASSERT_TRUE(silent.open(path));
    ASSERT_FALSE(silent.hasDevice());
    OfflinePlayer offline(path);
    silent.play();
    for (int step = 0; step < 40; ++step) {
        clock.advanceMicroseconds(16667 + 331 * (step % 7));
        silent.updateSpectrum();
        const double seconds = static_cast<double>(silent.positionFrames()) / kRate;
        const float* expected = offline.at(seconds);
        EXPECT_LT(maxDifference(silent.spectrum(), std::vector<float>(expected, expected + kSpectrumEntries)), 1e-6f)
            << "step " << step;
    }
}

// ---------------------------------------------------------------------------------------------
// Position, pause, stop, seeking
// ---------------------------------------------------------------------------------------------

// Over the demo's 120 s, stepped like a frame loop with a pause in it, the position is the
// clock's time to the frame: nothing accumulates rounding.
TEST(MusicPosition, FollowsTheClockOverTwoMinutesIncludingAPause)
{
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    ASSERT_TRUE(player.open(mp3("sine1k")));
    player.play();
    int64_t playedMicroseconds = 0;
    for (int frame = 0; playedMicroseconds < 120000000; ++frame) {
        const int64_t step = 16000 + (frame * 7919) % 1700;
        clock.advanceMicroseconds(step);
        if (frame == 3000) {
            player.pause();
            clock.advanceMicroseconds(2500000);
            EXPECT_TRUE(player.paused());
            player.play();
        }
        playedMicroseconds += step;
        if (frame % 500 == 0)
            player.updateSpectrum();
        ASSERT_EQ(player.positionFrames(), playedMicroseconds * kRate / 1000000) << "frame " << frame;
    }
    EXPECT_NEAR(player.time(), 120000, 20);
}

TEST(MusicPosition, PauseThenPlayResumesWhereItStopped)
{
    const std::string path = mp3("chirp");
    const std::vector<float> mono = monoMix(decodeWhole(path));
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    ASSERT_TRUE(player.open(path));
    player.play();
    clock.advanceMilliseconds(700);
    player.pause();
    EXPECT_EQ(player.time(), 700);
    player.updateSpectrum();
    const std::vector<float> atPause(player.spectrum(), player.spectrum() + kSpectrumEntries);
    clock.advanceMilliseconds(900);
    player.updateSpectrum();
    EXPECT_EQ(player.time(), 700);
    EXPECT_EQ(maxDifference(player.spectrum(), atPause), 0.0f);  // the music stands still
    player.play();
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(player.time(), 700);
    clock.advanceMilliseconds(300);
    player.updateSpectrum();
    EXPECT_EQ(player.time(), 1000);
    EXPECT_LT(maxDifference(player.spectrum(), referenceSpectrum(mono, 44100)), kSameSpectrum);
}

TEST(MusicPosition, StopRewindsAndSilencesTheSpectrum)
{
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    ASSERT_TRUE(player.open(mp3("sine1k")));
    player.play();
    clock.advanceMilliseconds(500);
    player.stop();
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.time(), 0);
    player.updateSpectrum();
    EXPECT_EQ(*std::max_element(player.spectrum(), player.spectrum() + kSpectrumEntries), 0.0f);
    player.play();
    clock.advanceMilliseconds(250);
    EXPECT_EQ(player.time(), 250);
}

// setTime is exact to the sample: the spectrum right after it is that of the samples before the
// target frame, and playing on continues from there.
TEST(MusicPosition, SetTimeIsSampleAccurate)
{
    const std::string path = mp3("chirp");
    const std::vector<float> mono = monoMix(decodeWhole(path));
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    ASSERT_TRUE(player.open(path));
    player.play();
    clock.advanceMilliseconds(100);
    player.updateSpectrum();
    for (int32_t ms : {2340, 10, 1234, 1233, 0, 2999}) {
        player.setTime(ms);
        const int64_t frame = int64_t{ms} * kRate / 1000;
        EXPECT_EQ(player.positionFrames(), frame);
        player.updateSpectrum();
        EXPECT_LT(maxDifference(player.spectrum(), referenceSpectrum(mono, frame)), kSameSpectrum) << ms << " ms";
        clock.advanceMilliseconds(20);
        player.updateSpectrum();
        EXPECT_LT(maxDifference(player.spectrum(), referenceSpectrum(mono, frame + 882)), kSameSpectrum) << ms << " ms + 20";
    }
}

TEST(MusicPosition, RewindAndForwardMoveFromTheCurrentTimeAndStopAtZero)
{
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    ASSERT_TRUE(player.open(mp3("sine1k")));
    player.setTime(1000);
    player.rewind(300);
    EXPECT_EQ(player.time(), 700);
    player.forward(450);
    EXPECT_EQ(player.time(), 1150);
    player.rewind(5000);
    EXPECT_EQ(player.time(), 0);
    player.forward(-10);
    EXPECT_EQ(player.time(), 0);
    player.setTime(-5);
    EXPECT_EQ(player.time(), 0);
}

// ---------------------------------------------------------------------------------------------
// Streams that are missing, closed, replaced or broken
// ---------------------------------------------------------------------------------------------

TEST(MusicStream, MissingFileLeavesNoStreamAndEveryCallDoesNothing)
{
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    EXPECT_FALSE(player.open(tempDirectory() + "/no_such_file.mp3"));
    EXPECT_FALSE(player.isOpen());
    player.play();
    EXPECT_FALSE(player.playing());
    clock.advanceMilliseconds(500);
    player.pause();
    EXPECT_FALSE(player.paused());
    player.setTime(1000);
    player.forward(1000);
    EXPECT_EQ(player.time(), 0);
    player.stop();
    player.close();
    player.close();
    // The spectrum is still there, and silent: the analyser reads a quiet demo.
    player.updateSpectrum();
    ASSERT_NE(player.spectrum(), nullptr);
    EXPECT_EQ(*std::max_element(player.spectrum(), player.spectrum() + kSpectrumEntries), 0.0f);
}

TEST(MusicStream, CloseTwiceIsHarmlessAndLeavesNothingPlaying)
{
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    ASSERT_TRUE(player.open(mp3("sine1k")));
    player.play();
    clock.advanceMilliseconds(300);
    player.close();
    EXPECT_FALSE(player.isOpen());
    EXPECT_FALSE(player.playing());
    player.close();
    EXPECT_FALSE(player.isOpen());
    player.updateSpectrum();
    EXPECT_EQ(*std::max_element(player.spectrum(), player.spectrum() + kSpectrumEntries), 0.0f);
    player.play();
    EXPECT_FALSE(player.playing());
}

// Opening while a stream is open closes that one first (under the leak checker of the
// sanitizer build the old decoder would show as lost) and the new file plays from its start.
TEST(MusicStream, OpenOnAnOpenStreamReplacesIt)
{
    OfflinePlayer music(mp3("sine1k"));
    EXPECT_EQ(peakEntry(music.at(1.0)), 23);
    ASSERT_TRUE(music.player.open(mp3("sine100half")));
    EXPECT_FALSE(music.player.playing());
    music.player.play();
    EXPECT_EQ(peakEntry(music.at(1.0)), 2);
}

struct BrokenFile {
    const char* name;
    std::string (*make)(const std::string& dir);
};

std::string writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Not an MP3, or only part of one: open fails, or the stream plays to a clean end of silence.
// Never a crash, never a hang.
TEST(MusicStream, FilesThatAreNotWholeMp3sFailToOpenOrEndCleanly)
{
    const BrokenFile files[] = {
        {"text renamed", [](const std::string& dir) {
             return writeBytes(dir + "/text.mp3", "This is a text file, not music.\nLine two.\n");
         }},
        {"empty", [](const std::string& dir) { return writeBytes(dir + "/empty.mp3", ""); }},
        {"truncated mid-frame", [](const std::string& dir) {
             const std::string whole = readFile(mp3("chirp"));
             return writeBytes(dir + "/truncated.mp3", whole.substr(0, whole.size() * 2 / 5 + 77));
         }},
        {"header only", [](const std::string& dir) {
             return writeBytes(dir + "/header.mp3", readFile(mp3("chirp")).substr(0, 600));
         }},
        {"random bytes", [](const std::string& dir) {
             std::mt19937 random(99);
             std::string bytes(20000, '\0');
             for (char& c : bytes)
                 c = static_cast<char>(random() & 0xFF);
             return writeBytes(dir + "/random.mp3", bytes);
         }},
    };
    for (const BrokenFile& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = file.make(tempDirectory());
        MusicPlayer player;
        player.initOffline();
        if (!player.open(path)) {
            EXPECT_FALSE(player.isOpen());
            continue;
        }
        player.play();
        for (double t = 0.0; t < 4.0; t += 0.25) {
            player.setOfflineTime(t);
            player.updateSpectrum();
            ASSERT_NE(player.spectrum(), nullptr);
        }
        EXPECT_TRUE(player.endOfStream());
        const float* spectrum = player.spectrum();
        EXPECT_EQ(*std::max_element(spectrum, spectrum + kSpectrumEntries), 0.0f);
    }
}

// Files that are not MPEG audio from their start are refused at open with one line naming the
// file: a WAV at the MP3's name (mpg123 would find pseudo frames in it and play silence), a
// free-format stream (which the capture's encoder cannot read), a text. A tagged MP3 still opens.
TEST(MusicStream, FilesThatAreNotMpegAudioAreRefusedWithOneLine)
{
    const std::string dir = tempDirectory();
    struct Case {
        const char* name;
        std::string path;
        const char* words;      // in the line; null: the file opens
    };
    const Case cases[] = {
        {"a WAV at the MP3's name", writeBytes(dir + "/wave.mp3", (mp3("sine1k"), readFile(dir + "/sine1k.wav"))),
         "a WAV file, not MPEG audio"},
        {"free-format MP3", mp3("sine1k_freeformat"), "free-format"},
        {"text", writeBytes(dir + "/words.mp3", "ID3 and then some words, no frames at all\n"), "not MPEG audio"},
        {"one stray frame header", writeBytes(dir + "/stray.mp3", std::string("\xff\xfb\x90\x64") + std::string(3000, 'x')),
         "not MPEG audio"},
        {"MP3 with an ID3v2 tag", mp3("sine1k_id3"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicPlayer player;
        player.initOffline();
        LogRecorder logged;
        const bool opened = player.open(c.path);
        const std::string told = logged.text();
        if (c.words == nullptr) {
            EXPECT_TRUE(opened) << told;
            EXPECT_EQ(told, "");
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(player.isOpen());
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_EQ(told.rfind("music_player: ", 0), 0u) << told;
        EXPECT_NE(told.find(c.words), std::string::npos) << told;
        EXPECT_NE(told.find(c.path), std::string::npos) << told;
    }
}

// The file is read once at open: writing another MP3 over it in place (same inode, as `cp`
// does) while it plays changes nothing the player decodes, forward or after a jump back.
TEST(MusicStream, AFileWrittenOverInPlaceWhilePlayingLeavesTheMusicAsOpened)
{
    const std::string original = mp3("chirp");
    const std::vector<float> mono = monoMix(decodeWhole(original));
    const std::string path = writeBytes(tempDirectory() + "/overwritten.mp3", readFile(original));
    OfflinePlayer music(path);
    ASSERT_LT(maxDifference(music.at(0.5), referenceSpectrum(mono, kRate / 2)), kSameSpectrum);
    {
        std::ofstream over(path, std::ios::binary | std::ios::trunc);
        over << readFile(mp3("sine1k"));
    }
    for (double seconds : {1.0, 2.5, 0.3, 1.7}) {
        const auto frame = static_cast<int64_t>(std::llround(seconds * kRate));
        EXPECT_LT(maxDifference(music.at(seconds), referenceSpectrum(mono, frame)), kSameSpectrum) << seconds << " s";
    }
}

// ---------------------------------------------------------------------------------------------
// The audio device: SDL's "disk" driver writes what the device is handed to a file
// ---------------------------------------------------------------------------------------------

namespace {

// Sets environment variables for one scope (SDL reads its driver choice when its audio
// subsystem starts, which the player's device does in init).
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values))
    {
        for (const auto& [name, value] : values_)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        for (const auto& entry : values_)
            unsetenv(entry.first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::string>> values_;
};

std::vector<int16_t> readSamples(const std::string& path)
{
    const std::string bytes = readFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

uintmax_t fileSize(const std::string& path)
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Waits until condition holds; false when it never did within a limit far above the few
// seconds a healthy device takes, also on a busy machine; checked every 2 ms.
template <typename Condition>
bool waitFor(Condition condition)
{
    return waitUntil(condition, 120, std::chrono::milliseconds(2));
}

// The device's output with every run of at least 256 silent frames taken out (the silence the
// device plays while paused, before play and after the end).
std::vector<int16_t> withoutSilentRuns(const std::vector<int16_t>& stereo)
{
    std::vector<int16_t> out;
    const size_t frames = stereo.size() / 2;
    size_t i = 0;
    while (i < frames) {
        size_t j = i;
        while (j < frames && stereo[2 * j] == 0 && stereo[2 * j + 1] == 0)
            ++j;
        if (j - i < 256)
            for (size_t k = i; k < j; ++k)
                out.insert(out.end(), {stereo[2 * k], stereo[2 * k + 1]});
        if (j == i) {
            out.insert(out.end(), {stereo[2 * i], stereo[2 * i + 1]});
            ++j;
        }
        i = j;
    }
    return out;
}

struct Match {
    int64_t offset = 0;      // reference frame that device frame 0 lines up with
    int worst = 1 << 20;     // largest sample difference over the compared frames
    int64_t compared = 0;    // frames compared
};

// Lines the device output up with the reference (searching offsets in [lo, hi]) and measures the
// difference over everything both hold.
Match lineUp(const std::vector<int16_t>& device, const std::vector<int16_t>& reference, int64_t lo, int64_t hi)
{
    Match best;
    int64_t bestSum = INT64_MAX;
    const int64_t deviceFrames = static_cast<int64_t>(device.size() / 2);
    const int64_t referenceFrames = static_cast<int64_t>(reference.size() / 2);
    for (int64_t offset = lo; offset <= hi; ++offset) {
        int64_t sum = 0;
        for (int64_t i = 0; i < 2048 && i < deviceFrames && i + offset < referenceFrames; ++i)
            if (i + offset >= 0)
                sum += std::abs(device[static_cast<size_t>(2 * i)] - reference[static_cast<size_t>(2 * (i + offset))]);
        if (sum < bestSum) {
            bestSum = sum;
            best.offset = offset;
        }
    }
    best.worst = 0;
    for (int64_t i = 0; i < deviceFrames && i + best.offset < referenceFrames; ++i) {
        if (i + best.offset < 0)
            continue;
        for (int c = 0; c < 2; ++c)
            best.worst = std::max(best.worst, std::abs(device[static_cast<size_t>(2 * i + c)] -
                                                       reference[static_cast<size_t>(2 * (i + best.offset) + c)]));
        ++best.compared;
    }
    return best;
}

class MusicDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        output_ = tempDirectory() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw";
        std::filesystem::remove(output_);
        // A 1 ms wait per buffer: the disk driver runs about twenty times faster than real time.
        environment_ = std::make_unique<ScopedEnvironment>(std::vector<std::pair<std::string, std::string>>{
            {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", output_}, {"SDL_DISKAUDIODELAY", "1"}});
    }
    void TearDown() override { environment_.reset(); }

    // Plays until the decoder has ended and the device has been handed some silence after it.
    void playToEnd(MusicPlayer& player)
    {
        ASSERT_TRUE(waitFor([&] { return player.endOfStream(); }));
        const uintmax_t atEnd = fileSize(output_);
        ASSERT_TRUE(waitFor([&] { return fileSize(output_) > atEnd + 16 * 4096; }));
        player.close();
    }

    std::string output_;
    std::unique_ptr<ScopedEnvironment> environment_;
};

std::vector<int16_t> ffmpegDecode(const std::string& path)
{
    const std::string raw = path + ".ffmpeg.raw";
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + path + "' -f s16le -ac 2 -ar 44100 '" + raw + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readSamples(raw);
}

}  // namespace

TEST_F(MusicDevice, PlaysWhatAnIndependentDecoderProduces)
{
    const std::string path = mp3("chirp");
    {
        MusicPlayer player;
        ASSERT_TRUE(player.init());
        ASSERT_TRUE(player.hasDevice());
        ASSERT_TRUE(player.open(path));
        player.play();
        playToEnd(player);
    }
    const std::vector<int16_t> played = withoutSilentRuns(readSamples(output_));
    const std::vector<int16_t> reference = ffmpegDecode(path);
    ASSERT_GT(reference.size(), 2u * 2 * kRate);
    const Match match = lineUp(played, reference, -1200, 1200);
    EXPECT_LE(std::abs(match.offset), 1152) << "decoders' start offsets differ by at most a frame";
    EXPECT_GE(match.compared, static_cast<int64_t>(reference.size() / 2) - 1200);
    EXPECT_LE(match.worst, 4) << "offset " << match.offset;
}

TEST_F(MusicDevice, PauseThenPlayContinuesTheStream)
{
    const std::string path = mp3("chirp");
    {
        MusicPlayer player;
        ASSERT_TRUE(player.init());
        ASSERT_TRUE(player.open(path));
        player.play();
        ASSERT_TRUE(waitFor([&] { return fileSize(output_) > 4 * kRate; }));  // about a second
        player.pause();
        const uintmax_t atPause = fileSize(output_);
        ASSERT_TRUE(waitFor([&] { return fileSize(output_) > atPause + 8 * 4096; }));
        EXPECT_TRUE(player.paused());
        player.play();
        playToEnd(player);
    }
    const std::vector<int16_t> played = withoutSilentRuns(readSamples(output_));
    const std::vector<int16_t> reference = decodeWhole(path);
    const Match match = lineUp(played, reference, -4, 4);
    EXPECT_EQ(match.offset, 0);
    EXPECT_EQ(match.worst, 0) << "the music after the pause goes on from where it stopped";
    EXPECT_EQ(match.compared, static_cast<int64_t>(reference.size() / 2));
}

TEST_F(MusicDevice, SetTimeBeforePlayStartsAtThatSample)
{
    const std::string path = mp3("chirp");
    {
        MusicPlayer player;
        ASSERT_TRUE(player.init());
        ASSERT_TRUE(player.open(path));
        player.setTime(1230);
        player.play();
        playToEnd(player);
    }
    const std::vector<int16_t> played = withoutSilentRuns(readSamples(output_));
    const std::vector<int16_t> reference = decodeWhole(path);
    const Match match = lineUp(played, reference, 1230 * 441 / 10 - 3000, 1230 * 441 / 10 + 3000);
    EXPECT_EQ(match.offset, 1230 * 441 / 10);
    EXPECT_LE(match.worst, 2);
    EXPECT_EQ(match.compared, static_cast<int64_t>(reference.size() / 2) - 1230 * 441 / 10);
}

// updateSpectrum on the program thread while the audio thread decodes: every spectrum is that
// of one whole window of the sine (a window torn between two pieces would spread energy over
// the other entries). Run under ThreadSanitizer this is the check of the snapshot's locking.
TEST_F(MusicDevice, SpectrumWhilePlayingIsAWholeWindowOfWhatPlays)
{
    setenv("SDL_DISKAUDIODELAY", "20", 1);  // about real time: the clock and the device keep step
    MusicPlayer player;
    ASSERT_TRUE(player.init());
    ASSERT_TRUE(player.open(mp3("sine1k")));
    player.play();
    int sounding = 0;
    ASSERT_TRUE(waitFor([&] {
        player.updateSpectrum();
        // The first windows reach back before the start of the track, or past what the device
        // has been handed yet.
        if (player.time() < 200)
            return false;
        const float* spectrum = player.spectrum();
        EXPECT_EQ(peakEntry(spectrum), 23);
        EXPECT_GT(spectrum[23], 0.85f);
        EXPECT_LT(largestOutside(spectrum, 20, 26), 0.02f);
        return ++sounding == 100 || player.time() > 1500;
    }));
    EXPECT_GE(sounding, 5);
    player.close();
    unsetenv("SDL_DISKAUDIODELAY");
}

// A setTime while playing: the device's first buffer after it starts where the position clock
// is when the device asks for it (once per 23 ms buffer), so the audio path is where the
// position says, not up to a buffer behind it. The disk driver at about real time; the audio
// path measured as soon as the device has that buffer.
TEST_F(MusicDevice, AfterSetTimeWhilePlayingTheAudioPathIsWhereThePositionIs)
{
    setenv("SDL_DISKAUDIODELAY", "23", 1);
    MusicPlayer player;
    ASSERT_TRUE(player.init());
    ASSERT_TRUE(player.open(mp3("chirp")));
    player.play();
    ASSERT_TRUE(waitFor([&] { return player.outputFrames() > 0; }));
    double worstMs = 0.0;
    for (int i = 0; i < 20; ++i) {
        const int32_t target = 2200 - 100 * i;
        player.setTime(target);
        ASSERT_TRUE(waitFor([&] { return player.outputFollowsSetTime(); }));
        const int64_t output = player.outputFrames();
        const int64_t position = player.positionFrames();
        worstMs = std::max(worstMs, static_cast<double>(std::llabs(output - position)) * 1000.0 / kRate);
        EXPECT_GE(output, int64_t{target} * kRate / 1000) << "after the seek to " << target << " ms";
    }
    std::printf("music: after 20 seeks while playing, the audio path was at most %.2f ms from the position\n", worstMs);
    EXPECT_LE(worstMs, 10.0);
    player.close();
    unsetenv("SDL_DISKAUDIODELAY");
}

// SDL's dummy driver plays nothing and calls back faster than real time: the player treats it
// as no device at all and plays silently on its clock.
TEST(MusicDeviceChoice, DummyDriverPlaysSilentlyOnTheClock)
{
    const ScopedEnvironment environment(std::vector<std::pair<std::string, std::string>>{{"SDL_AUDIODRIVER", "dummy"}});
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    EXPECT_FALSE(player.init());
    EXPECT_FALSE(player.hasDevice());
    ASSERT_TRUE(player.open(mp3("sine1k")));
    player.play();
    clock.advanceMilliseconds(1000);
    player.updateSpectrum();
    EXPECT_EQ(player.time(), 1000);
    EXPECT_EQ(peakEntry(player.spectrum()), 23);
}

// The analyser fed by the real player, as the demo wires "musicman".
TEST(MusicAnalyser, MusicmanReadsTheLoudestOfTheFirst64Entries)
{
    ManualClock clock;
    MusicPlayer player;
    player.setClock(&clock);
    ASSERT_TRUE(player.open(mp3("sine1k")));
    Controller_SpectrumAnalyzer musicman("musicman", &player);
    ASSERT_TRUE(musicman.configure(0, 1.0f, 1.0f, 0, 64, nullptr));
    musicman.tick(0.016f);
    EXPECT_EQ(musicman.value()->components[0], 0.0f);  // not playing yet: silence
    player.play();
    clock.advanceMilliseconds(800);
    musicman.tick(0.016f);
    const float* spectrum = player.spectrum();
    EXPECT_EQ(musicman.value()->components[0], *std::max_element(spectrum, spectrum + 64));
    EXPECT_GT(musicman.value()->components[0], 0.9f);
}
