/*
 * Turns the callbacks of a bench run into timings, then into a text table and optional JSON. The
 * callbacks stamp wall-clock and thread CPU readings into members: loading pictures cut the
 * loading phase into per-layer loads, and presented frames add samples to timeline slots. One
 * present handler serves both phases, and running_ tells it which one it is in. The order matters:
 * the slots are built from the engine's schedule when the run begins, and the first round sets the
 * baseline that the first frame is measured from. The report and the JSON only read what was
 * gathered, so they come after the run has ended.
 */
#include "app/demo_bench.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/frame_stats.h"
#include "app/options.h"
#include "services/log.h"
#include "services/output_file.h"

namespace {

// An unset variable and one set to an empty string both read as "default".
std::string threadSetting()
{
    const char* threads = std::getenv("LP_NUM_THREADS");
    return threads && *threads ? std::string("LP_NUM_THREADS=") + threads : std::string("default");
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // An escape is six characters and the terminating zero, so eight bytes hold it.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Fixed-point text, never with an exponent: 16.66667 gives "16.667" with the default three
// decimals.
std::string number(double value, int decimals = 3)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

bool checkBenchJsonFile(const std::string& path)
{
    // The file is written as a new file beside its name and renamed over it (so that a full
    // disk never truncates a JSON file of an earlier run): what must work is making a file in
    // that directory, and the name must hold a regular file or nothing (a device, FIFO or
    // socket would be taken out of its place by the rename).
    const int error = checkReplaceableFile(path);
    // These two codes concern what already stands at the name; any other code is reported as a
    // failure to make the new file in the directory.
    if (error == EISDIR || error == EINVAL)
        logMessage("demo_bench", "cannot write the JSON file (%s: %s)", path.c_str(),
                   error == EISDIR ? "a directory" : "not a regular file");
    else if (error != 0)
        logMessage("demo_bench", "cannot write the JSON file (%s: no file can be made in its directory: %s)", path.c_str(),
                   std::strerror(error));
    return error == 0;
}

// ---------------------------------------------------------------------------------------------
// DemoBench
// ---------------------------------------------------------------------------------------------

DemoBench::DemoBench(const DemoEngine& engine, const Options& options)
    : engine_(engine), options_(options), fps_(options.bench ? (options.fps > 0 ? options.fps : kDefaultBenchFps) : 0)
{
    // The process time in the report counts from here, so the object has to be made early in the
    // program. fps_ is already settled: the given rate or the default for a fixed-step bench, and
    // 0 for real time, which the code below tests for.
    processStart_ = framestats::wallSeconds();
}

DemoBench::~DemoBench()
{
    // A run can stop between the music and the loading phase, for instance when no window could be
    // made, and the profile is then still the active one. Clearing it here keeps the global
    // pointer from outliving profile_; another object's active profile is left alone.
    if (LoadProfile::active() == &profile_)
        LoadProfile::setActive(nullptr);
}

void DemoBench::loadBegins(LoadStep step)
{
    if (step == LoadStep::Music)
        beginMusic();
    else
        beginLoad();
}

void DemoBench::loadEnds(LoadStep step, bool ok)
{
    if (step == LoadStep::Music)
        endMusic();
    else
        endLoad(ok);
}

void DemoBench::runBegins(const RunStart& start)
{
    // A bench of part of the timeline (--duration) ends with the frame that reaches its end, as
    // a capture does.
    endMs_ = options_.durationMs > 0 ? start.startMs + options_.durationMs : 0;
    beginRun();
}

void DemoBench::framePresented(const DemoFrame& frame)
{
    // A held picture moves neither lastFrameEnd_ nor the counters, so the time it took falls into
    // the interval of the next new frame.
    if (frame.held)
        return;
    onPresent();
    // The frame has been measured by now, so the one that crosses the end still counts. With a
    // start at 60000 ms and a duration of 5000, endMs_ is 65000, and a frame at 65010 is recorded
    // and then ends the run.
    if (endMs_ > 0 && frame.timeMs >= endMs_)
        requestEnd();
}

// Makes the profile active and opens the Music kind, which endMusic must close with leave. The
// profile stays active afterwards, until endLoad or the destructor clears it.
void DemoBench::beginMusic()
{
    LoadProfile::setActive(&profile_);
    musicStart_ = framestats::wallSeconds();
    profile_.enter(LoadKind::Music);
}

void DemoBench::endMusic()
{
    profile_.leave();
    musicSeconds_ = framestats::wallSeconds() - musicStart_;
}

void DemoBench::beginLoad()
{
    LoadProfile::setActive(&profile_);
    loadStart_ = framestats::wallSeconds();
}

// Runs before a loading picture is drawn, which is the moment the previous layer's load is over.
// The first call also fixes the start of the loading phase as the report counts it.
void DemoBench::onLoadingPicture()
{
    const double now = framestats::wallSeconds();
    if (firstPicture_ < 0.0)
        firstPicture_ = now;
    if (!layerLoads_.empty())
        layerLoads_.back().endSeconds = now;
    pictureStart_ = now;
}

// No picture follows the last layer, so its load is closed here. Its span therefore takes in the
// warm-up too, which the report subtracts again.
void DemoBench::endLoad(bool ok)
{
    loadEnd_ = framestats::wallSeconds();
    loadOk_ = ok;
    if (!layerLoads_.empty())
        layerLoads_.back().endSeconds = loadEnd_;
    LoadProfile::setActive(nullptr);
}

// Builds one slot from each pair of neighbouring schedule keys: keys 0, 5000 and 9000 give the
// slots 0-5000 and 5000-9000. A schedule with fewer than two keys leaves slots_ empty, and
// onPresent then records no frames.
void DemoBench::beginRun()
{
    // The slots as the engine will walk them: each from its key to the next one. The last key
    // (the end of the timeline) starts no slot.
    slots_.clear();
    const DemoEngine::Schedule& schedule = engine_.schedule();
    for (auto it = schedule.begin(); it != schedule.end(); ++it) {
        auto next = std::next(it);
        if (next == schedule.end())
            break;
        Slot slot;
        slot.startMs = it->first;
        slot.endMs = next->first;
        for (const auto& [track, entry] : it->second.active) {
            // The name stays "?" when the engine's layer list does not hold the entry's layer.
            std::string name = "?";
            for (const DemoEngine::layer_info& info : engine_.layers()) {
                if (info.layer == entry->layer) {
                    name = info.name;
                    break;
                }
            }
            if (!slot.layers.empty())
                slot.layers += '+';
            slot.layers += name;
        }
        if (slot.layers.empty())
            slot.layers = "(gap)";
        // Reserving ahead keeps vector growth out of the frames being measured. A slot of 5000 ms
        // at 60 fps gets 300 + 16 places; in real time the guess is 240 frames a second, and a
        // faster run merely reallocates.
        slot.frameMs.reserve(static_cast<size_t>((slot.endMs - slot.startMs) / 1000.0 * (fps_ > 0 ? fps_ : 240)) + 16);
        slots_.push_back(std::move(slot));
    }
    // From here on onPresent treats a picture as a frame of the run and no longer as a loading
    // picture.
    running_ = true;
    runStart_ = framestats::wallSeconds();
}

// Sets the baseline for both clocks. Without it the first frame's wall and CPU time would be
// counted from zero.
void DemoBench::onFirstPoll()
{
    lastFrameEnd_ = framestats::wallSeconds();
    lastCpu_ = framestats::threadCpuSeconds();
}

// Because the comparison is strict, a time equal to a key belongs to the slot before it: with
// starts 0, 5000 and 9000, time 5000 gives index 0 and 5001 gives index 1. Time 0 also gives 0.
// The result is 0 for an empty list as well, so the caller has to check for that first.
size_t DemoBench::slotFor(uint32_t timeMs) const
{
    // The engine draws the last slot whose key is below the time (the first one at or before
    // its key).
    size_t index = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].startMs < timeMs)
            index = i;
        else
            break;
    }
    return index;
}

void DemoBench::onPresent()
{
    // The index is taken before the branch, so loading pictures and frames share one numbering and
    // the trace indices of the slots count both.
    const long picture = presents_++;
    const double now = framestats::wallSeconds();
    if (!running_) {
        // A loading-screen picture: the next layer's load starts now.
        pictureSeconds_ += now - pictureStart_;
        // Loads are matched to layers by position alone: the picture presented when n loads are
        // listed opens the load of layer n. This relies on the engine loading layers in the order
        // of layers().
        const size_t index = layerLoads_.size();
        LayerLoad load;
        load.name = index < engine_.layers().size() ? engine_.layers()[index].name : "?";
        load.startSeconds = now;
        load.endSeconds = now;
        layerLoads_.push_back(load);
        // The profile is told the same index, which is how the report later finds a layer's times
        // by kind with seconds(i, kind).
        profile_.setGroup(index);
        return;
    }
    if (slots_.empty())
        return;
    if (firstFrame_ < 0.0)
        firstFrame_ = now;
    const double cpu = framestats::threadCpuSeconds();

    Slot& slot = slots_[slotFor(engine_.frameTime())];
    // A frame begins where the one before it ended, so the slot's span opens at the previous
    // present and not at this one.
    if (slot.frameMs.empty())
        slot.wallBegin = lastFrameEnd_;
    slot.wallEnd = now;
    slot.frameMs.push_back((now - lastFrameEnd_) * 1000.0);
    slot.cpuSeconds += cpu - lastCpu_;
    if (slot.firstTraceFrame < 0)
        slot.firstTraceFrame = picture;
    slot.lastTraceFrame = picture;
    ++frames_;

    // Both readings carry over to the next frame, so the intervals join without gaps. Presents at
    // 10.000 s and 10.016 s make a 16 ms frame.
    lastFrameEnd_ = now;
    lastCpu_ = cpu;
}

void DemoBench::endRun()
{
    runEnd_ = framestats::wallSeconds();
    running_ = false;
}

// ---------------------------------------------------------------------------------------------
// Report
// ---------------------------------------------------------------------------------------------

std::string DemoBench::json() const
{
    // Slots that drew no frame are still written, with a frame count of 0, shares of 0 and trace
    // indices of -1.
    std::ostringstream out;
    out << "{\n  \"mode\": " << jsonString(fps_ > 0 ? "fixed-step" : "real-time") << ",\n";
    out << "  \"fps\": " << fps_ << ",\n";
    out << "  \"threads\": " << jsonString(threadSetting()) << ",\n";
    out << "  \"slots\": [\n";
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        // The wall time is the sum of the slot's own frames. 0.96 s of frames with 0.48 s of CPU
        // time gives a share of 0.5000; the text table shows the same value as 50.0%.
        double wall = 0.0;
        for (double ms : s.frameMs)
            wall += ms / 1000.0;
        out << "    {\"start_ms\": " << s.startMs << ", \"end_ms\": " << s.endMs << ", \"layers\": " << jsonString(s.layers)
            << ", \"frames\": " << s.frameMs.size() << ", \"median_ms\": " << number(framestats::percentile(s.frameMs, 50))
            << ", \"p99_ms\": " << number(framestats::percentile(s.frameMs, 99))
            << ", \"first_ms\": " << number(s.frameMs.empty() ? 0.0 : s.frameMs.front())
            << ", \"max_ms\": " << number(framestats::percentile(s.frameMs, 100))
            << ", \"cpu_share\": " << number(wall > 0 ? s.cpuSeconds / wall : 0.0, 4)
            << ", \"wall_s\": [" << number(s.wallBegin, 6) << ", " << number(s.wallEnd, 6) << "]"
            << ", \"trace_frames\": [" << s.firstTraceFrame << ", " << s.lastTraceFrame << "], \"frame_ms\": [";
        for (size_t f = 0; f < s.frameMs.size(); ++f)
            out << (f ? ", " : "") << number(s.frameMs[f]);
        // JSON allows no comma after the last element, hence the test on the index.
        out << "]}" << (i + 1 < slots_.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"load\": {\n";
    out << "    \"ok\": " << (loadOk_ ? "true" : "false") << ",\n";
    // Both stamps start at -1, so a run that never showed a loading picture or never drew a frame
    // gives 0 here and not a meaningless difference.
    out << "    \"first_picture_to_first_frame_ms\": "
        << number(firstPicture_ >= 0 && firstFrame_ >= 0 ? (firstFrame_ - firstPicture_) * 1000.0 : 0.0) << ",\n";
    out << "    \"load_phase_ms\": " << number((loadEnd_ - loadStart_) * 1000.0) << ",\n";
    out << "    \"music_open_ms\": " << number(musicSeconds_ * 1000.0) << ",\n";
    out << "    \"loading_pictures_ms\": " << number(pictureSeconds_ * 1000.0) << ",\n";
    out << "    \"kinds_ms\": {";
    for (size_t k = 0; k < LoadProfile::kKinds; ++k)
        out << (k ? ", " : "") << jsonString(loadKindName(static_cast<LoadKind>(k))) << ": "
            << number(profile_.totalSeconds(static_cast<LoadKind>(k)) * 1000.0);
    out << "},\n    \"layers\": [\n";
    for (size_t i = 0; i < layerLoads_.size(); ++i) {
        const LayerLoad& l = layerLoads_[i];
        out << "      {\"name\": " << jsonString(l.name) << ", \"ms\": "
            << number((l.endSeconds - l.startSeconds - profile_.seconds(i, LoadKind::WarmUp)) * 1000.0);
        for (size_t k = 0; k < LoadProfile::kKinds; ++k)
            out << ", " << jsonString(std::string(loadKindName(static_cast<LoadKind>(k))) + "_ms") << ": "
                << number(profile_.seconds(i, static_cast<LoadKind>(k)) * 1000.0);
        out << "}" << (i + 1 < layerLoads_.size() ? "," : "") << "\n";
    }
    out << "    ]\n  },\n";
    out << "  \"peak_rss_mb\": " << number(static_cast<double>(framestats::peakResidentBytes()) / (1024.0 * 1024.0), 1) << ",\n";
    out << "  \"frames\": " << frames_ << ",\n";
    out << "  \"run_s\": " << number(runEnd_ - runStart_) << ",\n";
    out << "  \"process_s\": " << number(framestats::wallSeconds() - processStart_) << "\n}\n";
    return out.str();
}

// Prints the text report first, then writes the JSON, then checks stdout. A failure in one step
// sets the status but does not skip the steps after it.
int DemoBench::report()
{
    std::printf("kiro %s: %s, %d x %d, %s\n", fps_ > 0 ? "--bench" : "--bench-realtime",
                fps_ > 0 ? (std::to_string(fps_) + " fps fixed step").c_str() : "real-time clock", options_.width,
                options_.height, threadSetting().c_str());
    std::printf("\n%-15s %-22s %6s %9s %9s %9s %7s %7s\n", "slot ms", "layers", "frames", "median", "p99", "first",
                "p99/med", "CPU %");
    for (const Slot& s : slots_) {
        double wall = 0.0;
        for (double ms : s.frameMs)
            wall += ms / 1000.0;
        const double median = framestats::percentile(s.frameMs, 50);
        const double p99 = framestats::percentile(s.frameMs, 99);
        const std::string range = std::to_string(s.startMs) + "-" + std::to_string(s.endMs);
        std::printf("%-15s %-22s %6zu %8.2fms %8.2fms %8.2fms %7.2f %6.1f%%\n", range.c_str(), s.layers.c_str(),
                    s.frameMs.size(), median, p99, s.frameMs.empty() ? 0.0 : s.frameMs.front(), median > 0 ? p99 / median : 0.0,
                    wall > 0 ? 100.0 * s.cpuSeconds / wall : 0.0);
    }
    std::printf("%-15s %-22s %6llu\n", "all", "", static_cast<unsigned long long>(frames_));

    std::printf("\nloading phase: %.1f ms from the first loading picture to the first frame (load %.1f ms%s)\n",
                firstPicture_ >= 0 && firstFrame_ >= 0 ? (firstFrame_ - firstPicture_) * 1000.0 : 0.0,
                (loadEnd_ - loadStart_) * 1000.0, loadOk_ ? "" : ", FAILED");
    std::printf("%-14s %9s", "layer", "total");
    for (size_t k = 0; k < LoadProfile::kKinds; ++k) {
        // Music and WarmUp have rows of their own below, so they get no column here. The loop over
        // the layers must skip the same kinds, or the values would slide under the wrong headings.
        if (static_cast<LoadKind>(k) != LoadKind::Music && static_cast<LoadKind>(k) != LoadKind::WarmUp)
            std::printf(" %9s", loadKindName(static_cast<LoadKind>(k)));
    }
    std::printf(" %9s\n", "other");
    for (size_t i = 0; i < layerLoads_.size(); ++i) {
        const LayerLoad& l = layerLoads_[i];
        // The warm-up runs after the last layer's load, before the loading phase ends: it has a
        // row of its own.
        const double total =
            (l.endSeconds - l.startSeconds - profile_.seconds(i, LoadKind::WarmUp)) * 1000.0;
        double kinds = 0.0;
        std::printf("%-14s %7.1fms", l.name.c_str(), total);
        for (size_t k = 0; k < LoadProfile::kKinds; ++k) {
            if (static_cast<LoadKind>(k) == LoadKind::Music || static_cast<LoadKind>(k) == LoadKind::WarmUp)
                continue;
            const double ms = profile_.seconds(i, static_cast<LoadKind>(k)) * 1000.0;
            kinds += ms;
            std::printf(" %7.1fms", ms);
        }
        // What the listed kinds do not explain: a total of 120 ms with 90 ms in kinds leaves 30
        // ms. The lower bound of 0 keeps a kinds sum larger than the total from printing as a
        // negative time.
        std::printf(" %7.1fms\n", std::max(0.0, total - kinds));
    }
    std::printf("%-14s %7.1fms  (every timeline slot drawn once, off screen)\n", "warm-up",
                profile_.totalSeconds(LoadKind::WarmUp) * 1000.0);
    std::printf("%-14s %7.1fms\n", "music file", musicSeconds_ * 1000.0);
    // onPresent adds one entry per loading picture, so the number of entries is also the number of
    // pictures.
    std::printf("%-14s %7.1fms  (%zu pictures drawn and presented)\n", "loading screen", pictureSeconds_ * 1000.0,
                layerLoads_.size());
    std::printf("by kind:");
    for (size_t k = 0; k < LoadProfile::kKinds; ++k)
        std::printf(" %s %.1f ms%s", loadKindName(static_cast<LoadKind>(k)),
                    profile_.totalSeconds(static_cast<LoadKind>(k)) * 1000.0, k + 1 < LoadProfile::kKinds ? "," : "\n");

    std::printf("\npeak memory (ru_maxrss): %.1f MB\n",
                static_cast<double>(framestats::peakResidentBytes()) / (1024.0 * 1024.0));
    std::printf("total: %llu frames in %.2f s of main loop; process %.2f s\n", static_cast<unsigned long long>(frames_),
                runEnd_ - runStart_, framestats::wallSeconds() - processStart_);
    std::printf("\nframe: wall time between the ends of two presents (clock step, events, controllers, clear, layers,\n"
                "  buffer swap), put in the slot of the demo time the frame drew. first: the slot's first frame.\n"
                "CPU %%: the program thread's CPU time over wall time (the rest is waiting for llvmpipe's\n"
                "  rasteriser threads and the X server). The share of it spent in kiro's own code, outside the\n"
                "  GL driver and the other libraries: bench/own_code.sh runs this bench under perf record.\n");

    int status = loadOk_ ? 0 : 1;
    if (!options_.benchJson.empty()) {
        const int error = replaceFileWith(options_.benchJson, json());
        if (error != 0) {
            logMessage("demo_bench", "cannot write the JSON file (%s: %s)", options_.benchJson.c_str(), std::strerror(error));
            status = 1;
        }
    }
    // The report is output that was asked for: a stdout that cannot take it (a full disk, a
    // closed pipe) fails the run.
    const int stdoutError = std::fflush(stdout) != 0 ? errno : std::ferror(stdout) ? EIO : 0;
    if (stdoutError != 0) {
        logMessage("demo_bench", "cannot write the report on stdout (%s)", std::strerror(stdoutError));
        status = 1;
    }
    return status;
}
