// Music benchmarks: the cost of one spectrum update and the decoder's speed.
//
// BM_SpectrumCompute      the 1024-point FFT with window and scaling alone
// BM_SpectrumSnapshot     copying the window out of the history plus the FFT (device mode's update)
// BM_SpectrumUpdateFrame  a whole offline-mode update at 60 frames per second: decoding one
//                         frame's worth of music, the snapshot and the FFT
// BM_DecodeSpeed          streaming the whole file through the player; "realtime" is seconds of
//                         music decoded per second, i.e. the multiple of real time
// BM_SilentModeDrift      silent mode against the steady clock over 2 seconds; drift_ms must
//                         stay under 20. For the demo's full length run
//                         KIRO_DRIFT_SECONDS=120 kiro_bench --benchmark_filter=BM_SilentModeDrift
//
// The MP3 is made at start-up with lame (30 s of a tone sweep over noise, 320 kbit/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/music_player.h"
#include "audio/spectrum.h"
#include "services/log.h"

namespace {

constexpr int kRate = MusicPlayer::kMixRate;
constexpr double kSeconds = 30.0;

const std::string& benchMp3()
{
    static const std::string path = [] {
        const std::string wav = "/tmp/kiro_music_bench.wav";
        const std::string mp3 = "/tmp/kiro_music_bench.mp3";
        std::mt19937 random(7);
        std::uniform_real_distribution<double> noise(-0.2, 0.2);
        const int frames = static_cast<int>(kSeconds * kRate);
        std::vector<int16_t> samples;
        samples.reserve(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double v = 0.5 * std::sin(2.0 * 3.14159265358979 * (100.0 + 50.0 * t) * t) + noise(random);
            samples.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
            samples.push_back(static_cast<int16_t>(std::lround(-v * 32767.0 * 0.8)));
        }
        std::ofstream out(wav, std::ios::binary);
        auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const auto bytes = static_cast<uint32_t>(samples.size() * 2);
        out.write("RIFF", 4);
        put32(36 + bytes);
        out.write("WAVEfmt ", 8);
        put32(16);
        put16(1);
        put16(2);
        put32(kRate);
        put32(kRate * 4);
        put16(4);
        put16(16);
        out.write("data", 4);
        put32(bytes);
        out.write(reinterpret_cast<const char*>(samples.data()), bytes);
        out.close();
        const std::string command = "lame --quiet -b 320 " + wav + " " + mp3;
        if (std::system(command.c_str()) != 0)
            logMessage("music_bench", "lame failed (%s)", command.c_str());
        return mp3;
    }();
    return path;
}

void BM_SpectrumCompute(benchmark::State& state)
{
    SpectrumFFT fft;
    std::vector<float> samples(kSpectrumWindow);
    for (int i = 0; i < kSpectrumWindow; ++i)
        samples[static_cast<size_t>(i)] = static_cast<float>(std::sin(0.1 * i));
    float out[kSpectrumEntries];
    for (auto _ : state) {
        fft.compute(samples.data(), out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SpectrumCompute);

void BM_SpectrumSnapshot(benchmark::State& state)
{
    SpectrumFFT fft;
    MonoHistory history(32768);
    std::vector<int16_t> stereo(2 * 32768);
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    history.appendStereo(stereo.data(), 32768);
    std::vector<float> window(kSpectrumWindow);
    float out[kSpectrumEntries];
    int64_t end = 2048;
    for (auto _ : state) {
        history.copyWindow(end, window.data());
        fft.compute(window.data(), out);
        benchmark::DoNotOptimize(out);
        end = end >= 32000 ? 2048 : end + 735;
    }
}
BENCHMARK(BM_SpectrumSnapshot);

void BM_SpectrumUpdateFrame(benchmark::State& state)
{
    MusicPlayer player;
    player.initOffline();
    if (!player.open(benchMp3())) {
        state.SkipWithError("cannot open the benchmark MP3");
        return;
    }
    player.play();
    int frame = 0;
    for (auto _ : state) {
        player.setOfflineTime(static_cast<double>(frame) / 60.0);
        player.updateSpectrum();
        benchmark::DoNotOptimize(player.spectrum());
        frame = frame >= static_cast<int>(kSeconds * 60.0) ? 0 : frame + 1;
    }
}
BENCHMARK(BM_SpectrumUpdateFrame);

void BM_DecodeSpeed(benchmark::State& state)
{
    for (auto _ : state) {
        MusicPlayer player;
        player.initOffline();
        if (!player.open(benchMp3())) {
            state.SkipWithError("cannot open the benchmark MP3");
            return;
        }
        player.play();
        // Steps under a second decode straight on instead of seeking.
        for (double t = 0.0; t <= kSeconds; t += 0.5) {
            player.setOfflineTime(t);
            player.updateSpectrum();
        }
        benchmark::DoNotOptimize(player.spectrum());
    }
    state.counters["realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSpeed)->Unit(benchmark::kMillisecond);

void BM_SilentModeDrift(benchmark::State& state)
{
    const char* fromEnvironment = std::getenv("KIRO_DRIFT_SECONDS");
    const double seconds = fromEnvironment != nullptr && std::atof(fromEnvironment) > 0.0 ? std::atof(fromEnvironment) : 2.0;
    double worst = 0.0;
    for (auto _ : state) {
        MusicPlayer player;
        if (!player.open(benchMp3())) {
            state.SkipWithError("cannot open the benchmark MP3");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        player.play();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            player.updateSpectrum();
            const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double music = static_cast<double>(player.positionFrames()) / kRate;
            worst = std::max(worst, std::fabs(real - music) * 1000.0);
            if (real >= seconds)
                break;
        }
    }
    state.counters["drift_ms"] = worst;
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_SilentModeDrift)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
