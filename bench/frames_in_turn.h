// FramesInTurn: the host of the benchmarks that compare two ways of drawing the same frames.
//
// It presents through the platform (and waits for the GL to finish, so a frame's time is its
// whole cost), and at the start of every round, in its one poll for events, notes how long the
// round before took, under the way it was drawn, then calls choose(second) to set up the other
// way: first and second alternate round by round, so whatever else the machine does slows both
// alike. After `roundsEach` rounds of each it stops the engine. median() gives the figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "engine/demo_engine.h"
#include "platform/gl.h"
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
