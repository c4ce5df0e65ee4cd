// The whole demo: the demo script's nine layers, seventeen entries and "musicman" controller,
// loaded from the build's data under the real loading screen and run by the engine.
//
// In this process, on the harness window with the view the demo window sets up: the loading
// phase (its duration printed), the timeline from its start to 120000 ms on a fixed frame step
// with every frame's draw list checked against the timeline and chosen frames checked for the
// picture their layers make, and the keys through the window procedure on a clock stepped by
// hand. The events reach the engine from the test only, so keys typed into other windows of the
// display cannot reach it. As a program: two minutes of real time on an X display of its own,
// with F11 and Space sent by xdotool.
//
// Sections: Frames (pixel statistics of a read-back frame) · The demo script's objects (counted
// layers, the scripted host) · The picture each layer makes · The timeline from start to end,
// offline · Keys through the window procedure · The program, in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/demo_script.h"
#include "app/window_proc.h"
#include "audio/music_player.h"
#include "controllers/controller.h"
#include "effects/garment_loading.h"
#include "engine/demo_engine.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "services/timer.h"
#include "support/child_process.h"
#include "support/demo_data_fixture.h"
#include "support/files.h"
#include "support/gl_fixture.h"
#include "support/program.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = GLTest::kWidth;
constexpr int kH = GLTest::kHeight;

// ---------------------------------------------------------------------------------------------
// Frames: RGBA bytes, bottom row first, as glReadPixels gives them
// ---------------------------------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

class Frame {
public:
    static Frame readBack()
    {
        Frame f;
        f.pixels_.resize(static_cast<size_t>(kW) * kH * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels_.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return f;
    }

    Rgb at(int x, int y) const
    {
        const uint8_t* p = &pixels_[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    // Mean of the three channels over the whole frame, 0 to 255.
    double meanBrightness() const
    {
        double sum = 0.0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Rgb c = at(x, y);
                sum += c.r + c.g + c.b;
            }
        return sum / (3.0 * kW * kH);
    }

    // Mean colour of a rectangle.
    Rgb mean(int x0, int y0, int x1, int y1) const
    {
        double r = 0, g = 0, b = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb c = at(x, y);
                r += c.r;
                g += c.g;
                b += c.b;
            }
        const double n = static_cast<double>(x1 - x0) * (y1 - y0);
        return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
    }

    // Share of the pixels of rows [y0, y1) that satisfy pred.
    template <class Pred>
    double share(int y0, int y1, Pred pred) const
    {
        size_t hits = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < kW; ++x)
                hits += pred(at(x, y)) ? 1 : 0;
        return static_cast<double>(hits) / (static_cast<double>(kW) * (y1 - y0));
    }

    // Pixels of rows [y0, y1) and columns [x0, x1) that are not pure black.
    size_t litIn(int x0, int y0, int x1, int y1) const
    {
        size_t lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb c = at(x, y);
                lit += (c.r | c.g | c.b) != 0 ? 1 : 0;
            }
        return lit;
    }

    // Mean absolute difference per channel, 0 to 255.
    double differenceTo(const Frame& other) const
    {
        double sum = 0.0;
        for (size_t i = 0; i < pixels_.size(); i += 4)
            for (size_t c = 0; c < 3; ++c)
                sum += std::abs(int(pixels_[i + c]) - int(other.pixels_[i + c]));
        return sum / (3.0 * kW * kH);
    }

    const std::vector<uint8_t>& pixels() const { return pixels_; }

private:
    std::vector<uint8_t> pixels_;
};

// The view the demo window sets up for every layer: the 0.9 band viewport and the 45-degree
// perspective with the window's aspect ratio (GLWindow::create). The harness window is the same
// size as the demo window, so the layers see exactly the state they see in the program.
void setDemoView()
{
    const ViewportBand band = viewportBand(kH, 0.9f);
    glViewport(0, band.y, kW, band.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(kW) / static_cast<double>(kH), static_cast<double>(0.1f), 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// ---------------------------------------------------------------------------------------------
// The demo script's objects, every layer behind a counter
// ---------------------------------------------------------------------------------------------

// A real layer of the script with the engine's calls to it counted.
class CountedLayer final : public Layer_Base {
public:
    CountedLayer(Layer_Base* real, std::string name) : real_(real), name_(std::move(name)) {}
    ~CountedLayer() = default;

    bool load(GL_TextureContainer* textures, ControllerList* controllers) override
    {
        ++loads;
        return real_->load(textures, controllers);
    }
    void render(float dt) override
    {
        ++renders;
        if (unloads > 0)
            ++rendersAfterUnload;
        real_->render(dt);
    }
    void unload() override
    {
        ++unloads;
        real_->unload();
    }
    void warmUp() override
    {
        ++warmUps;
        real_->warmUp();
    }

    const std::string& name() const { return name_; }

    int loads = 0;
    int renders = 0;
    int unloads = 0;
    int warmUps = 0;
    int rendersAfterUnload = 0;

private:
    Layer_Base* real_;
    std::string name_;
};

// The window system as the engine sees it. Events come from the test alone; onRound runs at the
// start of every message pump (once per main-loop round, after the clock stepped) and may queue
// events for that pump; onFrame sees every presented frame before it is shown.
class ScriptedHost : public DemoHost {
public:
    bool pollEvent(platform::Event* event) override
    {
        if (!pumping_) {
            pumping_ = true;
            ++rounds;
            if (onRound)
                onRound();
        }
        if (pending.empty()) {
            pumping_ = false;
            return false;
        }
        *event = pending.front();
        pending.pop_front();
        return true;
    }
    void present(platform::WindowHandle window) override
    {
        ++presents;
        if (onFrame)
            onFrame();
        DemoHost::present(window);
    }
    void sleep(unsigned) override { ++sleeps; }

    void keyUp(platform::Key key) { pending.push_back({platform::EventType::KeyUp, key, false}); }
    void keyDown(platform::Key key, bool repeat) { pending.push_back({platform::EventType::KeyDown, key, repeat}); }

    std::function<void()> onRound;
    std::function<void()> onFrame;
    std::deque<platform::Event> pending;
    int rounds = 0;
    int presents = 0;
    int sleeps = 0;

private:
    bool pumping_ = false;
};

// The engine, music player and controllers of the program, filled by the real demo script. The
// script registers its layers on an engine of its own; they are taken from there and registered
// here under the same names, each behind a CountedLayer, followed by the script's timeline.
class DemoUnderTest {
public:
    DemoUnderTest()
    {
        DemoEngine script;
        writeDemoScript(script, controllers, music);
        engine.setControllers(&controllers);
        for (const DemoEngine::layer_info& info : script.layers()) {
            layers.push_back(std::make_unique<CountedLayer>(info.layer, info.name));
            engine.addLayer(layers.back().get(), info.name);
            names[layers.back().get()] = info.name;
        }
        scriptEntries = script.entries().size();
        for (const DemoEntry& e : demoTimeline())
            addedEntries += engine.addEntry(e.layer, e.track, e.startMs, e.endMs) ? 1 : 0;
        // The script's engine made a texture container that only its stop frees. Its layers were
        // never loaded, and unloading a layer that holds nothing gives nothing back.
        script.stop();
        engine.setHost(&host);
        engine.setWindowProc(demoWindowProc);
    }
    ~DemoUnderTest()
    {
        setKeyTargets({});
        music.close();
    }

    // The names of the layers in the engine's last draw list, in drawing order.
    std::vector<std::string> drawn() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < engine.drawCount(); ++i) {
            auto it = names.find(engine.drawList()[i]->layer);
            out.push_back(it == names.end() ? "?" : it->second);
        }
        return out;
    }

    const CountedLayer& layer(const std::string& name) const
    {
        for (const auto& l : layers)
            if (l->name() == name)
                return *l;
        ADD_FAILURE() << "no layer " << name;
        return *layers.front();
    }

    // Declared in the order the program constructs them: the music player reads the engine's
    // clock in offline mode, and the analyser in the controller list reads the music player.
    DemoEngine engine;
    MusicPlayer music;
    ControllerList controllers;
    ScriptedHost host;
    GarmentLoading loadingScreen;
    std::vector<std::unique_ptr<CountedLayer>> layers;
    std::map<const Layer_Base*, std::string> names;
    size_t scriptEntries = 0;
    size_t addedEntries = 0;
};

// The layers the timeline names for demo time t (ms), in track order: the engine draws, at t,
// the slot of the greatest key below t, that is the entries with start < t <= end (and at t = 0,
// before any key lies below it, the first slot's entries).
std::vector<std::string> timelineAt(uint32_t t)
{
    std::map<uint32_t, std::string> byTrack;
    for (const DemoEntry& e : demoTimeline()) {
        const bool shown = t == 0 ? e.startMs == 0 && e.endMs > 0 : e.startMs < t && t <= e.endMs;
        if (shown)
            byTrack[e.track] = e.layer;
    }
    std::vector<std::string> out;
    for (const auto& [track, name] : byTrack)
        out.push_back(name);
    return out;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return "{" + s + "}";
}

// Runs in the build directory, where the data directory is, on the demo's view.
class WholeDemo : public BuildDirectoryTest {
protected:
    void SetUp() override
    {
        BuildDirectoryTest::SetUp();
        setDemoView();
    }
};

// ---------------------------------------------------------------------------------------------
// The picture each layer makes
// ---------------------------------------------------------------------------------------------

// The band the viewport leaves to the layers; the rows below and above it are only cleared.
struct Band {
    int y0, y1;
};
Band band()
{
    const ViewportBand b = viewportBand(kH, 0.9f);
    return {b.y, b.y + b.height};
}

bool nearBlack(Rgb c) { return std::max({c.r, c.g, c.b}) <= 8; }

// The opening: the pale figure and the white sprites hung in dark space.
void expectScatteredMan(const Frame& f, const std::string& what)
{
    const Band b = band();
    const double sprites = f.share(b.y0, b.y1, [](Rgb c) {
        return std::min({c.r, c.g, c.b}) > 150 && std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) < 40;
    });
    EXPECT_GT(sprites, 0.01) << what << ": no white sprites or figure";
    EXPECT_GT(f.share(b.y0, b.y1, nearBlack), 0.3) << what << ": no dark space around the figure";
    // The sprite field fills the view, out to both sides of the screen.
    EXPECT_GT(f.litIn(0, b.y0, 110, b.y1), 2000u) << what << ": no sprites on the left";
    EXPECT_GT(f.litIn(kW - 110, b.y0, kW, b.y1), 2000u) << what << ": no sprites on the right";
    // The figure stands in the middle, lit white, not coloured.
    const Rgb centre = f.mean(kW / 2 - 112, kH / 2 - 84, kW / 2 + 112, kH / 2 + 84);
    EXPECT_GT(centre.g, 40) << what << ": no figure in the middle";
    EXPECT_LT(std::abs(centre.r - centre.b), 25) << what << ": the figure is coloured";
}

// The pig: pink in the lower middle of the band, where its body is however it swings and rears
// (rows count up from the bottom), on its stage: the upper part of the band is the dim backdrop,
// not a black void.
void expectPig(const Frame& f, const std::string& what)
{
    const Band b = band();
    const int x = kW / 2 + 58, y = b.y0 + (b.y1 - b.y0) / 5;
    const Rgb centre = f.mean(x - 50, y - 36, x + 50, y + 36);
    EXPECT_GT(centre.r, 90) << what;
    EXPECT_GT(centre.r - centre.g, 25) << what << ": the middle is not pink (" << centre.r << ", " << centre.g
                                       << ", " << centre.b << ")";
    EXPECT_GT(centre.r - centre.b, 25) << what << ": the middle is not pink";
    const int upper = b.y1 - (b.y1 - b.y0) * 2 / 5;
    EXPECT_LT(f.share(upper, b.y1, nearBlack), 0.05) << what << ": a black void above the pig";
}

// The blurred tubes: red lines over a warm light-grey ground that darkens towards the edges,
// covering the whole band.
void expectTubes(const Frame& f, const std::string& what)
{
    const Band b = band();
    const double groundOrRed =
        f.share(b.y0, b.y1, [](Rgb c) { return c.r > 40 && c.g <= c.r + 8 && c.b <= c.r + 8; });
    EXPECT_GT(groundOrRed, 0.95) << what << ": the band is not the warm ground and red";
    EXPECT_GT(f.share(b.y0, b.y1, [](Rgb c) { return c.r - c.g > 80; }), 0.01) << what << ": no red tubes";
    // Between the tubes, which crowd the middle, the ground there is light grey.
    const int middle = (b.y0 + b.y1) / 2;
    EXPECT_GT(f.share(middle - 60, middle + 60,
                      [](Rgb c) { return std::min({c.r, c.g, c.b}) > 160 && c.r - c.b < 40; }),
              0.02)
        << what << ": no light ground in the middle";
    EXPECT_LT(f.share(b.y0, b.y1, [](Rgb c) { return std::min({c.r, c.g, c.b}) > 235; }), 0.01)
        << what << ": a white frame";
    // The corners of the band, 96 x 64 pixels each, well darker than the light middle.
    for (const auto& [x0, y0] : {std::pair{0, b.y0}, std::pair{kW - 96, b.y0}, std::pair{0, b.y1 - 64},
                                 std::pair{kW - 96, b.y1 - 64}}) {
        const Rgb corner = f.mean(x0, y0, x0 + 96, y0 + 64);
        EXPECT_LT((corner.r + corner.g + corner.b) / 3, 140) << what << ": a corner not darkened (" << x0 << ", " << y0 << ")";
    }
}

// The title picture over the pig: its cyan lettering is a colour the pig does not have.
void expectCyanTitle(const Frame& f, const std::string& what)
{
    const Band b = band();
    EXPECT_GT(f.share(b.y0, b.y1, [](Rgb c) { return c.b > c.r + 60 && c.g > c.r + 30; }), 0.005)
        << what << ": no cyan lettering";
}

// A picture overlay alone on the cleared frame: lit inside the picture's rectangle, pure black
// beside it. The rectangle (1 x 0.8 at depth 1.2 under the 45-degree, 4:3 perspective) spans
// x from about 126 to 898; it may move up and down with the music, never sideways.
void expectOverlayOnBlack(const Frame& f, const std::string& what)
{
    const Band b = band();
    EXPECT_EQ(f.litIn(0, b.y0, 110, b.y1), 0u) << what << ": something drawn left of the picture";
    EXPECT_EQ(f.litIn(kW - 110, b.y0, kW, b.y1), 0u) << what << ": something drawn right of the picture";
    EXPECT_GT(f.share(b.y0, b.y1, [](Rgb c) { return std::max({c.r, c.g, c.b}) > 128; }), 0.005)
        << what << ": no lettering";
    EXPECT_GT(f.share(b.y0, b.y1, nearBlack), 0.7) << what << ": the picture is not on black";
    const Rgb centre = f.mean(kW / 2 - 112, kH / 2 - 84, kW / 2 + 112, kH / 2 + 84);
    EXPECT_LT(centre.r - centre.g, 25) << what << ": pink in the middle, a pig under the overlay";
}

enum class Look { ScatteredMan, Pig, PigUnderTitle, Tubes, OverlayOnBlack };

struct Shot {
    uint32_t ms;
    std::vector<std::string> layers;  // what the timeline names at that time, in track order
    Look look;
    bool pairwise;                    // compared with the other pairwise shots
};

// Times inside each part of the timeline, and the overlay-only moments after the pig's
// third part and after 100 s.
const std::vector<Shot>& shots()
{
    static const std::vector<Shot> list = {
        {5000, {"man1"}, Look::ScatteredMan, true},
        {15000, {"pig1", "piggytext"}, Look::Pig, true},
        {22000, {"blurlines"}, Look::Tubes, true},
        {30000, {"pig1", "zorivuvad"}, Look::PigUnderTitle, true},
        {60100, {"greetings"}, Look::OverlayOnBlack, false},
        {62000, {"blurlines"}, Look::Tubes, true},
        {95000, {"pig1", "credits"}, Look::Pig, true},
        {105000, {"greetings2"}, Look::OverlayOnBlack, true},
    };
    return list;
}

void expectLook(const Frame& f, const Shot& shot)
{
    const std::string what = "frame at " + std::to_string(shot.ms) + " ms";
    switch (shot.look) {
    case Look::ScatteredMan:
        expectScatteredMan(f, what);
        break;
    case Look::Pig:
        expectPig(f, what);
        break;
    case Look::PigUnderTitle:
        expectPig(f, what);
        expectCyanTitle(f, what);
        break;
    case Look::Tubes:
        expectTubes(f, what);
        break;
    case Look::OverlayOnBlack:
        expectOverlayOnBlack(f, what);
        break;
    }
    EXPECT_GT(f.meanBrightness(), 3.0) << what << ": black";
    // Nothing is drawn outside the viewport's band: those rows stay as the engine cleared them.
    const Band b = band();
    EXPECT_EQ(f.litIn(0, 0, kW, b.y0) + f.litIn(0, b.y1, kW, kH), 0u) << what << ": drawn outside the band";
}

// ---------------------------------------------------------------------------------------------
// The timeline from start to end, offline
// ---------------------------------------------------------------------------------------------

TEST_F(WholeDemo, RunsOfflineFromStartToEndShowingWhatTheTimelineNames)
{
    constexpr int kFps = 10;
    DemoUnderTest demo;
    ASSERT_EQ(demo.layers.size(), 9u);
    EXPECT_EQ(demo.scriptEntries, 17u) << "an entry of the script found no layer";
    EXPECT_EQ(demo.addedEntries, 17u);
    ASSERT_NE(demo.controllers.find("musicman"), nullptr);

    FixedStepClock clock(kFps);
    demo.engine.setClock(&clock);
    demo.music.initOffline(&demo.engine.timer());
    ASSERT_TRUE(demo.music.open("data/olv.mp3"));
    setKeyTargets({&demo.engine, &demo.music, nullptr});

    int loadingPictures = 0;
    int frames = 0;
    uint32_t lastFrameMs = 0;
    int wrongDrawLists = 0;
    std::string firstWrong;
    std::map<std::string, int> drawnFrames;
    std::map<uint32_t, Frame> taken;
    size_t nextShot = 0;
    const ControllerValue* musicman = demo.controllers.find("musicman");
    float quietest = 1.0f, loudest = 0.0f;
    int movedFrames = 0;
    float previousLevel = 0.0f;
    demo.host.onFrame = [&] {
        if (demo.engine.state() == DemoEngine::Created) {
            ++loadingPictures;
            return;
        }
        ++frames;
        const uint32_t t = demo.engine.frameTime();
        const float level = musicman->components[0];
        quietest = std::min(quietest, level);
        loudest = std::max(loudest, level);
        movedFrames += std::fabs(level - previousLevel) > 0.08f ? 1 : 0;
        previousLevel = level;
        EXPECT_GE(t, lastFrameMs) << "the clock went back";
        lastFrameMs = t;
        const std::vector<std::string> drawn = demo.drawn();
        for (const std::string& name : drawn)
            ++drawnFrames[name];
        if (drawn != timelineAt(t) && wrongDrawLists++ == 0)
            firstWrong = "at " + std::to_string(t) + " ms: drawn " + joined(drawn) + ", timeline " + joined(timelineAt(t));
        while (nextShot < shots().size() && t >= shots()[nextShot].ms) {
            EXPECT_EQ(drawn, shots()[nextShot].layers) << "at " << t << " ms";
            taken.emplace(shots()[nextShot].ms, Frame::readBack());
            ++nextShot;
        }
    };

    const auto loadStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(demo.engine.load(GLTest::window(), &demo.loadingScreen));
    const double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart).count();
    std::printf("demo: the loading phase with the demo's own data (loading screen, nine layers, warm-up) took %.0f ms\n", loadMs);
    RecordProperty("loading_ms", static_cast<int>(loadMs));
    EXPECT_EQ(loadingPictures, 9);
    // Loaded once each, and warmed up once for every timeline slot that draws it.
    std::map<const Layer_Base*, int> slotsDrawing;
    for (const auto& [key, slot] : demo.engine.schedule())
        for (const auto& [track, e] : slot.active)
            ++slotsDrawing[e->layer];
    for (const auto& l : demo.layers) {
        EXPECT_EQ(l->loads, 1) << l->name();
        EXPECT_EQ(l->warmUps, slotsDrawing[l.get()]) << l->name();
        EXPECT_EQ(l->renders, 0) << l->name();
        EXPECT_EQ(l->unloads, 0) << l->name();
    }

    const auto runStart = std::chrono::steady_clock::now();
    demo.music.play();
    demo.engine.run(GLTest::window());
    const double runSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    std::printf("demo: 120 s of timeline at %d frames per second: %d frames in %.1f s, the music moving by more "
                "than 0.08 in %d of them\n",
                kFps, frames, runSeconds, movedFrames);

    // From the start to the end: a frame every 100 ms of demo time, the last one at the end.
    EXPECT_GE(frames, 120 * kFps - 2);
    EXPECT_LE(frames, 120 * kFps + 1);
    EXPECT_GE(lastFrameMs, 119900u);
    EXPECT_EQ(demo.host.sleeps, 0) << "the timeline has no gap";
    // The layers followed the music: the analyser went from quiet to nearly full, and moved from
    // one frame to the next in a good part of the frames (the kicks rise within a frame or two
    // of 60 Hz and fall by half within about 130 ms: a frame every 100 ms sees them come and go).
    EXPECT_LT(quietest, 0.2f);
    EXPECT_GT(loudest, 0.7f);
    EXPECT_GT(movedFrames, frames / 10);
    EXPECT_EQ(wrongDrawLists, 0) << "first: " << firstWrong;

    // Every layer was drawn in exactly the frames whose draw list named it.
    for (const auto& l : demo.layers) {
        EXPECT_GT(l->renders, 0) << l->name();
        EXPECT_EQ(l->renders, drawnFrames[l->name()]) << l->name();
        EXPECT_EQ(l->rendersAfterUnload, 0) << l->name();
    }

    // Reaching the end exactly leaves the layers loaded; passing it within a frame stops the
    // engine, which unloads them. Either way each is unloaded once in the end.
    if (demo.engine.state() == DemoEngine::Stopped) {
        for (const auto& l : demo.layers)
            EXPECT_EQ(l->unloads, 1) << l->name();
    } else {
        EXPECT_EQ(demo.engine.state(), DemoEngine::Running);
        EXPECT_GE(demo.engine.frameTime(), 120000u);
        for (const auto& l : demo.layers)
            EXPECT_EQ(l->unloads, 0) << l->name();
        demo.engine.stop();
        for (const auto& l : demo.layers)
            EXPECT_EQ(l->unloads, 1) << l->name();
    }
    demo.music.stop();

    // Each chosen frame shows its layers, and the frames differ from each other.
    ASSERT_EQ(taken.size(), shots().size());
    for (const Shot& shot : shots())
        expectLook(taken.at(shot.ms), shot);
    for (size_t i = 0; i < shots().size(); ++i) {
        for (size_t j = i + 1; j < shots().size(); ++j) {
            if (!shots()[i].pairwise || !shots()[j].pairwise)
                continue;
            EXPECT_GT(taken.at(shots()[i].ms).differenceTo(taken.at(shots()[j].ms)), 3.0)
                << "the frames at " << shots()[i].ms << " and " << shots()[j].ms << " ms look alike";
        }
    }

    if (::testing::Test::HasFailure() && std::getenv("KIRO_DEMO_FRAMES")) {
        // For a person looking into a failure: the chosen frames as raw RGBA files.
        for (const auto& [ms, frame] : taken) {
            std::ofstream out(fs::path(std::getenv("KIRO_DEMO_FRAMES")) / ("frame_" + std::to_string(ms) + ".rgba"),
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(frame.pixels().data()),
                      static_cast<std::streamsize>(frame.pixels().size()));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Keys through the window procedure, on a clock stepped by hand
// ---------------------------------------------------------------------------------------------

TEST_F(WholeDemo, SpacePausesAndResumesAndEscapeStopsWithEveryLayerUnloadedOnce)
{
    constexpr int kStepMs = 100;
    DemoUnderTest demo;
    // One clock for the engine and the music: every round is 100 ms of wall-clock time, also
    // while paused. The music plays silently on it (no audio device).
    ManualClock clock;
    demo.engine.setClock(&clock);
    demo.music.setClock(&clock);
    ASSERT_TRUE(demo.music.open("data/olv.mp3"));
    // No window: F11 has nothing to save and must change nothing else.
    setKeyTargets({&demo.engine, &demo.music, nullptr});

    enum class Phase { Playing, HeldEscape, Paused, Resumed, Escaped };
    Phase phase = Phase::Playing;
    int pausedRounds = 0;
    int presentsAtPause = 0;
    uint32_t frameAtPause = 0;
    float clockAtPause = 0.0f;
    int32_t musicAtPause = 0;
    uint32_t firstFrameAfterResume = 0;
    int32_t musicAfterResume = 0;
    int presentsAtEscape = 0;
    int32_t musicAtEscape = 0;
    float clockAtEscape = 0.0f;
    int framesWhileHeld = 0;

    demo.host.onRound = [&] {
        clock.advanceMilliseconds(kStepMs);
        const uint32_t t = demo.engine.frameTime();
        switch (phase) {
        case Phase::Playing:
            if (t >= 1000) {
                // Pressed and held: nothing happens until the release.
                demo.host.keyDown(platform::Key::Escape, false);
                demo.host.keyDown(platform::Key::Escape, true);
                demo.host.keyDown(platform::Key::Space, false);
                phase = Phase::HeldEscape;
            }
            break;
        case Phase::HeldEscape:
            EXPECT_EQ(demo.engine.state(), DemoEngine::Running);
            if (t >= 2000) {
                demo.host.keyUp(platform::Key::Space);
                presentsAtPause = demo.host.presents;
                frameAtPause = t;
                clockAtPause = demo.engine.timer().time();
                phase = Phase::Paused;
            }
            break;
        case Phase::Paused:
            // The rounds go on: the clock and the music stand, nothing is drawn.
            ++pausedRounds;
            EXPECT_EQ(demo.engine.state(), DemoEngine::Paused);
            EXPECT_TRUE(demo.music.paused());
            EXPECT_EQ(demo.engine.timer().time(), clockAtPause);
            EXPECT_EQ(demo.host.presents, presentsAtPause);
            if (pausedRounds == 1)
                musicAtPause = demo.music.time();
            EXPECT_EQ(demo.music.time(), musicAtPause);
            if (pausedRounds == 5)
                demo.host.keyUp(platform::Key::F11);
            if (pausedRounds == 20) {
                demo.host.keyUp(platform::Key::Space);
                phase = Phase::Resumed;
            }
            break;
        case Phase::Resumed:
            if (t >= 12000) {
                // In the pig's part, with the overlay over it. Space after Escape must not bring
                // the stopped engine back.
                demo.host.keyUp(platform::Key::Escape);
                demo.host.keyUp(platform::Key::Space);
                presentsAtEscape = demo.host.presents;
                musicAtEscape = demo.music.time();
                clockAtEscape = demo.engine.timer().time();
                phase = Phase::Escaped;
            }
            break;
        case Phase::Escaped:
            ADD_FAILURE() << "a round after Escape";
            break;
        }
    };
    demo.host.onFrame = [&] {
        if (demo.engine.state() == DemoEngine::Created)
            return;
        if (phase == Phase::HeldEscape)
            ++framesWhileHeld;
        if (phase == Phase::Resumed && firstFrameAfterResume == 0) {
            firstFrameAfterResume = demo.engine.frameTime();
            musicAfterResume = demo.music.time();
        }
    };

    ASSERT_TRUE(demo.engine.load(GLTest::window(), &demo.loadingScreen));
    demo.music.play();
    demo.engine.run(GLTest::window());

    EXPECT_EQ(phase, Phase::Escaped) << "run returned before Escape";
    EXPECT_GT(framesWhileHeld, 5) << "holding Escape or Space down stopped or paused the demo";
    EXPECT_EQ(pausedRounds, 20);
    // Resumed where it stood: the first frame after two seconds of pause is one round after the
    // last one before it, and the music went on from where it was held.
    EXPECT_NEAR(static_cast<double>(firstFrameAfterResume), static_cast<double>(frameAtPause + kStepMs), 1.0);
    EXPECT_EQ(musicAfterResume, musicAtPause);
    // The music and the demo clock stood still together and went on together: at the pause and
    // at Escape the music position is the demo time (both started at 0 on the same clock).
    EXPECT_NEAR(static_cast<double>(musicAtPause), static_cast<double>(clockAtPause) * 1000.0, 2 * kStepMs);
    EXPECT_NEAR(static_cast<double>(musicAtEscape), static_cast<double>(clockAtEscape) * 1000.0, 2 * kStepMs);
    EXPECT_GT(musicAtEscape, musicAtPause + 9000);

    // Escape: run returned in that round without drawing it; every layer was loaded and unloaded
    // once, none drawn after; Space afterwards left the engine stopped.
    EXPECT_EQ(demo.host.presents, presentsAtEscape);
    EXPECT_EQ(demo.engine.state(), DemoEngine::Stopped);
    EXPECT_LT(demo.engine.frameTime(), 20000u);
    EXPECT_TRUE(demo.engine.layers().empty());
    EXPECT_EQ(demo.engine.textures(), nullptr);
    for (const auto& l : demo.layers) {
        EXPECT_EQ(l->loads, 1) << l->name();
        EXPECT_EQ(l->unloads, 1) << l->name();
        EXPECT_EQ(l->rendersAfterUnload, 0) << l->name();
    }
    EXPECT_GT(demo.layer("man1").renders, 0);
    EXPECT_GT(demo.layer("pig1").renders, 0);
    EXPECT_GT(demo.layer("piggytext").renders, 0);
    EXPECT_EQ(demo.layer("blurlines").renders, 0);
    demo.music.stop();
}

// ---------------------------------------------------------------------------------------------
// The program, in real time, on a display of its own
// ---------------------------------------------------------------------------------------------

// Whether the window shows the demo's own frames, lit: the loading screen's picture starts a
// ninth of the width in from the left at its first step (GarmentLoading), so light in the
// leftmost twentieth comes from the demo's frames; and lit over at least two percent of the
// window, twice what a screenshot must show, so that the frame F11 saves next is lit too.
bool showsLitDemoFrames(const WindowPicture& picture)
{
    if (picture.width == 0)
        return false;
    const size_t all = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    return picture.litIn(0, picture.width / 20) > 200 && picture.litIn(0, picture.width) > all / 50;
}

// The demo as a person starts it (no options: full screen when the display allows it) runs its
// two minutes of real time and exits 0; F11 saves what is on screen, also while paused, and the
// pause adds its length to the run. Two minutes of a core: the sanitized build leaves it to the
// normal one (whose run it repeats), unless KIRO_DEMO_REALTIME=1 asks for it.
TEST(DemoProgram, RunsTheTwoMinutesInRealTimeWithF11AndSpace)
{
    const char* wanted = std::getenv("KIRO_DEMO_REALTIME");
    if (kSanitizedBuild && !(wanted && std::string(wanted) == "1"))
        GTEST_SKIP() << "two minutes of real time; run in the normal build, or here with KIRO_DEMO_REALTIME=1";
    ASSERT_FALSE(programOnPath("xdotool").empty() || programOnPath("Xvfb").empty())
        << "Xvfb and xdotool are needed (scripts/deps.sh)";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    const ScratchDirectory run("kiro-demo", ScratchDirectory::BuildData);
    const fs::path& dir = run.path();

    // No sound from a test: the music plays silently on the real clock.
    const auto started = std::chrono::steady_clock::now();
    ChildProcess kiro(kKiro, dir, {}, display.environment({"SDL_AUDIODRIVER=dummy"}));
    const std::string window = display.findWindow("^KIRO$", kProgramLimitSeconds);
    ASSERT_FALSE(window.empty()) << "no KIRO window appeared\n" << kiro.err();
    const auto shotWritten = [&](const char* name) {
        return waitUntil([&] { return fs::exists(dir / name) || !kiro.running(); }, kProgramLimitSeconds) &&
               fs::exists(dir / name);
    };

    // Keys released during loading would act only when the main loop starts, on its first,
    // still dark frame: the first F11 waits until the window shows the opening.
    WindowPicture shown;
    ASSERT_TRUE(waitUntil([&] { return showsLitDemoFrames(shown = display.picture(window)) || !kiro.running(); },
                          kProgramLimitSeconds) &&
                kiro.running())
        << "the window never showed the demo's frames (" << shown.width << " x " << shown.height << ")\n"
        << kiro.err();
    EXPECT_TRUE(display.key(window, "F11"));
    ASSERT_TRUE(shotWritten("screenshot_0.tga")) << "F11 saved nothing\n" << kiro.err();

    // Then a pause with an F11 inside it. The pause began before the screenshot it took was on
    // disk, and ends after the Space that ends it was sent: the time between those two moments
    // is a lower bound of its length. Held for three seconds, during which the picture stands.
    EXPECT_TRUE(display.key(window, "space"));
    EXPECT_TRUE(display.key(window, "F11"));
    ASSERT_TRUE(shotWritten("screenshot_1.tga")) << "F11 while paused saved nothing\n" << kiro.err();
    const auto pausedBy = std::chrono::steady_clock::now();
    const WindowPicture paused = display.picture(window);
    EXPECT_FALSE(waitUntil([&] { return display.picture(window).rgb != paused.rgb; }, 3.0))
        << "the picture moved while paused";
    EXPECT_TRUE(kiro.running()) << kiro.err();
    const double pauseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pausedBy).count();
    EXPECT_TRUE(display.key(window, "space"));

    // The limit is far above the two minutes a working program takes.
    EXPECT_EQ(kiro.wait(400), 0) << kiro.err();
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("demo: the program ran %.1f s, at least %.1f s of it paused\n", runSeconds, pauseSeconds);
    // The demo clock is the wall clock minus the pause: the run lasts at least the timeline's two
    // minutes plus the pause (give or take a frame of the clock's rounding).
    EXPECT_GE(runSeconds, 120.0 + pauseSeconds - 0.5);
    EXPECT_EQ(kiro.err().find("engine:"), std::string::npos) << kiro.err();

    // Two screenshots, each a whole frame of the demo, not black.
    for (const char* name : {"screenshot_0.tga", "screenshot_1.tga"}) {
        const std::vector<uint8_t> tga = readBytes(dir / name);
        ASSERT_EQ(tga.size(), 18u + static_cast<size_t>(kW) * kH * 3) << name;
        size_t lit = 0;
        for (size_t i = 18; i < tga.size(); ++i)
            lit += tga[i] > 16 ? 1 : 0;
        EXPECT_GT(lit, tga.size() / 100) << name << " is black";
    }
    EXPECT_FALSE(fs::exists(dir / "screenshot_2.tga"));
}

}  // namespace
