// The sprite path of the opening scene side by side: Layer_ManScatter drawing its particles and
// sparks through one SpriteBatch per texture against one drawBillboard per sprite, with the same
// frames (a loud music value on every frame, so bursts keep the particle pool busy) and the same
// pixels. Each iteration is one frame of the layer as the engine draws it, finished with glFinish
// so that the rasterising is in the figure. Needs a GL context: run under Xvfb (bench/README.md).
// BM_OpeningSceneSpritesInTurn draws the two paths in turn, frame by frame, for the speed figure
// (see there); BM_OpeningSceneSprites runs them one after the other for the pixels.
// Counters: sprites drawn per frame and, on the per-sprite run, per_sprite_over_batched (its
// frame time over the batched path's) and the comparison of the last frame of both paths:
// max_channel_diff (largest difference of a colour channel) and off_by_2_per_mille (pixels with
// a channel more than 1 apart, per thousand lit pixels). The two paths place each corner by the
// same arithmetic in a different order, so they agree up to float rounding (about 1e-4 pixel),
// which may move a sprite's edge by one pixel or change a blend by one step; the GL tests
// bound that exactly (layer_manscatter_test).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_manscatter.h"
#include "platform/gl.h"
#include "platform/platform.h"
#include "render/texture.h"
#include "scenegraph/database.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// Frames drawn before timing (the pool fills: particles live two seconds) and timed frames; the
// same number for both paths, so that both draw exactly the same frames.
constexpr int kPreroll = 150;
constexpr int kTimedFrames = 200;

class LoudMusic final : public Controller_Base {
public:
    LoudMusic() : Controller_Base("musicman")
    {
        value_.count = 1;
        value_.components[0] = 0.7f;
    }
    void update(float) override {}
    void trigger() override {}
};

bool makeContext()
{
    static const bool made = [] {
        platform::WindowDesc desc;
        desc.title = "kiro sprite bench";
        desc.width = kWidth;
        desc.height = kHeight;
        if (platform::createWindow(desc) == nullptr)
            return false;
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK)
            return false;
        glGetError();
        // The layer reads "data/..." relative to the working directory, as the demo does.
        if (chdir(KIRO_BINARY_DIR) != 0)
            return false;
        KiroSceneGraph::Database::instance()->setDataDirectory("data");
        return true;
    }();
    return made;
}

void frame(Layer_ManScatter& layer, float dt)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glPushMatrix();
    layer.render(dt);
    glPopMatrix();
}

// The layer as the opening draws it, under the demo's projection, with a loud music value on
// every frame and the pool filled by the preroll. False, with the benchmark skipped, when there
// is no context or the layer does not load.
struct Opening {
    ControllerList controllers;
    GL_TextureContainer textures;
    Layer_ManScatter layer;
};

bool prepareLayer(benchmark::State& state, Opening& opening, bool batched, float dt)
{
    Layer_ManScatter& layer = opening.layer;
    if (!makeContext()) {
        state.SkipWithError("no GL context or no data directory (run under xvfb-run from a built tree)");
        return false;
    }
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(kWidth) / kHeight, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);

    opening.controllers.add(new LoudMusic());
    if (!layer.load(&opening.textures, &opening.controllers)) {
        state.SkipWithError("the scattered-man layer did not load");
        return false;
    }
    layer.setBatchedSprites(batched);
    for (int i = 0; i < kPreroll; ++i)
        frame(layer, dt);
    glFinish();
    return true;
}

// Per frame rate: the batched path's last picture and its wall time per frame.
std::map<int, std::vector<uint8_t>> batchedPicture;
std::map<int, double> batchedSeconds;

void BM_OpeningSceneSprites(benchmark::State& state)
{
    const bool batched = state.range(0) != 0;
    const int fps = static_cast<int>(state.range(1));
    const float dt = 1.0f / static_cast<float>(fps);
    Opening opening;
    if (!prepareLayer(state, opening, batched, dt))
        return;
    Layer_ManScatter& layer = opening.layer;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frame(layer, dt);
        glFinish();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kTimedFrames;

    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    state.counters["sprites"] = static_cast<double>(layer.drawnParticles() + Layer_ManScatter::kSparkCount);
    if (batched) {
        batchedPicture[fps] = picture;
        batchedSeconds[fps] = seconds;
    } else if (batchedPicture.count(fps) != 0) {
        const std::vector<uint8_t>& reference = batchedPicture[fps];
        int maxDiff = 0;
        size_t off = 0;
        size_t lit = 0;
        for (size_t i = 0; i < picture.size(); i += 4) {
            int pixelDiff = 0;
            for (size_t c = 0; c < 3; ++c) {
                const int d = std::abs(static_cast<int>(picture[i + c]) - static_cast<int>(reference[i + c]));
                pixelDiff = std::max(pixelDiff, d);
            }
            maxDiff = std::max(maxDiff, pixelDiff);
            if (pixelDiff > 1)
                ++off;
            if (reference[i] != 0 || reference[i + 1] != 0 || reference[i + 2] != 0)
                ++lit;
        }
        state.counters["max_channel_diff"] = maxDiff;
        state.counters["off_by_2_per_mille"] = lit > 0 ? 1000.0 * static_cast<double>(off) / static_cast<double>(lit) : 0.0;
        state.counters["per_sprite_over_batched"] = seconds / batchedSeconds[fps];
    }
    layer.unload();
}

// The two paths in turn, frame by frame, on one layer: a frame batched, the next per sprite, and
// so on. With a loud value on every frame the particle pool is in a steady state after the
// preroll, so both paths draw frames of the same load; whatever else the machine does at the
// time slows both alike, which two runs one after the other cannot promise. Counters: the median
// frame time of each path and per_sprite_over_batched, their ratio (the pixels of the two paths
// are compared by the benchmark above and by the GL tests).
void BM_OpeningSceneSpritesInTurn(benchmark::State& state)
{
    const int fps = static_cast<int>(state.range(0));
    const float dt = 1.0f / static_cast<float>(fps);
    Opening opening;
    if (!prepareLayer(state, opening, true, dt))
        return;
    Layer_ManScatter& layer = opening.layer;

    std::vector<double> batched;
    std::vector<double> perSprite;
    batched.reserve(kTimedFrames);
    perSprite.reserve(kTimedFrames);
    for (auto _ : state) {
        for (bool batchedPath : {true, false}) {
            layer.setBatchedSprites(batchedPath);
            const auto start = std::chrono::steady_clock::now();
            frame(layer, dt);
            glFinish();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            (batchedPath ? batched : perSprite).push_back(ms);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const double batchedMs = median(batched);
    const double perSpriteMs = median(perSprite);
    state.counters["sprites"] = static_cast<double>(layer.drawnParticles() + Layer_ManScatter::kSparkCount);
    state.counters["batched_ms"] = batchedMs;
    state.counters["per_sprite_ms"] = perSpriteMs;
    state.counters["per_sprite_over_batched"] = batchedMs > 0.0 ? perSpriteMs / batchedMs : 0.0;
    layer.unload();
}

BENCHMARK(BM_OpeningSceneSpritesInTurn)
    ->ArgNames({"fps"})
    ->Arg(60)
    ->Arg(120)
    ->Iterations(kTimedFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: batched (1) or per sprite (0); frame rate. At 60 fps about 6000 particles live; at
// 120 fps the 10000-particle pool is full (11000 sprites with the sparks).
BENCHMARK(BM_OpeningSceneSprites)
    ->ArgNames({"batched", "fps"})
    ->Args({1, 60})
    ->Args({0, 60})
    ->Args({1, 120})
    ->Args({0, 120})
    ->Iterations(kTimedFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
