// Controller_SpectrumAnalyzer fed from a spectrum array the test sets frame by frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/spectrum.h"
#include "controllers/controller.h"
#include "controllers/spectrum_analyzer.h"
#include "support/counting_target.h"

namespace {

// A spectrum of exactly 512 floats on the heap, so that the sanitizer build catches any read
// past it. Counts the fetches; can also have no spectrum at all.
class ArraySpectrum : public SpectrumSource {
public:
    ArraySpectrum() : entries_(new float[kSpectrumEntries]()) {}

    void updateSpectrum() override { ++updates; }
    const float* spectrum() const override { return present ? entries_.get() : nullptr; }

    float& operator[](int index) { return entries_[static_cast<size_t>(index)]; }
    void fill(float value)
    {
        for (int i = 0; i < kSpectrumEntries; ++i)
            entries_[static_cast<size_t>(i)] = value;
    }

    int updates = 0;
    bool present = true;

private:
    std::unique_ptr<float[]> entries_;
};

float output(Controller_SpectrumAnalyzer& analyser) { return analyser.value()->components[0]; }

bool sameBand(const Controller_SpectrumAnalyzer::analyzer& a, const Controller_SpectrumAnalyzer::analyzer& b)
{
    return a.enabled == b.enabled && a.decayRate == b.decayRate && a.exponent == b.exponent &&
           a.firstEntry == b.firstEntry && a.endEntry == b.endEntry && a.level == b.level && a.target == b.target;
}

}  // namespace

TEST(SpectrumAnalyzer, StartsWithSixDisabledBandsAndACountOfOne)
{
    ArraySpectrum spectrum;
    Controller_SpectrumAnalyzer analyser("musicman", &spectrum);
    EXPECT_EQ(analyser.name(), "musicman");
    EXPECT_EQ(analyser.value()->count, 1u);
    EXPECT_EQ(analyser.source(), &spectrum);
    for (uint32_t i = 0; i < Controller_SpectrumAnalyzer::kBandCount; ++i) {
        const auto& band = analyser.band(i);
        EXPECT_FALSE(band.enabled);
        EXPECT_EQ(band.decayRate, 1.0f);
        EXPECT_EQ(band.exponent, 1.0f);
        EXPECT_EQ(band.firstEntry, 0u);
        EXPECT_EQ(band.endEntry, 512u);
        EXPECT_EQ(band.level, 0.0f);
        EXPECT_EQ(band.target, nullptr);
    }
}

// The demo's set-up: band 0 over entries 0..63 outputs the largest of them, whatever lies above.
TEST(SpectrumAnalyzer, DemoBandOutputsTheLargestOfTheFirst64Entries)
{
    ArraySpectrum spectrum;
    Controller_SpectrumAnalyzer analyser("musicman", &spectrum);
    ASSERT_TRUE(analyser.configure(0, 1.0f, 1.0f, 0, 64, nullptr));
    struct Frame {
        std::vector<std::pair<int, float>> entries;
        float expected;
    };
    const Frame frames[] = {
        {{{0, 0.3f}, {17, 0.6f}, {63, 0.7f}, {64, 0.99f}}, 0.7f},
        {{{0, 0.8f}, {40, 0.2f}, {300, 1.0f}}, 0.8f},
        {{{23, 0.25f}}, 0.25f},
        {{{64, 0.9f}, {511, 0.9f}}, 0.0f},
    };
    for (const Frame& frame : frames) {
        spectrum.fill(0.0f);
        for (const auto& [index, value] : frame.entries)
            spectrum[index] = value;
        analyser.tick(0.016f);
        EXPECT_EQ(output(analyser), frame.expected);
    }
    EXPECT_EQ(spectrum.updates, 4);
}

TEST(SpectrumAnalyzer, SilenceDecaysTheEnvelopeToZeroWithoutTriggering)
{
    ArraySpectrum spectrum;
    CountingTarget target;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    ASSERT_TRUE(analyser.configure(0, 1.0f, 1.0f, 0, 64, &target));
    spectrum[5] = 0.5f;
    analyser.tick(0.1f);
    EXPECT_EQ(target.triggers, 1);
    EXPECT_EQ(analyser.band(0).level, 0.5f);

    spectrum.fill(0.0f);
    const float expected[] = {0.4f, 0.3f, 0.2f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (float level : expected) {
        analyser.tick(0.1f);
        EXPECT_NEAR(analyser.band(0).level, level, 1e-6f);
        EXPECT_GE(analyser.band(0).level, 0.0f);
        EXPECT_EQ(output(analyser), 0.0f);
    }
    EXPECT_EQ(target.triggers, 1);
}

// The envelope decays before it is compared with the peak, so a steady peak is above it again
// on every update.
TEST(SpectrumAnalyzer, SteadyNonZeroPeakTriggersOnEveryUpdate)
{
    ArraySpectrum spectrum;
    CountingTarget target;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    ASSERT_TRUE(analyser.configure(2, 0.5f, 2.0f, 10, 20, &target));
    spectrum[12] = 0.6f;
    for (int i = 1; i <= 10; ++i) {
        analyser.tick(0.02f);
        EXPECT_EQ(target.triggers, i);
        EXPECT_EQ(analyser.band(2).level, 0.6f);
        EXPECT_EQ(output(analyser), 0.6f);
    }
}

TEST(SpectrumAnalyzer, ExponentShapesTheFall)
{
    ArraySpectrum spectrum;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    ASSERT_TRUE(analyser.configure(0, 2.0f, 1.0f, 0, 1, nullptr));
    ASSERT_TRUE(analyser.configure(1, 2.0f, 2.0f, 1, 2, nullptr));
    spectrum[0] = 0.8f;
    spectrum[1] = 0.8f;
    analyser.tick(0.05f);
    spectrum.fill(0.0f);
    analyser.tick(0.05f);
    EXPECT_NEAR(analyser.band(0).level, 0.8f - 2.0f * 0.05f, 1e-6f);          // linear: rate per second
    EXPECT_NEAR(analyser.band(1).level, 0.8f - 2.0f * 0.8f * 0.05f, 1e-6f);   // in proportion to its height
}

TEST(SpectrumAnalyzer, ConfigureRaisesAnExponentBelowOneAndKeepsTheLevel)
{
    ArraySpectrum spectrum;
    CountingTarget target;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    ASSERT_TRUE(analyser.configure(3, 4.0f, 0.5f, 7, 9, &target));
    const auto& band = analyser.band(3);
    EXPECT_TRUE(band.enabled);
    EXPECT_EQ(band.decayRate, 4.0f);
    EXPECT_EQ(band.exponent, 1.0f);
    EXPECT_EQ(band.firstEntry, 7u);
    EXPECT_EQ(band.endEntry, 9u);
    EXPECT_EQ(band.target, &target);

    spectrum[8] = 0.9f;
    analyser.tick(0.01f);
    ASSERT_EQ(band.level, 0.9f);
    ASSERT_TRUE(analyser.configure(3, 1.0f, 3.0f, 0, 512, nullptr));
    EXPECT_EQ(band.exponent, 3.0f);
    EXPECT_EQ(band.level, 0.9f);
    EXPECT_EQ(band.target, nullptr);
}

TEST(SpectrumAnalyzer, BandIndexSixOrMoreIsRefusedAndChangesNothing)
{
    ArraySpectrum spectrum;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    ASSERT_TRUE(analyser.configure(5, 3.0f, 2.0f, 1, 2, nullptr));
    std::vector<Controller_SpectrumAnalyzer::analyzer> before;
    for (uint32_t i = 0; i < 6; ++i)
        before.push_back(analyser.band(i));
    for (uint32_t index : {6u, 7u, 1000u, std::numeric_limits<uint32_t>::max()}) {
        EXPECT_FALSE(analyser.configure(index, 9.0f, 9.0f, 3, 4, nullptr)) << index;
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_TRUE(sameBand(analyser.band(i), before[i])) << "band " << i << " after index " << index;
    }
}

TEST(SpectrumAnalyzer, EmptyRangeOutputsZero)
{
    ArraySpectrum spectrum;
    spectrum.fill(0.7f);
    for (auto [first, end] : {std::pair<uint32_t, uint32_t>{30, 30}, {40, 10}, {0, 0}, {512, 512}}) {
        Controller_SpectrumAnalyzer analyser("a", &spectrum);
        ASSERT_TRUE(analyser.configure(0, 1.0f, 1.0f, first, end, nullptr));
        analyser.tick(0.016f);
        EXPECT_EQ(output(analyser), 0.0f) << first << ".." << end;
        EXPECT_EQ(analyser.band(0).level, 0.0f);
    }
}

TEST(SpectrumAnalyzer, HighestEnabledBandWinsComponentZero)
{
    ArraySpectrum spectrum;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    spectrum[0] = 0.9f;
    spectrum[100] = 0.2f;
    spectrum[200] = 0.5f;
    ASSERT_TRUE(analyser.configure(4, 1.0f, 1.0f, 100, 101, nullptr));
    ASSERT_TRUE(analyser.configure(0, 1.0f, 1.0f, 0, 1, nullptr));
    ASSERT_TRUE(analyser.configure(1, 1.0f, 1.0f, 200, 201, nullptr));
    analyser.tick(0.016f);
    EXPECT_EQ(output(analyser), 0.2f);  // band 4, though band 0 is louder
    // Every enabled band still keeps its own envelope.
    EXPECT_EQ(analyser.band(0).level, 0.9f);
    EXPECT_EQ(analyser.band(1).level, 0.5f);
    EXPECT_EQ(analyser.band(4).level, 0.2f);
}

// A band reaching past the 512 entries is cut to them (the heap array makes an overread fatal
// under the sanitizers).
TEST(SpectrumAnalyzer, RangePastTheSpectrumIsCutToIt)
{
    ArraySpectrum spectrum;
    spectrum[511] = 0.8f;
    spectrum[505] = 0.3f;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    ASSERT_TRUE(analyser.configure(0, 1.0f, 1.0f, 500, 100000, nullptr));
    analyser.tick(0.016f);
    EXPECT_EQ(output(analyser), 0.8f);
    ASSERT_TRUE(analyser.configure(0, 1.0f, 1.0f, 600, 700, nullptr));
    analyser.tick(0.016f);
    EXPECT_EQ(output(analyser), 0.0f);
}

TEST(SpectrumAnalyzer, FetchesTheSpectrumOnEveryUpdateEvenWithNoBandEnabled)
{
    ArraySpectrum spectrum;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    spectrum.fill(0.5f);
    for (int i = 0; i < 3; ++i)
        analyser.tick(0.016f);
    EXPECT_EQ(spectrum.updates, 3);
    EXPECT_EQ(output(analyser), 0.0f);
}

// Without a spectrum (the sound system has none, or there is no source) the value and the
// envelopes stay as they were.
TEST(SpectrumAnalyzer, WithoutASpectrumNothingChanges)
{
    ArraySpectrum spectrum;
    CountingTarget target;
    Controller_SpectrumAnalyzer analyser("a", &spectrum);
    ASSERT_TRUE(analyser.configure(0, 1.0f, 1.0f, 0, 64, &target));
    spectrum[3] = 0.6f;
    analyser.tick(0.016f);
    ASSERT_EQ(output(analyser), 0.6f);
    spectrum.present = false;
    for (int i = 0; i < 5; ++i)
        analyser.tick(0.1f);
    EXPECT_EQ(spectrum.updates, 6);
    EXPECT_EQ(output(analyser), 0.6f);
    EXPECT_EQ(analyser.band(0).level, 0.6f);
    EXPECT_EQ(target.triggers, 1);

    Controller_SpectrumAnalyzer unfed("b", nullptr);
    ASSERT_TRUE(unfed.configure(0, 1.0f, 1.0f, 0, 64, &target));
    unfed.tick(0.016f);
    EXPECT_EQ(output(unfed), 0.0f);
    EXPECT_EQ(target.triggers, 1);
}

// As a member of the ControllerList, it is found by name and its target is triggered through
// the list's tick.
TEST(SpectrumAnalyzer, TriggersATargetControllerOfTheList)
{
    ArraySpectrum spectrum;
    ControllerList list;
    auto* target = new CountingTarget;
    auto* analyser = new Controller_SpectrumAnalyzer("musicman", &spectrum);
    list.add(target);
    list.add(analyser);
    ASSERT_TRUE(analyser->configure(0, 1.0f, 1.0f, 0, 64, target));
    ControllerValue* value = list.find("musicman");
    ASSERT_EQ(value, analyser->value());
    spectrum[10] = 0.4f;
    list.updateAll(0.016f);
    EXPECT_EQ(value->components[0], 0.4f);
    EXPECT_EQ(target->triggers, 1);
    spectrum[10] = 0.1f;
    list.updateAll(0.016f);
    EXPECT_EQ(value->components[0], 0.1f);
    EXPECT_EQ(target->triggers, 1);
}

// The maker's override: component 0 is the maker's value from the moment it is set, through
// every update, while the bands go on following the music (the envelope, the trigger); let go,
// component 0 is the music's value of the last update at once, without another update.
TEST(SpectrumAnalyzer, AnOverrideHoldsComponentZeroWhileTheBandsFollowTheMusicAndClearingItGivesTheMusicBack)
{
    ArraySpectrum spectrum;
    CountingTarget target;
    Controller_SpectrumAnalyzer analyser("musicman", &spectrum);
    analyser.configure(0, 1.0f, 1.0f, 0, 64, &target);
    spectrum[10] = 0.25f;
    analyser.update(0.016f);
    ASSERT_FLOAT_EQ(output(analyser), 0.25f);

    analyser.setOverride(0.9f);
    EXPECT_TRUE(analyser.overridden());
    EXPECT_FLOAT_EQ(output(analyser), 0.9f) << "the override waits for the next update";
    const int triggersBefore = target.triggers;
    spectrum[10] = 0.75f;
    analyser.update(0.016f);
    EXPECT_FLOAT_EQ(output(analyser), 0.9f);
    EXPECT_FLOAT_EQ(analyser.analysedValue(), 0.75f);
    EXPECT_FLOAT_EQ(analyser.band(0).level, 0.75f) << "the envelope stopped following the music";
    EXPECT_EQ(target.triggers, triggersBefore + 1) << "the music's rise no longer triggers";

    analyser.clearOverride();
    EXPECT_FALSE(analyser.overridden());
    EXPECT_FLOAT_EQ(output(analyser), 0.75f) << "the music's value waits for the next update";
    spectrum[10] = 0.5f;
    analyser.update(0.016f);
    EXPECT_FLOAT_EQ(output(analyser), 0.5f);

    // Held to the range of the music's own values, and kept without a spectrum.
    for (const auto& [given, held] : std::vector<std::pair<float, float>>{{1.5f, 1.0f}, {-0.5f, 0.0f}}) {
        analyser.setOverride(given);
        spectrum.present = false;
        analyser.update(0.016f);
        EXPECT_FLOAT_EQ(output(analyser), held) << "override " << given;
        spectrum.present = true;
    }
}
