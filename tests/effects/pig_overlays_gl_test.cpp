// The pig scene and the picture overlays drawn over it, with the demo's own data, layers and
// timeline, in the window's viewport band and projection: the pig stands in the lower middle of
// the band, and no overlay that the timeline puts over it draws on it, with the music at rest and
// at its peak (where the overlay has bobbed up and the pig reared up) and wherever the pig swings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/pig_alone.h"

#include "app/demo_script.h"
#include "effects/layer_background.h"
#include "effects/layer_pig1.h"
#include "platform/gl_window.h"
#include "support/demo_data_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A pixel the pig drew: brighter than black.
constexpr int kLit = 8;
// A pixel an overlay changed: by more than JPEG noise near black can.
constexpr int kChanged = 16;

// The overlays the timeline shows over the pig: entries of track 1 that start with a pig entry
// of track 0, each layer once, made from the demo's own layer table (made once per process and
// never deleted, as the program does).
std::vector<std::pair<std::string, Layer_Background*>> overlaysOverThePig()
{
    // Never destroyed, so that the layers stay reachable to the end (a static map would be
    // destroyed at exit and leave them lost).
    static auto& made = *new std::map<std::string, Layer_Background*>();
    std::set<uint32_t> pigStarts;
    for (const DemoEntry& e : demoTimeline())
        if (std::string(e.layer) == "pig1" && e.track == 0)
            pigStarts.insert(e.startMs);
    std::vector<std::pair<std::string, Layer_Background*>> out;
    for (const DemoEntry& e : demoTimeline()) {
        if (e.track != 1 || pigStarts.count(e.startMs) == 0)
            continue;
        const std::string name = e.layer;
        if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.first == name; }))
            continue;
        if (made.count(name) == 0) {
            for (const DemoLayer& layer : demoLayers())
                if (name == layer.name)
                    made[name] = dynamic_cast<Layer_Background*>(layer.create());
        }
        out.emplace_back(name, made[name]);
    }
    return out;
}

struct Box {
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    size_t pixels = 0;
};

class PigOverlaysTest : public DemoDataTest {
protected:
    void SetUp() override
    {
        DemoDataTest::SetUp();
        useWindowBand();
    }
    void TearDown() override
    {
        pig.unload();
        DemoDataTest::TearDown();
    }

    // One frame of a layer as the engine draws it: inside a pushed identity model-view matrix.
    void draw(Layer_Base& layer, float value, float dt) { renderLayerFrame(layer, *music, value, dt); }

    // Loads the pig and brings it to the swing phase and the music value: the first frame
    // turns the phase and lets the ring's flash fade below zero, and at the peak a frame restarts
    // the flash and a quarter of a second fades it to exactly 0. Either way the floor is black
    // and a further frame with dt = 0 draws the same pig again.
    void posePig(double phase, float value)
    {
        ASSERT_TRUE(pig.load(textures.get(), &controllers));
        const double turn = std::fmod(phase - 0.75 + 4.0 * kPi, 2.0 * kPi) + 2.0 * kPi;
        draw(pig, 0.0f, static_cast<float>(turn / 3.0));
        if (value == 1.0f)
            draw(pig, 1.0f, 0.0f);
        draw(pig, value, 0.25f);
        ASSERT_NEAR(std::sin(static_cast<double>(pig.phase())), std::sin(phase), 1e-4);
        ASSERT_LE(pig.ringFade(), 0.0f);
    }


    void clear()
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    static int maxChannel(const std::vector<uint8_t>& px, size_t i) { return std::max({px[i], px[i + 1], px[i + 2]}); }

    Layer_Pig1 pig;
};

TEST_F(PigOverlaysTest, TimelinePutsOverlaysOverThePig)
{
    const auto overlays = overlaysOverThePig();
    std::vector<std::string> names;
    for (const auto& [name, layer] : overlays) {
        names.push_back(name);
        ASSERT_NE(layer, nullptr) << name << " is not a picture overlay";
        EXPECT_TRUE(layer->followMusic()) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"piggytext", "zorivuvad", "greetings", "credits"}));
}

TEST_F(PigOverlaysTest, PigStandsInTheLowerMiddleAndNoOverlayDrawsOnIt)
{
    const auto overlays = overlaysOverThePig();
    ASSERT_FALSE(overlays.empty());
    struct Pose {
        const char* what;
        double phase;
        float music;
    };
    // The swing to either side and straight, with the music at rest and at its peak.
    const Pose poses[] = {
        {"swung right, music at rest", kPi / 2, 0.0f}, {"straight, music at rest", 0.0, 0.0f},
        {"swung left, music at rest", -kPi / 2, 0.0f}, {"swung right, music at its peak", kPi / 2, 1.0f},
        {"straight, music at its peak", 0.0, 1.0f},    {"swung left, music at its peak", -kPi / 2, 1.0f},
    };
    for (const Pose& pose : poses) {
        SCOPED_TRACE(pose.what);
        posePig(pose.phase, pose.music);
        if (HasFatalFailure())
            return;
        // The stage out, so that the pig stands on black and its silhouette shows.
        const PigAlone stageOut(pig.scene());
        ASSERT_EQ(stageOut.held(), 2u);

        // The pig alone: its silhouette.
        clear();
        draw(pig, pose.music, 0.0f);
        const std::vector<uint8_t> alone = bandPixels();
        std::vector<bool> silhouette(alone.size() / 4);
        Box box;
        for (int y = 0; y < band.height; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
                if (maxChannel(alone, i * 4) <= kLit)
                    continue;
                silhouette[i] = true;
                ++box.pixels;
                box.minX = std::min(box.minX, x);
                box.maxX = std::max(box.maxX, x);
                box.minY = std::min(box.minY, y);
                box.maxY = std::max(box.maxY, y);
            }
        }
        ASSERT_GT(box.pixels, static_cast<size_t>(kWidth * band.height / 100)) << "no pig to be seen";
        if (pose.music == 0.0f) {
            // Rows count up from the band's bottom: out of its top third, its middle below the
            // band's, and around the middle column.
            EXPECT_LT(box.maxY, band.height * 2 / 3) << "the pig reaches into the top third";
            EXPECT_LT((box.minY + box.maxY) / 2, band.height / 2) << "the pig stands above the middle";
            EXPECT_GT(box.minX, kWidth / 5);
            EXPECT_LT(box.maxX, kWidth * 4 / 5);
        }

        for (const auto& [name, overlay] : overlays) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(overlay->load(textures.get(), &controllers));
            clear();
            draw(pig, pose.music, 0.0f);
            draw(*overlay, pose.music, 0.0f);
            const std::vector<uint8_t> over = bandPixels();
            size_t changed = 0, onPig = 0;
            for (size_t i = 0; i < silhouette.size(); ++i) {
                int difference = 0;
                for (size_t c = 0; c < 3; ++c)
                    difference = std::max(difference, std::abs(over[i * 4 + c] - alone[i * 4 + c]));
                if (difference <= kChanged)
                    continue;
                ++changed;
                onPig += silhouette[i];
            }
            EXPECT_GT(changed, 5000u) << "the overlay shows nothing";
            EXPECT_EQ(onPig, 0u) << "of " << changed << " changed pixels";
        }
    }
}

}  // namespace
