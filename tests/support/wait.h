// waitUntil: how a test waits for something another thread or process does (a line, a file, a
// window's picture, a device that has played): it checks the condition every poll interval until
// it holds or the limit has passed. The limits tests give are far above what a healthy run takes,
// also on a busy machine, so that a wait never stands for a fixed time and a program that never
// gets there fails its test instead of hanging the suite. Header-only.
#pragma once

#include <chrono>
#include <thread>

// True as soon as condition() holds; false when it still does not after limitSeconds.
template <typename Condition>
bool waitUntil(Condition condition, double limitSeconds,
               std::chrono::milliseconds poll = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
}
