#include "app/demo_script.h"

#include "audio/music_player.h"
#include "controllers/controller.h"
#include "controllers/spectrum_analyzer.h"
#include "effects/layer_background.h"
#include "effects/layer_blurlines.h"
#include "effects/layer_manscatter.h"
#include "effects/layer_pig1.h"
#include "engine/demo_engine.h"
#include "engine/timeline.h"
#include "services/data_directory.h"

namespace {

// Every layer object the script made. Layers live until the process ends and nothing deletes
// them; the list, itself never destroyed, keeps them reachable to the end (leak checkers then
// see objects still in use, not lost ones).
std::vector<Layer_Base*>& madeLayers()
{
    static std::vector<Layer_Base*>* made = new std::vector<Layer_Base*>();
    return *made;
}

}  // namespace

const std::vector<DemoLayer>& demoLayers()
{
    // name, object. Track 0 carries the 3D and line effects, track 1 the picture overlays.
    static const std::vector<DemoLayer> layers = {
        {"blurlines", []() -> Layer_Base* { return new Layer_BlurLines(53595766u); }},
        {"man1", []() -> Layer_Base* { return new Layer_ManScatter(); }},
        {"pig1", []() -> Layer_Base* { return new Layer_Pig1(); }},
        {"credits", []() -> Layer_Base* { return new Layer_Background(dataFile("creds.jpg"), true); }},
        {"greetings", []() -> Layer_Base* { return new Layer_Background(dataFile("greets.jpg"), true); }},
        {"credits2", []() -> Layer_Base* { return new Layer_Background(dataFile("creds.jpg"), false); }},
        {"greetings2", []() -> Layer_Base* { return new Layer_Background(dataFile("greets.jpg"), false); }},
        {"zorivuvad", []() -> Layer_Base* { return new Layer_Background(dataFile("zorivuvad.jpg"), true); }},
        {"piggytext", []() -> Layer_Base* { return new Layer_Background(dataFile("piggytext.jpg"), true); }},
    };
    return layers;
}

const std::vector<DemoEntry>& demoTimeline()
{
    // The clock starts at 0 and the demo ends at 120000 ms. From 60000 to 60200 ms only the
    // "greetings" overlay is drawn (on black), from 100000 ms on only the overlays of track 1.
    static const std::vector<DemoEntry> timeline = {
        // layer        track  start   end
        {"man1",        0,     0,      10500},
        {"pig1",        0,     10500,  20500},
        {"piggytext",   1,     10500,  20500},
        {"blurlines",   0,     20500,  25000},
        {"pig1",        0,     25000,  41500},
        {"zorivuvad",   1,     25000,  41500},
        {"blurlines",   0,     41500,  45000},
        {"pig1",        0,     45000,  60000},
        {"greetings",   1,     45000,  60200},
        {"blurlines",   0,     60200,  65000},
        {"pig1",        0,     65000,  83500},
        {"piggytext",   1,     65000,  83500},
        {"blurlines",   0,     83500,  90000},
        {"pig1",        0,     90000,  100000},
        {"credits",     1,     90000,  100000},
        {"greetings2",  1,     100000, 110000},
        {"credits2",    1,     110000, 120000},
    };
    return timeline;
}

void writeDemoScript(DemoEngine& engine, ControllerList& controllers, MusicPlayer& music, std::string* timelineProblem)
{
    // "musicman": the loudest of the lowest 64 spectrum entries (up to about 2.7 kHz), which
    // every layer reads.
    auto* musicman = new Controller_SpectrumAnalyzer("musicman", &music);
    musicman->configure(0, 1.0f, 1.0f, 0, 64, nullptr);
    controllers.add(musicman);
    engine.setControllers(&controllers);
    for (const DemoLayer& layer : demoLayers()) {
        Layer_Base* object = layer.create();
        madeLayers().push_back(object);
        engine.addLayer(object, layer.name);
    }

    // The timeline file when there is one and every line of it is good, else the built-in one.
    std::vector<std::string> names;
    for (const DemoLayer& layer : demoLayers())
        names.emplace_back(layer.name);
    std::vector<TimelineEntry> entries;
    std::string problem;
    const TimelineRead read = readTimelineFile(dataFile(kTimelineFileName), names, &entries, &problem);
    if (read == TimelineRead::Read) {
        engine.replaceTimeline(entries);
        return;
    }
    if (read == TimelineRead::Broken) {
        tellTimelineProblem(problem);
        if (timelineProblem)
            *timelineProblem = problem;
    }
    for (const DemoEntry& entry : demoTimeline())
        engine.addEntry(entry.layer, entry.track, entry.startMs, entry.endMs);
}
