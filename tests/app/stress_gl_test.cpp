// The demo under music that is loud all the time: every spectrum entry at 1.0 for the whole
// timeline. The opening scene then spawns a burst every frame, far more than its particle pool
// holds; the pool must stay within its bounds (every particle either drawn or free, none twice)
// and every other layer must take the constant peak as well. The frame times are printed as a
// figure to read, never asserted. And the opposite: without its music file the demo runs the
// whole timeline in silence, every layer reading 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "app/demo_script.h"
#include "app/slice_clock.h"
#include "audio/music_player.h"
#include "audio/spectrum.h"
#include "controllers/controller.h"
#include "controllers/spectrum_analyzer.h"
#include "effects/garment_loading.h"
#include "effects/layer_manscatter.h"
#include "engine/demo_engine.h"
#include "services/timer.h"
#include "support/demo_data_fixture.h"
#include "support/gl_fixture.h"

namespace {

namespace fs = std::filesystem;

class LoudSpectrum : public SpectrumSource {
public:
    LoudSpectrum() { std::fill(std::begin(values_), std::end(values_), 1.0f); }
    void updateSpectrum() override { ++updates; }
    const float* spectrum() const override { return values_; }
    int updates = 0;

private:
    float values_[kSpectrumEntries];
};

// Checks the opening scene's particle pool after every frame and notes the frame times, by the
// timeline slot the frame belongs to.
class PoolCheckHost : public DemoHost {
public:
    PoolCheckHost(const DemoEngine& engine, const Layer_ManScatter* man) : engine_(engine), man_(man) {}

    bool pollEvent(platform::Event*) override { return false; }
    void present(platform::WindowHandle window) override
    {
        // Presenting makes llvmpipe draw the frame: the time between two presents is the frame's.
        DemoHost::present(window);
        const auto now = std::chrono::steady_clock::now();
        const uint32_t slot = slotOf(engine_.frameTime());
        ++framesBySlot[slot];
        if (frames > 0)
            frameMs[slot].push_back(std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
        ++frames;

        const size_t free = man_->freeCount();
        const size_t drawn = man_->drawnParticles();
        EXPECT_LE(free, Layer_ManScatter::kParticleCount) << "at " << engine_.frameTime() << " ms";
        EXPECT_EQ(drawn + free, Layer_ManScatter::kParticleCount) << "at " << engine_.frameTime() << " ms";
        maxDrawn = std::max(maxDrawn, drawn);
        skipped = man_->skippedSpawns();
        // Every free entry a distinct particle of the pool (a particle freed twice would be
        // handed out twice and drawn as one).
        if (frames % 25 == 0) {
            std::set<size_t> seen;
            for (size_t i = 0; i < free; ++i) {
                const size_t index = man_->particleIndex(man_->freeEntry(i));
                EXPECT_LT(index, Layer_ManScatter::kParticleCount);
                EXPECT_TRUE(seen.insert(index).second) << "particle " << index << " is free twice";
            }
        }
    }
    void sleep(unsigned) override {}

    uint32_t slotOf(uint32_t t) const
    {
        uint32_t key = 0;
        for (const auto& slot : engine_.schedule()) {
            if (slot.first >= t)
                break;
            key = slot.first;
        }
        return key;
    }

    int frames = 0;
    size_t maxDrawn = 0;
    uint64_t skipped = 0;
    std::map<uint32_t, int> framesBySlot;               // slot key -> frames drawn
    std::map<uint32_t, std::vector<double>> frameMs;   // slot key -> frame times

private:
    const DemoEngine& engine_;
    const Layer_ManScatter* man_;
    std::chrono::steady_clock::time_point last_;
};

void printFrameTimes(const char* what, const std::map<uint32_t, std::vector<double>>& bySlot)
{
    std::printf("%s: frame times by timeline slot (ms): median, 95th percentile, max\n", what);
    for (const auto& [key, times] : bySlot) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            continue;
        std::printf("  slot %6u ms  %4zu frames  %7.2f  %7.2f  %7.2f\n", key, sorted.size(), sorted[sorted.size() / 2],
                    sorted[sorted.size() * 95 / 100], sorted.back());
    }
}

// The demo's own script in this process's window, its analyser fed the loud spectrum instead of
// the music. Runs from the build directory, where the data directory is.
class LoudMusic : public BuildDirectoryTest {
protected:
    void SetUp() override
    {
        BuildDirectoryTest::SetUp();
        // The script wires "musicman" to the music player; the engine is handed a list whose
        // "musicman" reads the loud spectrum instead, set up as the script sets up its own.
        writeDemoScript(engine, scriptControllers_, unusedMusic_);
        auto* musicman = new Controller_SpectrumAnalyzer("musicman", &loud);
        musicman->configure(0, 1.0f, 1.0f, 0, 64, nullptr);
        controllers_.add(musicman);
        engine.setControllers(&controllers_);
        man = dynamic_cast<Layer_ManScatter*>(engine.findLayer("man1"));
        ASSERT_NE(man, nullptr) << "the script registers the opening scene as man1";
    }
    void TearDown() override
    {
        // A run that reached the end of the timeline leaves the layers loaded and the engine's
        // textures alive, as the demo does until its process ends; this engine goes with the test.
        engine.stop();
        engine.setHost(nullptr);
        engine.setClock(nullptr);
        BuildDirectoryTest::TearDown();
    }

    // Loads the script's layers and runs the main loop on the clock, checking every frame.
    void run(ClockSource* clock, PoolCheckHost& host)
    {
        GarmentLoading loadingScreen;
        ASSERT_TRUE(engine.load(GLTest::window(), &loadingScreen));
        engine.setHost(&host);
        engine.setClock(clock);
        engine.run(GLTest::window());
    }

    DemoEngine engine;
    LoudSpectrum loud;
    Layer_ManScatter* man = nullptr;

private:
    MusicPlayer unusedMusic_;
    ControllerList scriptControllers_;
    ControllerList controllers_;
};

TEST_F(LoudMusic, TheOpeningScenesParticlePoolStaysWithinItsBounds)
{
    // 120 frames a second for the first 3 s of the opening scene, then straight to the end: a
    // burst of 50 on every frame, each living 2 s, would need 12000 particles; the pool has 10000.
    SliceClock clock(120, 3000, {0, engine.lastEnd()});
    PoolCheckHost host(engine, man);
    run(&clock, host);
    EXPECT_GT(loud.updates, 300);
    EXPECT_EQ(host.framesBySlot[0], 360);
    EXPECT_EQ(host.maxDrawn, Layer_ManScatter::kParticleCount) << "the pool never filled";
    EXPECT_GT(host.skipped, 0u) << "no burst ever found the pool empty";
    printFrameTimes("opening scene under loud music, 120 frames a second", host.frameMs);
}

TEST_F(LoudMusic, EveryLayerTakesItForTheWholeTimeline)
{
    // The first second of every slot at ten frames a second.
    std::vector<uint32_t> keys;
    PoolCheckHost host(engine, man);
    GarmentLoading loadingScreen;
    ASSERT_TRUE(engine.load(GLTest::window(), &loadingScreen));
    for (const auto& slot : engine.schedule())
        keys.push_back(slot.first);
    SliceClock clock(10, 1000, keys);
    engine.setHost(&host);
    engine.setClock(&clock);
    engine.run(GLTest::window());
    EXPECT_EQ(engine.frameTime(), engine.lastEnd()) << "the main loop did not reach the end of the timeline";
    // Every slot but the last key (the end itself) drew its frames.
    EXPECT_EQ(host.framesBySlot.size() + 1, keys.size());
    EXPECT_GT(loud.updates, 100);
    printFrameTimes("the whole timeline under loud music, 10 frames a second", host.frameMs);
}

// Notes the music value every layer reads, once per frame.
class MusicValueHost : public DemoHost {
public:
    explicit MusicValueHost(const ControllerValue* value) : value_(value) {}
    bool pollEvent(platform::Event*) override { return false; }
    void present(platform::WindowHandle) override
    {
        ++frames;
        maxValue = std::max(maxValue, value_->components[0]);
    }
    void sleep(unsigned) override {}
    int frames = 0;
    float maxValue = 0.0f;

private:
    const ControllerValue* value_;
};

// Runs from the build directory too.
using MissingMusic = BuildDirectoryTest;

TEST_F(MissingMusic, TheWholeTimelineRunsSilently)
{
    DemoEngine engine;
    MusicPlayer music;
    music.initOffline(&engine.timer());
    EXPECT_FALSE(music.open("data/no-such-music.mp3"));
    ControllerList controllers;
    writeDemoScript(engine, controllers, music);
    const ControllerValue* value = controllers.find("musicman");
    ASSERT_NE(value, nullptr);
    GarmentLoading loadingScreen;
    ASSERT_TRUE(engine.load(GLTest::window(), &loadingScreen));
    std::vector<uint32_t> keys;
    for (const auto& slot : engine.schedule())
        keys.push_back(slot.first);
    SliceClock clock(10, 1000, keys);
    MusicValueHost host(value);
    engine.setHost(&host);
    engine.setClock(&clock);
    music.play();
    engine.run(GLTest::window());
    EXPECT_EQ(engine.frameTime(), engine.lastEnd()) << "the main loop did not reach the end of the timeline";
    EXPECT_GT(host.frames, 100);
    EXPECT_EQ(host.maxValue, 0.0f) << "the layers heard music that is not there";
    music.close();
    engine.stop();
    engine.setHost(nullptr);
    engine.setClock(nullptr);
}

}  // namespace
