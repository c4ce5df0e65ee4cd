// The demo program's command line and its script.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/demo_run.h"
#include "app/demo_script.h"
#include "app/options.h"
#include "app/timeline_jumps.h"
#include "app/window_proc.h"
#include "audio/music_player.h"
#include "engine/demo_engine.h"
#include "services/timer.h"
#include "support/log_recorder.h"

namespace {

// One accepted command line and the values it must leave in Options. An offlineFps of 0 stands for
// a run without --offline, and an empty screenshotTimes for one without shots.
struct GoodCase {
    std::vector<std::string> args;
    bool windowed;
    int offlineFps;
    std::vector<uint32_t> screenshotTimes;
    bool help;
};

TEST(Options, AcceptedCommandLines)
{
    // Both spellings, "--name value" and "--name=value", must give the same result. Screenshot
    // times come back sorted with duplicates kept, and a repeated --screenshot-at adds to the
    // list: "7,7" followed by "3" gives 3, 7, 7. The extremes are accepted values too: 100000
    // frames per second, and 4294967295 ms, the largest uint32_t.
    const GoodCase cases[] = {
        {{}, false, 0, {}, false},
        {{"--windowed"}, true, 0, {}, false},
        {{"--offline", "60"}, false, 60, {}, false},
        {{"--offline=25", "--windowed"}, true, 25, {}, false},
        {{"--offline", "100000"}, false, 100000, {}, false},
        {{"--screenshot-at", "5000"}, false, 0, {5000}, false},
        {{"--screenshot-at", "30000,0,10500"}, false, 0, {0, 10500, 30000}, false},
        {{"--screenshot-at=7,7", "--screenshot-at", "3"}, false, 0, {3, 7, 7}, false},
        {{"--screenshot-at", "4294967295"}, false, 0, {4294967295u}, false},
        {{"--help"}, false, 0, {}, true},
        {{"--windowed", "--offline", "30", "--screenshot-at", "1000,2000", "-h"}, true, 30, {1000, 2000}, true},
    };
    for (const GoodCase& c : cases) {
        Options options;
        // The -1 must not survive the parse. Rows without --offline expect 0, so parseOptions has
        // to set the default itself and not just fill in the options it meets.
        options.offlineFps = -1;
        std::string error = "untouched";
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options.windowed, c.windowed) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.offlineFps, c.offlineFps) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.screenshotTimes, c.screenshotTimes) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.help, c.help) << ::testing::PrintToString(c.args);
    }
}

// One refused command line, shared by the tests below. Where a value is malformed, mentions is
// often the value as typed; where options conflict, it is a piece of the rule's text.
struct BadCase {
    std::vector<std::string> args;
    std::string mentions;   // the message names what was wrong
};

TEST(Options, RefusedCommandLinesSayWhy)
{
    // Several rows sit one step outside a limit accepted above: 100001 against 100000 for
    // --offline, and 4294967296 (2^32) against 4294967295 for --screenshot-at. The long row of
    // nines does not fit 64 bits either, so it must be refused and not wrapped into a usable
    // number. Empty list items are refused wherever they stand: at the start, in the middle or at
    // the end.
    const BadCase cases[] = {
        {{"--fullscreen"}, "--fullscreen"},
        {{"windowed"}, "windowed"},
        {{"-w"}, "-w"},
        {{"--offline"}, "--offline"},
        {{"--offline", "0"}, "--offline"},
        {{"--offline", "-5"}, "--offline"},
        {{"--offline", "60fps"}, "60fps"},
        {{"--offline", "29.97"}, "29.97"},
        {{"--offline", "100001"}, "100001"},
        {{"--offline", "99999999999999999999999"}, "--offline"},
        {{"--offline="}, "--offline"},
        {{"--screenshot-at"}, "--screenshot-at"},
        {{"--screenshot-at", ""}, "--screenshot-at"},
        {{"--screenshot-at", "1000,"}, "1000,"},
        {{"--screenshot-at", ",1000"}, ",1000"},
        {{"--screenshot-at", "1000,,2000"}, "1000,,2000"},
        {{"--screenshot-at", "4294967296"}, "4294967296"},
        {{"--screenshot-at", "1 000"}, "1 000"},
        {{"--screenshot-at", "+5"}, "+5"},
        {{"--windowed=yes"}, "--windowed"},
        {{"--windowed", "--bogus"}, "--bogus"},
    };
    for (const BadCase& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.mentions), std::string::npos) << ::testing::PrintToString(c.args) << " -> " << error;
        // The program prints this message on one line with the usage text right after it, so a
        // line break inside the message would break that layout.
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

// Expected values for the capture, bench, size and start options. An fps or durationMs of 0 means
// that the option was not given, which is unambiguous because the parser refuses a typed 0 for
// both.
struct ShowCase {
    std::vector<std::string> args;
    std::string capturePath;
    int fps;
    uint32_t durationMs;
    int width;
    int height;
    uint32_t startMs;
    bool windowed;
};

TEST(Options, CaptureSizeAndStartCommandLines)
{
    // The word after --capture is its value even when it starts with a dash, as in "-dash.mp4". A
    // repeated --start replaces the earlier one (0, then 5, gives 5), unlike --screenshot-at,
    // which collects. The size may be written with a capital X, and a side may run from 1 to
    // 16384.
    const ShowCase cases[] = {
        {{}, "", 0, 0, 1024, 768, 0, false},
        {{"--capture", "out.mp4"}, "out.mp4", 0, 0, 1024, 768, 0, false},
        {{"--capture=my video.mp4", "--fps", "30"}, "my video.mp4", 30, 0, 1024, 768, 0, false},
        {{"--capture", "-dash.mp4", "--duration", "2500"}, "-dash.mp4", 0, 2500, 1024, 768, 0, false},
        {{"--windowed", "--size", "1280x720"}, "", 0, 0, 1280, 720, 0, true},
        {{"--size=1X1"}, "", 0, 0, 1, 1, 0, false},
        {{"--size", "16384x333"}, "", 0, 0, 16384, 333, 0, false},
        {{"--start", "61000"}, "", 0, 0, 1024, 768, 61000, false},
        {{"--start=0", "--start", "5"}, "", 0, 0, 1024, 768, 5, false},
        {{"--capture", "a.mp4", "--size", "65x49", "--start", "30000", "--duration", "1", "--fps=5"},
         "a.mp4", 5, 1, 65, 49, 30000, false},
        {{"--bench", "--start", "83500", "--duration", "3000"}, "", 0, 3000, 1024, 768, 83500, false},
        {{"--bench-realtime", "--duration=250"}, "", 0, 250, 1024, 768, 0, false},
    };
    for (const ShowCase& c : cases) {
        Options options;
        std::string error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options.capturePath, c.capturePath) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.fps, c.fps) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.durationMs, c.durationMs) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.width, c.width) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.height, c.height) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.startMs, c.startMs) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.windowed, c.windowed) << ::testing::PrintToString(c.args);
    }
}

TEST(Options, RefusedCaptureSizeAndStartSayWhy)
{
    // Besides malformed values, these rows fix which options go together. --capture excludes
    // --offline and --bench; --duration needs --capture or a bench; --fps needs --bench or
    // --capture, and --bench-realtime does not count for it. A new mode has to be placed in these
    // rules.
    const BadCase cases[] = {
        {{"--capture"}, "--capture"},
        {{"--capture="}, "--capture"},
        {{"--capture", "a.mp4", "--offline", "60"}, "--offline"},
        {{"--capture", "a.mp4", "--bench"}, "bench"},
        {{"--duration", "1000"}, "--capture or a bench"},
        {{"--offline", "60", "--duration", "1000"}, "--capture or a bench"},
        {{"--capture", "a.mp4", "--duration", "0"}, "--duration"},
        {{"--capture", "a.mp4", "--duration", "1.5"}, "1.5"},
        {{"--capture", "a.mp4", "--fps", "0"}, "--fps"},
        {{"--fps", "30"}, "--fps needs --bench or --capture"},
        {{"--offline", "60", "--fps=30"}, "--fps needs --bench or --capture"},
        {{"--bench-realtime", "--fps", "30"}, "--fps needs --bench or --capture"},
        {{"--size", "1280"}, "1280"},
        {{"--size", "1280x"}, "1280x"},
        {{"--size", "x720"}, "x720"},
        {{"--size", "0x720"}, "0x720"},
        {{"--size", "1280x0"}, "1280x0"},
        {{"--size", "16385x100"}, "16385x100"},
        {{"--size", "-1280x720"}, "-1280x720"},
        {{"--size", "1280x720x3"}, "1280x720x3"},
        {{"--size", "1280*720"}, "1280*720"},
        {{"--size"}, "--size"},
        {{"--start", "-5"}, "-5"},
        {{"--start", "61s"}, "61s"},
        {{"--start", "4294967296"}, "4294967296"},
        {{"--start"}, "--start"},
    };
    for (const BadCase& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.mentions), std::string::npos) << ::testing::PrintToString(c.args) << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST(Options, HudShowsTheHudFromTheStartAndTakesNoValue)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions({}, &options, &error)) << error;
    EXPECT_FALSE(options.hud);
    ASSERT_TRUE(parseOptions({"--windowed", "--hud", "--offline", "10"}, &options, &error)) << error;
    EXPECT_TRUE(options.hud);
    EXPECT_TRUE(options.windowed);
    // A switch given a value is an error, even a value that looks like "on", so that "--hud=0"
    // cannot be taken for a way to turn it on.
    EXPECT_FALSE(parseOptions({"--hud=1"}, &options, &error));
    EXPECT_NE(error.find("--hud takes no value"), std::string::npos) << error;
}

TEST(Options, DataNamesTheDataDirectoryAndVersionTakesNoValue)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions({}, &options, &error)) << error;
    EXPECT_TRUE(options.dataDirectory.empty()) << "without --data the directory is looked for";
    EXPECT_FALSE(options.version);
    ASSERT_TRUE(parseOptions({"--data", "/opt/kiro data/", "--windowed"}, &options, &error)) << error;
    EXPECT_EQ(options.dataDirectory, "/opt/kiro data/");
    // The same Options object is parsed into again, so the path of the previous call must be
    // replaced. Paths are kept as typed: the trailing slash above and the relative ".." here come
    // back unchanged.
    ASSERT_TRUE(parseOptions({"--data=../content", "--version"}, &options, &error)) << error;
    EXPECT_EQ(options.dataDirectory, "../content");
    EXPECT_TRUE(options.version);
    // A missing value and an empty one get different messages. "--data" as the last word has
    // nothing to take, while "--data=" and an empty argument do supply a value, which names no
    // directory.
    const BadCase cases[] = {
        {{"--data"}, "--data needs a value"},
        {{"--data="}, "--data needs a directory"},
        {{"--data", ""}, "--data needs a directory"},
        {{"--version=2"}, "--version takes no value"},
    };
    for (const BadCase& c : cases) {
        EXPECT_FALSE(parseOptions(c.args, &options, &error)) << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.mentions), std::string::npos) << ::testing::PrintToString(c.args) << " -> " << error;
    }
    EXPECT_EQ(versionText().rfind("kiro ", 0), 0u) << versionText();
}

// --music-value: a number from 0 to 1, the range of the music's own values.
TEST(Options, MusicValueTakesANumberFromZeroToOne)
{
    // The bounds 0 and 1 are themselves accepted, as are a number without a leading digit and one
    // with an exponent. The comparison allows a few units of float rounding, since 0.1 has no
    // exact binary form.
    for (const auto& [text, value] : std::vector<std::pair<std::string, float>>{
             {"0", 0.0f}, {"1", 1.0f}, {"0.25", 0.25f}, {".5", 0.5f}, {"1e-1", 0.1f}}) {
        Options options;
        std::string error;
        ASSERT_TRUE(parseOptions({"--music-value", text}, &options, &error)) << text << ": " << error;
        EXPECT_FLOAT_EQ(options.musicValue, value) << text;
    }
    // A negative default can serve as the "not given" mark because the parser refuses negative
    // values, so it never collides with a typed one.
    Options none;
    EXPECT_LT(none.musicValue, 0.0f) << "without the option the music gives the value";
    // "nan" needs a refusal of its own kind: comparisons with NaN are false, so a check written as
    // "below 0 or above 1" would let it through. "0.5x" shows that the whole text must be a
    // number, not just its beginning.
    for (const char* text : {"", "1.5", "-0.1", "half", "0.5x", "nan", "inf"}) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions({"--music-value", text}, &options, &error)) << text;
        EXPECT_NE(error.find("--music-value"), std::string::npos) << text << " -> " << error;
    }
}

TEST(Options, UsageNamesEveryOption)
{
    const std::string usage = usageText();
    for (const char* option : {"--windowed", "--offline FPS", "--screenshot-at MS", "--help", "--capture FILE.mp4",
                               "--fps N", "--duration MS", "--size WxH", "--start MS", "--hud", "F1 shows",
                               "--data DIR", "--version", "--music-value V", "HUD's strip"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_EQ(usage.rfind("usage: kiro", 0), 0u);
}

TEST(Options, UsageNamesEveryKey)
{
    const std::string usage = usageText();
    // The L key is searched with its line break and spacing because a bare "L" would already be
    // found in "FILE.mp4" and prove nothing. Changing the indentation of the key list in the usage
    // text therefore fails this test.
    for (const char* key : {"Escape", "Space", "F11", "Left, Right", "Shift", "Page Up, Page Down", "Home", "\n    L  "})
        EXPECT_NE(usage.find(key), std::string::npos) << key;
}

// ---------------------------------------------------------------------------------------------
// The demo script
// ---------------------------------------------------------------------------------------------

// The nine layer names in the order the demo registers (and loads) them.
const std::vector<std::string> kLayerOrder = {"blurlines", "man1", "pig1", "credits", "greetings",
                                              "credits2", "greetings2", "zorivuvad", "piggytext"};

TEST(DemoScript, LayersAreRegisteredOnceEachInTheDemoOrder)
{
    // The search for a name starts just after the place of the one before it, so a repeated or
    // misplaced layer is not found. After "pig1" at index 2, next is 3, and neither a second
    // "pig1" nor "man1" can match. The test checks order and uniqueness; a shorter list in the
    // right order passes as well.
    size_t next = 0;
    for (const DemoLayer& layer : demoLayers()) {
        ASSERT_NE(layer.create, nullptr) << layer.name;
        const auto at = std::find(kLayerOrder.begin() + static_cast<std::ptrdiff_t>(next), kLayerOrder.end(), layer.name);
        ASSERT_NE(at, kLayerOrder.end()) << layer.name << " is not a demo layer, or comes out of order";
        next = static_cast<size_t>(at - kLayerOrder.begin()) + 1;
    }
}

// A layer that draws nothing and always loads. The timeline tests need it just for its address, by
// which they turn an engine entry back into a name.
struct NamedLayer : Layer_Base {
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void render(float) override {}
    void unload() override {}
};

// The timeline written into an engine whose layers are stand-ins under the demo's names.
class DemoTimeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& name : kLayerOrder) {
            // The engine is handed raw pointers, so the layers live behind unique_ptr: their
            // addresses stay the same while the vector grows. Index i in layers matches index i in
            // kLayerOrder, and the lookups by address below depend on that.
            layers.push_back(std::make_unique<NamedLayer>());
            engine.addLayer(layers.back().get(), name);
        }
        for (const DemoEntry& e : demoTimeline())
            ASSERT_TRUE(engine.addEntry(e.layer, e.track, e.startMs, e.endMs)) << e.layer;
        // The schedule is built here by hand because the tests that read it through shownAt
        // neither load nor run this engine.
        engine.buildSchedule();
    }

    // The layer names shown in the slot in use at time t (the last slot whose key is below t;
    // the first slot at t = 0), by ascending track.
    std::vector<std::string> shownAt(uint32_t t) const
    {
        // The comparison is strict, so a slot begins just after its key. At 10500 the next key is
        // 10500, which is not below t, and the walk stays in the first slot (man1); at 10501 it
        // moves on. For the same reason 120000 still reads the last scene. The walk needs a
        // schedule with at least one slot, since std::next of an empty map's begin is undefined.
        auto slot = engine.schedule().begin();
        while (std::next(slot) != engine.schedule().end() && std::next(slot)->first < t)
            ++slot;
        std::vector<std::string> names;
        for (const auto& [track, e] : slot->second.active) {
            for (size_t i = 0; i < layers.size(); ++i) {
                if (layers[i].get() == e->layer)
                    names.push_back(kLayerOrder[i]);
            }
        }
        return names;
    }

    DemoEngine engine;
    std::vector<std::unique_ptr<NamedLayer>> layers;
};

TEST_F(DemoTimeline, RunsFromZeroToTwoMinutes)
{
    EXPECT_EQ(demoTimeline().size(), 17u);
    EXPECT_EQ(engine.firstStart(), 0u);
    EXPECT_EQ(engine.lastEnd(), 120000u);
}

TEST_F(DemoTimeline, ShowsTheScenesUnderTheOverlays)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(shownAt(0), (Names{"man1"}));
    EXPECT_EQ(shownAt(10500), (Names{"man1"}));
    EXPECT_EQ(shownAt(10501), (Names{"pig1", "piggytext"}));
    EXPECT_EQ(shownAt(22000), (Names{"blurlines"}));
    EXPECT_EQ(shownAt(30000), (Names{"pig1", "zorivuvad"}));
    EXPECT_EQ(shownAt(50000), (Names{"pig1", "greetings"}));
    // From 60000 to 60200 only the greetings overlay, on black.
    EXPECT_EQ(shownAt(60001), (Names{"greetings"}));
    EXPECT_EQ(shownAt(60200), (Names{"greetings"}));
    EXPECT_EQ(shownAt(60201), (Names{"blurlines"}));
    EXPECT_EQ(shownAt(95000), (Names{"pig1", "credits"}));
    // From 100000 on only the overlays of track 1.
    EXPECT_EQ(shownAt(100001), (Names{"greetings2"}));
    EXPECT_EQ(shownAt(119999), (Names{"credits2"}));
    EXPECT_EQ(shownAt(120000), (Names{"credits2"}));
}

TEST_F(DemoTimeline, NeverLeavesAGap)
{
    for (const auto& [key, slot] : engine.schedule()) {
        // The slot keyed at the end of the timeline is excused because no entry has to run beyond
        // it. An empty slot anywhere earlier would mean a stretch of black between two scenes.
        if (key != engine.lastEnd()) {
            EXPECT_FALSE(slot.active.empty()) << "nothing shown after " << key << " ms";
        }
    }
}

// Notes what the first picture shows and where the music is at that moment, then stops the
// engine.
class FirstPictureHost : public DemoHost {
public:
    FirstPictureHost(DemoEngine& engine, const MusicPlayer& music) : engine_(engine), music_(music) {}

    bool pollEvent(platform::Event*) override { return false; }
    void present(platform::WindowHandle) override
    {
        // The draw list is read up to drawCount(), and the times are taken before stop(), so what
        // is noted belongs to the picture being presented. The stop ends run() after this one
        // picture.
        for (size_t i = 0; i < engine_.drawCount(); ++i)
            drawn.push_back(engine_.drawList()[i]->layer);
        frameTime = engine_.frameTime();
        musicTime = music_.time();
        engine_.stop();
    }
    void sleep(unsigned) override {}

    std::vector<const Layer_Base*> drawn;
    uint32_t frameTime = 0;
    // Starts at -1 so that a run that never presented a picture cannot pass for one whose music
    // stands at 0.
    int32_t musicTime = -1;

private:
    DemoEngine& engine_;
    const MusicPlayer& music_;
};

TEST_F(DemoTimeline, AStartTimeBeginsTheTimelineAndTheMusicThere)
{
    struct Case {
        uint32_t startMs;
        std::vector<std::string> shown;
    };
    // The times are picked at edges. 60100 lies in the stretch with the greetings overlay alone,
    // 100000 is itself a slot key, so the picture one step later must already show the new slot,
    // and 119990 puts the first picture at about 120000, the very end of the timeline, where the
    // last scene must still be drawn.
    for (const Case& c : {Case{61000, {"blurlines"}}, Case{60100, {"greetings"}}, Case{0, {"man1"}},
                          Case{100000, {"greetings2"}}, Case{119990, {"credits2"}}}) {
        // Each start time gets an engine of its own, because the first picture stops the run. The
        // layers are borrowed from the fixture, whose own engine is not run here.
        DemoEngine run;
        for (size_t i = 0; i < layers.size(); ++i)
            run.addLayer(layers[i].get(), kLayerOrder[i]);
        for (const DemoEntry& e : demoTimeline())
            run.addEntry(e.layer, e.track, e.startMs, e.endMs);
        // The demo clock takes a 1/100 s step per round; the music's clock stands, so its
        // position is where the start put it.
        FixedStepClock steps(100);
        run.setClock(&steps);
        ManualClock standing;
        MusicPlayer music;
        music.setClock(&standing);
        ASSERT_TRUE(music.open(std::string(KIRO_DATA_DIR) + "/olv.mp3")) << "the build makes data/olv.mp3";
        FirstPictureHost host(run, music);
        run.setHost(&host);
        ASSERT_TRUE(run.load(nullptr, nullptr));

        // The start is set after loading and before play() and run(), so the engine and the music
        // both begin from c.startMs. With the music's clock standing still, any other position in
        // the first picture would come from the start itself.
        startDemoAt(run, music, c.startMs);
        music.play();
        run.run(nullptr);

        std::vector<std::string> names;
        for (const Layer_Base* layer : host.drawn) {
            for (size_t i = 0; i < layers.size(); ++i) {
                if (layers[i].get() == layer)
                    names.push_back(kLayerOrder[i]);
            }
        }
        EXPECT_EQ(names, c.shown) << "start " << c.startMs;
        // The first picture is one step after the start (the truncation to ms may take one off).
        EXPECT_NEAR(static_cast<double>(host.frameTime), c.startMs + 10.0, 1.0) << "start " << c.startMs;
        EXPECT_EQ(host.musicTime, static_cast<int32_t>(c.startMs)) << "start " << c.startMs;
        music.close();
    }
}

// ---------------------------------------------------------------------------------------------
// The window procedure
// ---------------------------------------------------------------------------------------------

// Hands the engine one round of events at a time (the clock moving 250 ms per round) and notes
// the engine's state at the start of every round's pump.
class KeyHost : public DemoHost {
public:
    KeyHost(DemoEngine& engine, ManualClock& clock, std::vector<std::vector<platform::Event>> rounds)
        : engine_(engine), clock_(clock), rounds_(std::move(rounds)) {}

    bool pollEvent(platform::Event* event) override
    {
        // next_ is 0 just at the first call of a pump: handing out an event raises it, and the
        // call that finds none left resets it. That gives one note per round, also for a round
        // without events. The note shows the state before this round's keys, so a key's effect
        // appears in the following entry.
        if (next_ == 0) {
            states.push_back(engine_.state());
            if (music)
                musicPaused.push_back(music->paused());
        }
        if (round_ < rounds_.size() && next_ < rounds_[round_].size()) {
            *event = rounds_[round_][next_++];
            return true;
        }
        next_ = 0;
        ++round_;
        // The clock moves after the round's last event, so a seek made by a key reads the clock
        // before the step, and the 250 ms count for the next round. Once the listed rounds are
        // used up the pumps are empty but still advance, which lets a run reach the end of its
        // timeline. Quarter seconds are exact in float, so the tests can compare demo times for
        // equality.
        clock_.advanceMilliseconds(250);
        return false;
    }
    void present(platform::WindowHandle) override
    {
        ++presents;
        shown.push_back(engine_.frameTime());
    }
    void sleep(unsigned) override {}

    std::vector<DemoEngine::State> states;
    std::vector<uint32_t> shown;        // the demo time of every picture presented
    MusicPlayer* music = nullptr;       // when set, whether it is paused is noted with the state
    std::vector<bool> musicPaused;
    int presents = 0;

private:
    DemoEngine& engine_;
    ManualClock& clock_;
    std::vector<std::vector<platform::Event>> rounds_;
    size_t round_ = 0;
    size_t next_ = 0;
};

struct CountingLayer : Layer_Base {
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void render(float) override { ++renders; }
    void unload() override { ++unloads; }
    int renders = 0;
    int unloads = 0;
};

// Builds an event without Shift; withShift adds it. repeat marks a KeyDown sent again while the
// key is held.
platform::Event event(platform::EventType type, platform::Key key = platform::Key::Unknown, bool repeat = false)
{
    return {type, key, repeat};
}

class WindowProcTest : public ::testing::Test {
protected:
    // Plays the given rounds through the real window procedure and copies the notes out, because
    // the host lives only as long as this call. Call it once per fixture, since it registers the
    // layer and its entry with the engine. The entry lasts 100 s, far longer than the few rounds
    // of these tests, so a run ends by its keys and not by the timeline.
    void run(std::vector<std::vector<platform::Event>> rounds, MusicPlayer* music = nullptr)
    {
        KeyHost keyHost(engine, clock, std::move(rounds));
        keyHost.music = music;
        engine.setHost(&keyHost);
        engine.setClock(&clock);
        engine.setWindowProc(demoWindowProc);
        setKeyTargets({&engine, music, nullptr});
        engine.addLayer(&layer, "layer");
        engine.addEntry("layer", 0, 0, 100000);
        ASSERT_TRUE(engine.load(nullptr, nullptr));
        engine.run(nullptr);
        states = keyHost.states;
        musicPaused = keyHost.musicPaused;
        // The key targets are kept outside the engine and outlast this call, so they are cleared
        // before the fixture's engine and the caller's music go away.
        setKeyTargets({});
    }

    ManualClock clock;
    DemoEngine engine;
    CountingLayer layer;
    std::vector<DemoEngine::State> states;
    std::vector<bool> musicPaused;
};

using platform::EventType;
using platform::Key;

TEST_F(WindowProcTest, KeysActOnReleaseOnly)
{
    run({
        {event(EventType::KeyDown, Key::Escape), event(EventType::KeyDown, Key::Space),
         event(EventType::KeyDown, Key::F11)},
        {event(EventType::KeyDown, Key::Escape, true), event(EventType::KeyDown, Key::Space, true)},
        {event(EventType::Other), event(EventType::KeyUp, Key::Unknown)},
        {event(EventType::KeyUp, Key::Space)},
        {},
        {event(EventType::KeyUp, Key::Space)},
        {},
        {event(EventType::KeyUp, Key::Escape)},
    });
    using S = DemoEngine::State;
    // The presses and repeats of the first rounds change nothing. The Space released in round 3
    // shows as Paused from round 4, the one released in round 5 as Running from round 6, and the
    // Escape of round 7 comes after the last note, so it is seen in engine.state() instead.
    EXPECT_EQ(states, (std::vector<S>{S::Running, S::Running, S::Running, S::Running, S::Paused, S::Paused,
                                      S::Running, S::Running}));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    EXPECT_EQ(layer.unloads, 1);
    // Drawn in the rounds before the pause, the round of the resume and the one after it.
    EXPECT_EQ(layer.renders, 5);
    EXPECT_FALSE(demoPaused());
}

TEST_F(WindowProcTest, SpacePausesAndResumesTheMusicWithTheClock)
{
    MusicPlayer music;
    ASSERT_TRUE(music.open(std::string(KIRO_DATA_DIR) + "/olv.mp3")) << "the build makes data/olv.mp3";
    music.play();
    ASSERT_TRUE(music.playing());
    run({{}, {event(EventType::KeyUp, Key::Space)}, {}, {event(EventType::KeyUp, Key::Space)}, {},
         {event(EventType::KeyUp, Key::Escape)}},
        &music);
    using S = DemoEngine::State;
    // The engine and the music must change in the same entries of both lists: Space in round 1
    // shows in round 2, and Space in round 3 shows in round 4.
    EXPECT_EQ(states, (std::vector<S>{S::Running, S::Running, S::Paused, S::Paused, S::Running, S::Running}));
    EXPECT_EQ(musicPaused, (std::vector<bool>{false, false, true, true, false, false}));
    // Escape stops the engine but not the music, which the test closes itself.
    EXPECT_TRUE(music.playing());
    music.close();
}

TEST_F(WindowProcTest, AQuitRequestStopsTheEngine)
{
    run({{}, {event(EventType::Quit)}, {}});
    // Three rounds are offered but two are pumped: the quit in the second ends the loop before a
    // third can begin.
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    EXPECT_EQ(layer.unloads, 1);
}

TEST_F(WindowProcTest, SpaceAfterEscapeLeavesTheEngineStopped)
{
    // Both keys come in one round, so the Space would arrive after the stop but before the loop is
    // left. It must not turn Stopped into Paused or Running; the one render is that of the first
    // round.
    run({{}, {event(EventType::KeyUp, Key::Escape), event(EventType::KeyUp, Key::Space)}, {}});
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    EXPECT_EQ(layer.renders, 1);
}

// The timeline keys, on slots starting at 0, 10000 and 30000 (the end at 40000), the clock
// moving 250 ms per round.
class TimelineKeysTest : public ::testing::Test {
public:
    // Public, unlike the run of WindowProcTest, because the key table test calls it on objects it
    // makes itself. timelineKeys false stands for a run outside real-time play. With music, the
    // TimelineJumps instrument is hooked into the engine's frames, so that the music follows the
    // jumps and they are reported.
    void run(uint32_t startMs, std::vector<std::vector<platform::Event>> rounds, bool timelineKeys = true,
             MusicPlayer* music = nullptr)
    {
        KeyHost keyHost(engine, clock, std::move(rounds));
        keyHost.music = music;
        engine.setHost(&keyHost);
        engine.setClock(&clock);
        engine.setWindowProc(demoWindowProc);
        TimelineJumps jumps(&engine, music);
        InstrumentList instruments;
        instruments.add(&jumps);
        if (music)
            engine.setFrameHooks(instruments.frameHooks());
        KeyTargets targets{&engine, keyHost.music, nullptr};
        targets.timelineKeys = timelineKeys;
        setKeyTargets(targets);
        engine.addLayer(&layer, "layer");
        // Three entries of one layer, end to end, give slot starts at 0, 10000 and 30000 without a
        // change of layer, so the tests look at times alone.
        engine.addEntry("layer", 0, 0, 10000);
        engine.addEntry("layer", 0, 10000, 30000);
        engine.addEntry("layer", 0, 30000, 40000);
        ASSERT_TRUE(engine.load(nullptr, nullptr));
        engine.setStartTime(startMs);
        engine.run(nullptr);
        shown = keyHost.shown;
        states = keyHost.states;
        musicPaused = keyHost.musicPaused;
        setKeyTargets({});
        // The hooks come from instruments and jumps, which are local to this call, so the engine,
        // which lives on in the fixture, must let go of them here.
        engine.setFrameHooks({});
    }

    ManualClock clock;
    DemoEngine engine;
    CountingLayer layer;
    std::vector<uint32_t> shown;
    std::vector<DemoEngine::State> states;
    std::vector<bool> musicPaused;
};

platform::Event withShift(platform::Event e)
{
    e.shift = true;
    return e;
}

struct KeyCase {
    const char* name;
    std::vector<platform::Event> keys;  // pumped in the round at 20250, the picture at 20000 on screen
    uint32_t shownNext;                 // the demo time of that round's picture
};

TEST(TimelineKeys, EachKeyMovesTheDemoWhereItSays)
{
    const platform::Event right = event(EventType::KeyUp, Key::Right), left = event(EventType::KeyUp, Key::Left);
    // Steps count from the picture on screen, not from the clock: Right at 20250 gives 20000 +
    // 5000 = 25000. A second key in the same round counts from the first one's target, so Left
    // twice gives 10000. Shift counts if it was down at the press or at the release. Page Up goes
    // to the slot before the current one, from the middle of 10000..30000 to 0, and Page Down has
    // no target at 40000, which is an end and not a slot.
    const KeyCase cases[] = {
        {"Right", {right}, 25000},
        {"Shift+Right", {withShift(right)}, 21000},
        {"Shift let go before Right", {withShift(event(EventType::KeyDown, Key::Right)), right}, 21000},
        {"Left", {left}, 15000},
        {"Shift+Left", {withShift(left)}, 19000},
        {"Left twice", {left, left}, 10000},
        {"Page Down", {event(EventType::KeyUp, Key::PageDown)}, 30000},
        {"Page Up", {event(EventType::KeyUp, Key::PageUp)}, 0},
        {"Page Down twice: the last slot has no next one", {event(EventType::KeyUp, Key::PageDown),
                                                            event(EventType::KeyUp, Key::PageDown)}, 30000},
        {"Home: the first entry's start, not --start's", {event(EventType::KeyUp, Key::Home)}, 0},
        {"Right held down: nothing before the release", {event(EventType::KeyDown, Key::Right),
                                                         event(EventType::KeyDown, Key::Right, true)}, 20250},
    };
    for (const KeyCase& c : cases) {
        // A fresh fixture for each row, since run registers layers and entries and can be used
        // once per engine. TestBody is pure virtual in ::testing::Test and has to be defined
        // before the type can be created.
        struct Run : TimelineKeysTest {
            void TestBody() override {}
        } t;
        t.run(20000, {{}, c.keys, {}, {event(EventType::KeyUp, Key::Escape)}});
        ASSERT_GE(t.shown.size(), 3u) << c.name;
        EXPECT_EQ(t.shown[0], 20000u) << c.name;
        EXPECT_EQ(t.shown[1], c.shownNext) << c.name;
        // One round later the demo is exactly 250 ms on: the time spent before the jump is neither
        // added to the new position nor lost from the next step.
        EXPECT_EQ(t.shown[2], c.shownNext + 250) << c.name;
    }
}

TEST_F(TimelineKeysTest, OutsideRealTimePlayTheyDoNothing)
{
    run(20000, {{}, {event(EventType::KeyUp, Key::Right), event(EventType::KeyUp, Key::Home),
                     event(EventType::KeyUp, Key::PageDown), event(EventType::KeyUp, Key::L)},
                {event(EventType::KeyUp, Key::Escape)}},
        false);
    // Two pictures one plain step apart: Right, Home, Page Down and L left the time alone. Escape
    // is not a timeline key and still ends the run in the third round.
    EXPECT_EQ(shown, (std::vector<uint32_t>{20000, 20250}));
    EXPECT_FALSE(engine.slotLoop());
}

TEST_F(TimelineKeysTest, LLoopsTheSlotInUseUntilPressedAgain)
{
    const platform::Event l = event(EventType::KeyUp, Key::L);
    // Twelve rounds, empty but for the two L keys. L in round 1 (39250) turns the loop on, round 4
    // would reach 40000 and starts again at 30000, and L in round 8 (31000) turns it off. The
    // remaining 9000 ms take 36 more rounds, which the host supplies as empty ones after the list
    // is used up.
    std::vector<std::vector<platform::Event>> rounds(12);
    rounds[1] = {l};
    rounds[8] = {l};
    run(39000, rounds);
    // 40000 is the slot's end (and the timeline's): back to 30000 instead of ending; after the
    // second L the run goes on to the end of the timeline.
    ASSERT_GE(shown.size(), 9u);
    EXPECT_EQ((std::vector<uint32_t>(shown.begin(), shown.begin() + 9)),
              (std::vector<uint32_t>{39000, 39250, 39500, 39750, 30000, 30250, 30500, 30750, 31000}));
    EXPECT_EQ(shown.back(), 40000u);
    // A single picture at 30000 means that the loop went back once and did not act again after the
    // second L.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 30000u), 1);
    EXPECT_FALSE(engine.slotLoop());
}

// With the run's timeline jumps instrument, the music follows every jump, also while paused, and each jump
// is said on stderr with the demo time and the music's audio path (here the decoder) at once.
TEST_F(TimelineKeysTest, TheMusicFollowsEveryJumpAndEachIsSaid)
{
    MusicPlayer music;
    // The music and the demo share one hand-stepped clock and both start at 20000, so the times in
    // the log can be compared to the millisecond, with no tolerance for real time passing.
    music.setClock(&clock);
    ASSERT_TRUE(music.open(std::string(KIRO_DATA_DIR) + "/olv.mp3")) << "the build makes data/olv.mp3";
    music.setTime(20000);
    music.play();
    const platform::Event space = event(EventType::KeyUp, Key::Space);
    LogRecorder logged;
    run(20000, {{}, {event(EventType::KeyUp, Key::Right)}, {}, {event(EventType::KeyUp, Key::PageDown)}, {space},
                {event(EventType::KeyUp, Key::Left)}, {}, {space}, {event(EventType::KeyUp, Key::Home)}, {},
                {event(EventType::KeyUp, Key::Escape)}},
        true, &music);
    const std::string said = logged.text();
    // Page Down is pressed from 25250 and goes to the slot at 30000. Space then stops the clock at
    // 30250, and the Left pressed while paused counts from there: 30250 - 5000 = 25250.
    EXPECT_EQ(said, "timeline: moved to 0:25.000, at 0:25.000, music at 0:25.000\n"
                    "timeline: moved to 0:30.000, at 0:30.000, music at 0:30.000\n"
                    // Paused (at 30250): the demo and the music stand at the new time.
                    "timeline: moved to 0:25.250, at 0:25.250, music at 0:25.250\n"
                    "timeline: moved to 0:00.000, at 0:00.000, music at 0:00.000\n");
    using S = DemoEngine::State;
    EXPECT_EQ(states, (std::vector<S>{S::Running, S::Running, S::Running, S::Running, S::Running, S::Paused, S::Paused,
                                      S::Paused, S::Running, S::Running, S::Running}));
    EXPECT_EQ(musicPaused, (std::vector<bool>{false, false, false, false, false, true, true, true, false, false, false}));
    // The picture of the paused seek once, then the run on from there.
    EXPECT_EQ(shown, (std::vector<uint32_t>{20000, 25000, 25250, 30000, 25250, 25250, 0, 250}));
    // Silent mode: the decoder catches up with the position clock in the spectrum's update.
    music.updateSpectrum();
    EXPECT_EQ(music.outputFrames(), music.positionFrames());
    // A lower bound, since the shared clock also moves in pumps that follow the last picture's
    // clock reading, and the music is still playing.
    EXPECT_GE(music.time(), 250);
    music.close();
}

}  // namespace
