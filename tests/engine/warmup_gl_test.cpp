// The warm-up at the end of the loading phase: every layer of the demo draws a frame through
// warmUp and keeps its own state (levels, clocks, particles, free list, generator, camera,
// node matrices) exactly as it was; the scattered man's warm-up draws the particle path even
// with no particle alive; the engine warms every timeline slot once, in track order, after a
// successful load only, and leaves a cleared, unpresented back buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "effects/layer_blurlines.h"
#include "effects/layer_manscatter.h"
#include "effects/layer_pig1.h"
#include "engine/demo_engine.h"
#include "platform/gl.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "support/demo_data_fixture.h"
#include "support/gl_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ks = KiroSceneGraph;

// Compares bits, not values: 0.0 and -0.0 differ here although == calls them equal. A warm-up that
// recomputes a matrix to nearly the same numbers fails too.
bool sameMatrix(const Matrix4& a, const Matrix4& b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

// The two helpers give a layer the same cleared buffers and pushed identity matrix and differ only
// in the call they make, so a change seen after warm comes from warmUp itself.
class WarmUpTest : public DemoDataTest {
protected:
    // One frame as the engine draws it.
    static void frame(Layer_Base& layer, float dt)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glPushMatrix();
        layer.render(dt);
        glPopMatrix();
    }
    static void warm(Layer_Base& layer)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glPushMatrix();
        layer.warmUp();
        glPopMatrix();
    }

};

TEST_F(WarmUpTest, BackgroundKeepsItsLevels)
{
    Layer_Background layer("data/creds.jpg", true);
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    music->set(0.1f);
    frame(layer, 0.02f);
    music->set(0.95f);  // a sudden rise: render would take it as both levels
    frame(layer, 0.02f);
    music->set(0.3f);   // what render would take as the next last level
    // Read after the level is set to 0.3 but before the warm-up. Setting the controller alone
    // doesn't draw the layer, so these are the levels the two frames left behind.
    const float last = layer.lastLevel();
    const float drawn = layer.drawnLevel();
    warm(layer);
    EXPECT_EQ(layer.lastLevel(), last);
    EXPECT_EQ(layer.drawnLevel(), drawn);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    layer.unload();
}

TEST_F(WarmUpTest, BlurLinesKeepsGrowthSpinAndTubeTimes)
{
    Layer_BlurLines layer(53595766u);
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    music->set(0.6f);
    // A third of a second of frames moves the growth, spin and tube times away from their loaded
    // values, so a reset would show.
    for (int i = 0; i < 20; ++i)
        frame(layer, 1.0f / 60.0f);
    // A full level: render would restart the growth and reverse the spin.
    music->set(1.0f);
    const float grow = layer.grow();
    const float spin = layer.spin();
    const float speed = layer.spinSpeed();
    // A copy, because tubeTimes() points at the layer's own array; comparing through that pointer
    // alone would compare the array with itself.
    std::vector<float> times(layer.tubeTimes(), layer.tubeTimes() + Layer_BlurLines::kTubeCount);
    // With the growth still at zero, a restart could leave no trace and the check below would
    // prove little.
    ASSERT_GT(grow, 0.0f);
    warm(layer);
    EXPECT_EQ(layer.grow(), grow);
    EXPECT_EQ(layer.spin(), spin);
    EXPECT_EQ(layer.spinSpeed(), speed);
    for (int32_t i = 0; i < Layer_BlurLines::kTubeCount; ++i)
        EXPECT_EQ(layer.tubeTimes()[i], times[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    layer.unload();
}

TEST_F(WarmUpTest, PigKeepsSwingFadeLevelAndNodeMatrices)
{
    Layer_Pig1 layer;
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    music->set(0.2f);
    // One second of frames in steps of 0.1, long enough for the ring's fade to drop below zero,
    // which the assert below makes sure of.
    for (int i = 0; i < 10; ++i)
        frame(layer, 0.1f);
    music->set(1.0f);   // a peak with the fade below zero: render would restart the flash
    ASSERT_LT(layer.ringFade(), 0.0f);
    const float phase = layer.phase();
    const float fade = layer.ringFade();
    const float last = layer.lastLevel();
    ks::FxNode* node = layer.meshNode();
    ASSERT_NE(node, nullptr);
    // Both matrices are copied by value; the node belongs to the layer and is read again after the
    // warm-up, before unload.
    const Matrix4 local = node->transform->local();
    const Matrix4 world = node->transform->world;
    warm(layer);
    EXPECT_EQ(layer.phase(), phase);
    EXPECT_EQ(layer.ringFade(), fade);
    EXPECT_EQ(layer.lastLevel(), last);
    EXPECT_TRUE(sameMatrix(node->transform->local(), local));
    EXPECT_TRUE(sameMatrix(node->transform->world, world));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    layer.unload();
}

// A copy of everything the scattered man's warm-up could disturb, taken by value so that it stays
// as it was while the layer goes on.
struct ManSnapshot {
    std::vector<Vec4> particles;
    std::vector<size_t> freeList;
    Vec4 left, right;
    float cameraX = 0.0f;
    Matrix4 cameraWorld;
    uint64_t skipped = 0;
    size_t drawn = 0;

    static ManSnapshot of(const Layer_ManScatter& layer)
    {
        ManSnapshot s;
        for (size_t i = 0; i < Layer_ManScatter::kParticleCount; ++i)
            s.particles.push_back(layer.particle(i));
        // Free entries are kept as particle indices in list order. The order matters as much as
        // the content, because the next spawn takes the last entry: a reordered list would put the
        // next burst in other particles.
        for (size_t i = 0; i < layer.freeCount(); ++i)
            s.freeList.push_back(layer.particleIndex(layer.freeEntry(i)));
        s.left = layer.leftPosition();
        s.right = layer.rightPosition();
        // Element 12 of a column-major matrix is the x translation. The camera's world matrix is
        // kept beside it, so a warm-up that restores one but not the other is caught.
        s.cameraX = layer.cameraTransform()->transform()->matrix.m[12];
        s.cameraWorld = layer.cameraTransform()->world;
        s.skipped = layer.skippedSpawns();
        s.drawn = layer.drawnParticles();
        return s;
    }
};

// The asserts in here leave only this function; the calling test goes on. The size check comes
// first because the loop indexes both vectors by the size of one.
void expectSame(const ManSnapshot& a, const ManSnapshot& b)
{
    ASSERT_EQ(a.particles.size(), b.particles.size());
    for (size_t i = 0; i < a.particles.size(); ++i) {
        // Stops at the first particle that differs, so one fault doesn't print a failure for each
        // particle after it.
        ASSERT_EQ(std::memcmp(&a.particles[i], &b.particles[i], sizeof(Vec4)), 0) << "particle " << i;
    }
    EXPECT_EQ(a.freeList, b.freeList);
    EXPECT_EQ(std::memcmp(&a.left, &b.left, sizeof(Vec4)), 0);
    EXPECT_EQ(std::memcmp(&a.right, &b.right, sizeof(Vec4)), 0);
    EXPECT_EQ(a.cameraX, b.cameraX);
    EXPECT_TRUE(sameMatrix(a.cameraWorld, b.cameraWorld));
    EXPECT_EQ(a.skipped, b.skipped);
    EXPECT_EQ(a.drawn, b.drawn);
}

TEST_F(WarmUpTest, ManScatterKeepsParticlesFreeListCameraAndGenerator)
{
    Layer_ManScatter layer;
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    music->set(0.7f);
    constexpr int kLoudFrames = 12;
    for (int i = 0; i < kLoudFrames; ++i)
        frame(layer, 1.0f / 30.0f);
    const ManSnapshot before = ManSnapshot::of(layer);
    // Some particles have to be alive here, or the warm-up would have nothing to overwrite and the
    // comparison would pass too easily.
    ASSERT_LT(before.freeList.size(), Layer_ManScatter::kParticleCount);
    warm(layer);
    expectSame(ManSnapshot::of(layer), before);

    // The generator is back where it was: the next burst lands where the reference sequence
    // puts it, after the sparks' 4000 outputs and three per particle of the frames so far.
    const Vec4* next = layer.freeEntry(layer.freeCount() - 1);
    // Taken before the next frame, which takes this entry off the free list.
    const size_t nextIndex = layer.particleIndex(next);
    // The level is still 0.7, so this frame spawns a burst. Its zero step leaves the new particle
    // where it was put, with its full life, so it can be compared exactly.
    frame(layer, 0.0f);
    std::mt19937 reference(362776u);
    // Twelve loud frames spawned kBurstSize particles each, at three outputs a particle. If the
    // warm-up had used even one output without putting the generator back, the numbers below would
    // be shifted.
    reference.discard(4000 + 3 * Layer_ManScatter::kBurstSize * kLoudFrames);
    // The remainder, 0 to 999, becomes -0.625 to 0.62375 before the centre is taken off: 900 with
    // centre 0.378 gives 400 / 800 - 0.378 = 0.122. The sum is done in double and rounded to float
    // once at the end, which the exact comparison needs.
    const auto offset = [&](double centre) {
        return static_cast<float>((static_cast<double>(static_cast<uint32_t>(reference()) % 1000u) - 500.0) / 800.0 - centre);
    };
    // Each call uses up one output, so the three statements have to stay in the order x, y, z.
    const float x = offset(0.378);
    const float y = offset(0.466);
    const float z = offset(2.293);
    const Vec4& spawned = layer.particle(nextIndex);
    EXPECT_EQ(spawned.x, x);
    EXPECT_EQ(spawned.y, y);
    EXPECT_EQ(spawned.z, z);
    EXPECT_EQ(spawned.w, Layer_ManScatter::kParticleLife);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    layer.unload();
}

TEST_F(WarmUpTest, ManScatterDrawsTheParticlePathWithNoParticleAlive)
{
    Layer_ManScatter layer;
    ASSERT_TRUE(layer.load(textures.get(), &controllers));
    music->set(0.0f);
    // Taken before the quiet frame, so the last comparison covers that frame as well: at level 0
    // and a zero step it may not change the state either.
    const ManSnapshot loaded = ManSnapshot::of(layer);
    ASSERT_EQ(loaded.freeList.size(), Layer_ManScatter::kParticleCount);

    frame(layer, 0.0f);     // a quiet frame: figure, sparks, pictures, no particle
    // The pixels are read before the warm-up, which clears the same back buffer.
    const std::vector<uint8_t> quiet = readPixels(0, 0, kWidth, kHeight);
    warm(layer);
    const std::vector<uint8_t> warmed = readPixels(0, 0, kWidth, kHeight);
    size_t differing = 0;
    // Four bytes a pixel, of which the first three are compared; a difference in alpha alone
    // doesn't count.
    for (size_t i = 0; i < quiet.size(); i += 4) {
        if (std::memcmp(&quiet[i], &warmed[i], 3) != 0)
            ++differing;
    }
    EXPECT_GT(differing, 100u) << "the warm-up frame shows no burst";
    expectSame(ManSnapshot::of(layer), loaded);
    layer.unload();
}

// A layer that records its calls and draws a white screen in warmUp.
class RecordingLayer final : public Layer_Base {
public:
    RecordingLayer(std::vector<std::string>* log, std::string name, bool loads = true)
        : log_(log), name_(std::move(name)), loads_(loads)
    {
    }
    // The result is fixed when the layer is made, so a test can have one layer fail while the call
    // is still logged.
    bool load(GL_TextureContainer*, ControllerList*) override
    {
        log_->push_back(name_ + ".load");
        return loads_;
    }
    void render(float) override { log_->push_back(name_ + ".render"); }
    void unload() override {}
    void warmUp() override
    {
        // The modelview stack's depth goes into the log entry, which shows whether the engine
        // pushed a matrix around the call.
        GLint depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        log_->push_back(name_ + ".warmUp@" + std::to_string(depth));
        // The clear colour is left white on purpose of the check: an engine that clears afterwards
        // without setting its own colour would leave a white screen.
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

private:
    // Not owned. Layers share one log so that the order of calls across them shows, and it has to
    // outlive them.
    std::vector<std::string>* log_;
    std::string name_;
    bool loads_;
};

// A host with no events and no waiting that only counts how often a frame is presented.
class CountingHost final : public DemoHost {
public:
    bool pollEvent(platform::Event*) override { return false; }
    void present(platform::WindowHandle) override { ++presents; }
    void sleep(unsigned) override {}
    int presents = 0;
};

TEST_F(WarmUpTest, EngineWarmsEverySlotInTrackOrderWithoutPresenting)
{
    std::vector<std::string> log;
    RecordingLayer a(&log, "a");
    RecordingLayer b(&log, "b");
    RecordingLayer unused(&log, "unused");
    CountingHost host;
    DemoEngine engine;
    engine.setHost(&host);
    engine.setControllers(&controllers);
    engine.addLayer(&a, "a");
    engine.addLayer(&b, "b");
    engine.addLayer(&unused, "unused");
    // Slots: 0-100 a; 100-200 b over a; 200-300 gap; 300-400 b.
    engine.addEntry("b", 1, 100, 200);
    // Added after the entry on track 1, so the order of warm-ups expected below can't come from
    // the order of adding.
    engine.addEntry("a", 0, 0, 200);
    engine.addEntry("b", 0, 300, 400);
    // The depth before the load; one more is what a layer should see inside the engine's push.
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    const std::string pushed = "@" + std::to_string(depth + 1);

    ASSERT_TRUE(engine.load(window(), nullptr));
    // All loads come before the first warm-up. Then slot 0-100 warms a, slot 100-200 warms a and
    // then b, the gap warms nothing and slot 300-400 warms b again. The third layer is loaded but
    // has no entry, so it is not warmed.
    const std::vector<std::string> expected = {
        "a.load", "b.load", "unused.load", "a.warmUp" + pushed, "a.warmUp" + pushed, "b.warmUp" + pushed,
        "b.warmUp" + pushed,
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(host.presents, 0);
    // The warm-up's white is cleared away again.
    const std::vector<uint8_t> pixel = readPixel(kWidth / 2, kHeight / 2);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    // The depth is back to its value from before the load, so each push was matched by a pop.
    EXPECT_EQ(pushed, "@" + std::to_string(depth + 1));
    engine.stop();
    engine.setHost(nullptr);
}

// The layer that loads well has an entry and the failing one has none. The failure still stops the
// warm-up for both, and the exact log would show any such call.
TEST_F(WarmUpTest, NoWarmUpAfterAFailedLoad)
{
    std::vector<std::string> log;
    RecordingLayer a(&log, "a");
    RecordingLayer broken(&log, "broken", false);
    CountingHost host;
    DemoEngine engine;
    engine.setHost(&host);
    engine.setControllers(&controllers);
    engine.addLayer(&a, "a");
    engine.addLayer(&broken, "broken");
    engine.addEntry("a", 0, 0, 100);
    EXPECT_FALSE(engine.load(window(), nullptr));
    EXPECT_EQ(log, (std::vector<std::string>{"a.load", "broken.load"}));
    engine.stop();
    engine.setHost(nullptr);
}

}  // namespace
