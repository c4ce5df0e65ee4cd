// MusicValueTrack on the demo's own music: its values are what the "musicman" analyser outputs
// in a fixed-step run at the same times (the engine's Timer on a FixedStepClock driving an
// offline player, as kiro --offline does), it leaves the analyser it copies and its target
// alone, and it has nothing to give without an open track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/music_player.h"
#include "controllers/controller.h"
#include "controllers/music_value_track.h"
#include "controllers/spectrum_analyzer.h"
#include "services/timer.h"
#include "support/counting_target.h"

namespace {

const std::string kMusic = std::string(KIRO_DATA_DIR) + "/olv.mp3";

class MusicValueTrackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kMusic))
            GTEST_SKIP() << "no " << kMusic << " (build the data)";
        ASSERT_TRUE(demoPlayer.open(kMusic));
        musicman.configure(0, 1.0f, 1.0f, 0, 64, &target);
        offline.initOffline();
        ASSERT_TRUE(offline.openCopyOf(demoPlayer));
    }

    MusicPlayer demoPlayer;     // the demo's player, as kiro opens it (no device needed)
    CountingTarget target;
    Controller_SpectrumAnalyzer musicman{"musicman", &demoPlayer};
    MusicPlayer offline;
    MusicValueTrack track;
};

TEST_F(MusicValueTrackTest, ItsValuesAreTheAnalysersInAFixedStepRunAtTheSameTimes)
{
    constexpr uint32_t kEndMs = 30000;
    ASSERT_TRUE(track.compute(offline, musicman, kEndMs));
    ASSERT_EQ(track.size(), kEndMs / MusicValueTrack::kStepMs + 1);
    EXPECT_EQ(target.triggers, 0) << "going through the track triggered the demo analyser's target";
    EXPECT_FALSE(offline.playing()) << "the player was left playing";

    // A run at 100 frames a second: every frame is at a step of the track.
    Timer timer;
    FixedStepClock clock(1000 / MusicValueTrack::kStepMs);
    timer.setClock(&clock);
    MusicPlayer run;
    run.initOffline(&timer);
    ASSERT_TRUE(run.open(kMusic));
    Controller_SpectrumAnalyzer analyser("musicman", &run);
    analyser.configure(0, 1.0f, 1.0f, 0, 64, nullptr);
    run.play();
    timer.start(0.0f);
    double worst = 0.0;
    float lowest = 1.0f, highest = 0.0f;
    for (size_t i = 1; i < track.size(); ++i) {
        timer.update(true);
        const size_t step = static_cast<size_t>(std::lround(timer.time() * 1000.0f)) / MusicValueTrack::kStepMs;
        ASSERT_EQ(step, i) << "the run's clock left the steps";
        analyser.update(timer.delta());
        const float value = analyser.value()->components[0];
        worst = std::max(worst, std::fabs(static_cast<double>(value) - static_cast<double>(track.at(i))));
        lowest = std::min(lowest, track.at(i));
        highest = std::max(highest, track.at(i));
    }
    // The run's float clock may put a window one sample away from the track's exact frame.
    EXPECT_LT(worst, 0.01) << "the track's values are not the analyser's";
    // The demo's music has quiet moments and loud ones in its first 30 s.
    EXPECT_LT(lowest, 0.2f);
    EXPECT_GT(highest, 0.6f);

    // A span's peak is the highest value at its steps.
    float expected = 0.0f;
    for (size_t i = 1000; i < 1100; ++i)
        expected = std::max(expected, track.at(i));
    EXPECT_EQ(track.peakIn(10000, 11000), expected);
    EXPECT_EQ(track.peakIn(10003, 10004), track.at(1000)) << "a span with no step gives its start's step";
    EXPECT_EQ(track.peakIn(kEndMs + 1000, kEndMs + 2000), 0.0f);
}

TEST_F(MusicValueTrackTest, AnOverrideOfTheDemoAnalyserDoesNotReachTheValues)
{
    MusicValueTrack plain;
    ASSERT_TRUE(plain.compute(offline, musicman, 5000));
    musicman.setOverride(1.0f);
    ASSERT_TRUE(offline.openCopyOf(demoPlayer));
    ASSERT_TRUE(track.compute(offline, musicman, 5000));
    ASSERT_EQ(track.size(), plain.size());
    for (size_t i = 0; i < track.size(); ++i)
        ASSERT_EQ(track.at(i), plain.at(i)) << "step " << i;
}

TEST_F(MusicValueTrackTest, WithoutAnOpenTrackOrOfflineModeItHasNoValues)
{
    ASSERT_TRUE(track.compute(offline, musicman, 1000));
    MusicPlayer closed;
    closed.initOffline();
    EXPECT_FALSE(track.compute(closed, musicman, 1000));
    EXPECT_TRUE(track.empty());
    EXPECT_EQ(track.peakIn(0, 1000), 0.0f);
    // A player on the real clock has no exact times to give.
    MusicPlayer realTime;
    ASSERT_TRUE(realTime.openCopyOf(demoPlayer));
    EXPECT_FALSE(track.compute(realTime, musicman, 1000));
}

}  // namespace
