// What a saved timeline file costs the round that takes it in: reading and checking the
// shipped file (build/data/timeline.txt, the demo's layer names), putting its entries in place of
// a loaded engine's timeline (the schedule rebuilt), and checking the longest timeline the
// reader takes (4096 entries over every track). No GL: the engine's layers draw nothing.
// Figures: the time of each, from Google Benchmark.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/demo_script.h"
#include "engine/demo_engine.h"
#include "engine/timeline.h"

namespace {

std::vector<std::string> demoNames()
{
    std::vector<std::string> names;
    for (const DemoLayer& layer : demoLayers())
        names.emplace_back(layer.name);
    return names;
}

void BM_TimelineFileReadAndChecked(benchmark::State& state)
{
    const std::string path = std::string(KIRO_BINARY_DIR) + "/data/" + kTimelineFileName;
    const std::vector<std::string> names = demoNames();
    std::vector<TimelineEntry> entries;
    std::string problem;
    for (auto _ : state) {
        if (readTimelineFile(path, names, &entries, &problem) != TimelineRead::Read) {
            state.SkipWithError(("no good timeline file: " + problem).c_str());
            return;
        }
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_TimelineFileReadAndChecked);

class NothingLayer final : public Layer_Base {
public:
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void render(float) override {}
    void unload() override {}
};

void BM_TimelineReplacedInALoadedEngine(benchmark::State& state)
{
    DemoEngine engine;
    std::vector<NothingLayer> layers(demoLayers().size());
    for (size_t i = 0; i < layers.size(); ++i)
        engine.addLayer(&layers[i], demoLayers()[i].name);
    std::vector<TimelineEntry> entries;
    for (const DemoEntry& e : demoTimeline())
        entries.push_back({e.layer, e.track, e.startMs, e.endMs});
    engine.replaceTimeline(entries);
    if (!engine.load(nullptr, nullptr)) {
        state.SkipWithError("the engine did not load");
        return;
    }
    for (auto _ : state) {
        engine.replaceTimeline(entries);
        benchmark::DoNotOptimize(engine.schedule().size());
    }
    engine.stop();
}
BENCHMARK(BM_TimelineReplacedInALoadedEngine);

void BM_TimelineLargestTextChecked(benchmark::State& state)
{
    std::string text;
    const std::vector<std::string> names = {"layer"};
    for (size_t i = 0; i < kTimelineMaxEntries; ++i)
        text += "layer " + std::to_string(i % (kTimelineLastTrack + 1)) + " " + std::to_string(i * 1000) + " " +
                std::to_string(i * 1000 + 1000) + "\n";
    std::vector<TimelineEntry> entries;
    TimelineProblem problem;
    for (auto _ : state) {
        if (!parseTimeline(text, names, &entries, &problem)) {
            state.SkipWithError(problem.what.c_str());
            return;
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_TimelineLargestTextChecked);

}  // namespace
