// FramesInTurn: the host of the benchmarks that compare two ways of drawing the same frames,
// and what those benchmarks share: the window, a steady music value, the timed run.
//
// It presents through the platform (and waits for the GL to finish, so a frame's time is its
// whole cost), and at the start of every round, in its one poll for events, notes how long the
// round before took, under the way it was drawn, then calls choose(second) to set up the other
// way: first and second alternate round by round, so whatever else the machine does slows both
// alike. After `roundsEach` rounds of each it stops the engine. median() gives the figures.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "engine/demo_engine.h"
#include "platform/gl.h"
#include "platform/gl_window.h"
#include "platform/platform.h"

class FramesInTurn final : public DemoHost {
public:
    FramesInTurn(DemoEngine& engine, int roundsEach, std::function<void(bool second)> choose)
        : engine_(engine), roundsEach_(roundsEach), choose_(std::move(choose))
    {
    }

    bool pollEvent(platform::Event*) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (rounds_ > 0) {
            const double ms = std::chrono::duration<double, std::milli>(lastEnd_ - roundStart_).count();
            (second_ ? secondMs : firstMs).push_back(ms);
        }
        if (++rounds_ > 2 * roundsEach_) {
            engine_.stop();
            return false;
        }
        second_ = rounds_ % 2 == 0;
        choose_(second_);
        roundStart_ = now;
        return false;
    }
    void present(platform::WindowHandle window) override
    {
        platform::swapBuffers(window);
        glFinish();
        lastEnd_ = std::chrono::steady_clock::now();
    }
    void sleep(unsigned) override {}

    std::vector<double> firstMs;
    std::vector<double> secondMs;

private:
    DemoEngine& engine_;
    int roundsEach_;
    std::function<void(bool)> choose_;
    bool second_ = false;
    int rounds_ = 0;
    std::chrono::steady_clock::time_point roundStart_;
    std::chrono::steady_clock::time_point lastEnd_;
};

// The middle value of a set; 0 for an empty one.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A "musicman" that stands at half volume: the layers draw the same picture every frame.
class SteadyMusic final : public Controller_Base {
public:
    SteadyMusic() : Controller_Base("musicman")
    {
        value_.count = 1;
        value_.components[0] = 0.5f;
    }
    void update(float) override {}
    void trigger() override {}
};

// Moves into the build directory (the layers read data/ from there, as kiro does) and opens the
// demo's 1024 x 768 window; false, with the benchmark skipped, when either fails.
inline bool openBenchWindow(benchmark::State& state, GLWindow& window, const char* title)
{
    if (chdir(KIRO_BINARY_DIR) != 0) {
        state.SkipWithError("no build directory");
        return false;
    }
    if (!window.create(1024, 768, 0, false, nullptr, title)) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return false;
    }
    return true;
}

// Runs the loaded engine to the host's end, timed as the benchmark's one iteration, and puts the
// medians of both ways, their ratio and the frames of each into the counters.
inline void runInTurn(benchmark::State& state, DemoEngine& engine, GLWindow& window, const FramesInTurn& host,
                      const char* firstName, const char* secondName, const char* ratioName)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine.run(window.windowHandle());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double first = median(host.firstMs);
    const double second = median(host.secondMs);
    state.counters[firstName] = first;
    state.counters[secondName] = second;
    state.counters[ratioName] = first > 0.0 ? second / first : 0.0;
    state.counters["frames_each"] = static_cast<double>(std::min(host.firstMs.size(), host.secondMs.size()));
}

// The "credits" picture overlay on track 1 of engine from startMs on, with controllers (which
// must hold a "musicman"), on a fixed step of 60 frames a second. The layer lives as long as the
// process, as the demo's layers do; loading it is the caller's (engine.load).
inline Layer_Background* addCreditsSlot(DemoEngine& engine, ControllerList* controllers, FixedStepClock* clock,
                                        uint32_t startMs)
{
    static Layer_Background* credits = new Layer_Background("data/creds.jpg", true);
    engine.setControllers(controllers);
    engine.addLayer(credits, "credits");
    engine.addEntry("credits", 1, startMs, 100000000);
    engine.setClock(clock);
    return credits;
}

// The window, controllers and engine of a bench that draws the "credits" slot from 0 ms, made
// in place. open() opens the window and adds the slot; load() loads the engine. Each is false,
// with the benchmark skipped and why, when it fails (no display, the data not built).
struct CreditsSlotBench {
    GLWindow window;
    ControllerList controllers;
    DemoEngine engine;
    FixedStepClock clock{60};
    Layer_Background* credits = nullptr;

    bool open(benchmark::State& state, const char* title)
    {
        if (!openBenchWindow(state, window, title))
            return false;
        controllers.add(new SteadyMusic());
        credits = addCreditsSlot(engine, &controllers, &clock, 0);
        return true;
    }
    bool load(benchmark::State& state)
    {
        if (engine.load(window.windowHandle(), nullptr) && credits->texture() != nullptr)
            return true;
        state.SkipWithError("the credits picture did not load (build the data first)");
        return false;
    }
};
