// DemoBench: the measures of `kiro --bench` and `kiro --bench-realtime`, an instrument of a
// bench run.
//
// The run plan puts it last among the readers of a frame, after the screenshots and the
// capture, so that their reads are in the frame it measures. Its phases: around opening the
// music file and around the loading phase (loadBegins, loadEnds; a LoadProfile splits the
// loading phase by kind), before each loading picture is drawn (the layer before it finished
// loading) and after each is presented, runBegins, the main loop's first round, and after each
// presented new frame with its demo time (held pictures are no frames); with --duration it asks
// for the end of the run after the frame that reaches the end of the stretch. finish prints one
// row per timeline slot (layers, frames, median, 99th percentile, first frame, CPU share), the
// loading phase by layer and kind, the peak memory and the totals, and writes the same as JSON
// when asked, with each slot's span on the monotonic clock so that bench/own_code.sh can put
// perf's samples in their slots. Nothing of this exists in a run without a bench.
// GL state: none of its own; it draws nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/instrument.h"
#include "engine/demo_engine.h"
#include "services/load_profile.h"

struct Options;

// Whether the JSON file of --bench-json can be written the way report writes it: a regular file
// or nothing at the name, and a new file can be made in its directory (made and removed again).
// Says why not in one line when not. Called before the run, so that a bad name (a directory,
// /dev/full, /proc/version) fails before the minutes a bench takes.
bool checkBenchJsonFile(const std::string& path);

class DemoBench : public Instrument {
public:
    DemoBench(const DemoEngine& engine, const Options& options);
    ~DemoBench() override;
    DemoBench(const DemoBench&) = delete;
    DemoBench& operator=(const DemoBench&) = delete;

    // As an instrument (the header comment says when each is called); finish is report's.
    void loadBegins(LoadStep step) override;
    void loadEnds(LoadStep step, bool ok) override;
    void loadingPictureBegins(size_t) override { onLoadingPicture(); }
    void loadingPicturePresented(size_t) override { onPresent(); }
    void runBegins(const RunStart& start) override;
    void firstRound() override { onFirstPoll(); }
    void framePresented(const DemoFrame& frame) override;
    void runEnds(const RunEnd&) override { endRun(); }
    int finish() override { return report(); }

    // Prints the report on stdout and writes the JSON file if one was asked for, as a new file
    // renamed over its name once complete (an earlier file stays whole when writing fails). The
    // process exit status: 0, or 1 when loading failed, the JSON file could not be written or
    // stdout did not take the report (each said in one line).
    int report();

private:
    struct Slot {
        uint32_t startMs = 0;
        uint32_t endMs = 0;
        std::string layers;             // names in drawing order, '+' between
        std::vector<double> frameMs;
        double cpuSeconds = 0.0;
        double wallBegin = 0.0;         // CLOCK_MONOTONIC seconds: the start of the first frame
        double wallEnd = 0.0;           // and the end of the last one
        long firstTraceFrame = -1;      // index of the presented picture in a GL trace
        long lastTraceFrame = -1;
    };
    struct LayerLoad {
        std::string name;
        double startSeconds = 0.0;
        double endSeconds = 0.0;
    };

    void beginMusic();
    void endMusic();
    void beginLoad();
    void endLoad(bool ok);
    void beginRun();
    void endRun();
    void onPresent();
    void onLoadingPicture();
    void onFirstPoll();
    size_t slotFor(uint32_t timeMs) const;
    std::string json() const;

    const DemoEngine& engine_;
    const Options& options_;
    int fps_ = 0;
    LoadProfile profile_;

    std::vector<Slot> slots_;
    std::vector<LayerLoad> layerLoads_;
    long presents_ = 0;                 // every presented picture, loading screen included
    bool running_ = false;
    bool loadOk_ = false;
    double processStart_ = 0.0;
    double musicSeconds_ = 0.0;
    double musicStart_ = 0.0;
    double loadStart_ = 0.0;
    double loadEnd_ = 0.0;
    double firstPicture_ = -1.0;
    double pictureSeconds_ = 0.0;       // drawing and presenting the loading screen
    double pictureStart_ = 0.0;
    double runStart_ = 0.0;
    double runEnd_ = 0.0;
    double firstFrame_ = -1.0;
    double lastFrameEnd_ = 0.0;
    double lastCpu_ = 0.0;
    uint64_t frames_ = 0;
    uint32_t endMs_ = 0;                // --duration: the run ends after the frame at this time; 0 = none
};
