// The bench's arithmetic: percentiles by nearest rank and the load profile's accounting (spans
// charged to the innermost open one, by group, nothing recorded while no profile is active).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/frame_stats.h"
#include "services/load_profile.h"

namespace {

TEST(FrameStats, PercentileByNearestRank)
{
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i);  // unsorted on purpose
    EXPECT_EQ(framestats::percentile(hundred, 50), 50.0);
    EXPECT_EQ(framestats::percentile(hundred, 99), 99.0);
    EXPECT_EQ(framestats::percentile(hundred, 100), 100.0);
    EXPECT_EQ(framestats::percentile(hundred, 0), 1.0);
    EXPECT_EQ(framestats::percentile(hundred, 150), 100.0);
    EXPECT_EQ(framestats::percentile({}, 50), 0.0);
    EXPECT_EQ(framestats::percentile({7.5}, 99), 7.5);
    // Two values: the median is the lower one, the 99th percentile the upper one.
    EXPECT_EQ(framestats::percentile({3.0, 1.0}, 50), 1.0);
    EXPECT_EQ(framestats::percentile({3.0, 1.0}, 99), 3.0);
}

// Spends a little wall time, so that a span has something to be charged.
void spin()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < end) {
    }
}

TEST(LoadProfileTest, InnermostSpanIsChargedByGroup)
{
    LoadProfile profile;
    LoadProfile::setActive(&profile);
    const auto start = std::chrono::steady_clock::now();
    profile.setGroup(1);
    {
        const LoadSpan scene(LoadKind::Scene);
        spin();
        {
            const LoadSpan texture(LoadKind::Texture);
            spin();
        }
        spin();
    }
    profile.setGroup(2);
    {
        const LoadSpan texture(LoadKind::Texture);
        spin();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LoadProfile::setActive(nullptr);

    EXPECT_EQ(profile.spans(1, LoadKind::Scene), 1u);
    EXPECT_EQ(profile.spans(1, LoadKind::Texture), 1u);
    EXPECT_EQ(profile.spans(2, LoadKind::Texture), 1u);
    EXPECT_EQ(profile.spans(2, LoadKind::Scene), 0u);
    EXPECT_GT(profile.seconds(1, LoadKind::Scene), 0.0);
    EXPECT_GT(profile.seconds(1, LoadKind::Texture), 0.0);
    EXPECT_GT(profile.seconds(2, LoadKind::Texture), 0.0);
    EXPECT_EQ(profile.seconds(0, LoadKind::Texture), 0.0);
    EXPECT_EQ(profile.totalSeconds(LoadKind::Texture),
              profile.seconds(1, LoadKind::Texture) + profile.seconds(2, LoadKind::Texture));
    // Each moment is charged once: the parts never add up to more than the time that passed.
    EXPECT_LE(profile.seconds(1, LoadKind::Scene) + profile.totalSeconds(LoadKind::Texture), wall);
}

TEST(LoadProfileTest, NothingRecordedWhileInactive)
{
    LoadProfile profile;
    ASSERT_EQ(LoadProfile::active(), nullptr);
    {
        const LoadSpan span(LoadKind::Shader);
        spin();
    }
    EXPECT_EQ(profile.spans(0, LoadKind::Shader), 0u);
    EXPECT_EQ(profile.totalSeconds(LoadKind::Shader), 0.0);
    // A span that outlives its profile's activation still closes on the profile it opened on.
    LoadProfile::setActive(&profile);
    {
        const LoadSpan span(LoadKind::Tube);
        LoadProfile::setActive(nullptr);
        spin();
    }
    EXPECT_EQ(profile.spans(0, LoadKind::Tube), 1u);
    EXPECT_GT(profile.seconds(0, LoadKind::Tube), 0.0);
}

TEST(LoadProfileTest, GroupsPastTheLastShareIt)
{
    LoadProfile profile;
    LoadProfile::setActive(&profile);
    profile.setGroup(LoadProfile::kMaxGroups + 5);
    {
        const LoadSpan span(LoadKind::Music);
    }
    LoadProfile::setActive(nullptr);
    EXPECT_EQ(profile.spans(LoadProfile::kMaxGroups - 1, LoadKind::Music), 1u);
    EXPECT_EQ(profile.spans(LoadProfile::kMaxGroups + 5, LoadKind::Music), 0u);
}

TEST(LoadProfileTest, KindNames)
{
    EXPECT_STREQ(loadKindName(LoadKind::Texture), "textures");
    EXPECT_STREQ(loadKindName(LoadKind::Shader), "shaders");
    EXPECT_STREQ(loadKindName(LoadKind::Scene), "scenes");
    EXPECT_STREQ(loadKindName(LoadKind::Tube), "tubes");
    EXPECT_STREQ(loadKindName(LoadKind::Music), "music");
    EXPECT_STREQ(loadKindName(LoadKind::WarmUp), "warm-up");
}

}  // namespace
