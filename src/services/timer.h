// Timer: the demo clock, and the clock sources it reads.
//
// The DemoEngine owns the only Timer and is its only user: Timer::start once when the main loop
// begins, then one Timer::update per round followed by any number of time() and delta() reads.
// DemoEngine::seek moves it with jumpTo, the slot loop with moveTo. The Timer reads a
// ClockSource (a tick counter and its ticks per second). By default that is the system's
// steady clock; tests hand it a ManualClock they step themselves, and offline rendering a FixedStepClock whose every read is exactly 1/fps later than the one
// before. The Timer's arithmetic is the same whatever the source; DemoEngine::fixedStepPictures
// runs a Timer of its own on a FixedStepClock to predict the engine's rounds. No GL state.
#pragma once

#include <atomic>
#include <cstdint>

// A monotonic tick counter.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual int64_t counter() = 0;
    virtual int64_t frequency() = 0;
};

// The system's monotonic clock (std::chrono::steady_clock) in nanosecond ticks.
class SteadyClock : public ClockSource {
public:
    int64_t counter() override;
    int64_t frequency() override;
    // The process-wide instance the Timer uses when it was given no source.
    static SteadyClock* instance();
};

// A clock that moves only when told to: microsecond ticks starting at 0. The count is atomic:
// a music player with an audio device reads it on the audio thread while a test steps it.
class ManualClock : public ClockSource {
public:
    static constexpr int64_t kTicksPerSecond = 1000000;

    int64_t counter() override { return ticks_.load(std::memory_order_relaxed); }
    int64_t frequency() override { return kTicksPerSecond; }

    void advanceMicroseconds(int64_t us) { ticks_.fetch_add(us, std::memory_order_relaxed); }
    void advanceMilliseconds(int64_t ms) { ticks_.fetch_add(ms * 1000, std::memory_order_relaxed); }
    // Puts the clock at an absolute time in milliseconds from its start.
    void setMilliseconds(int64_t ms) { ticks_.store(ms * 1000, std::memory_order_relaxed); }
    int64_t microseconds() const { return ticks_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> ticks_{0};
};

// Offline rendering: one tick per frame, fps ticks per second. The Timer reads the counter once
// in start and once per update, and every read returns one tick more than the one before, so
// each round advances the clock by exactly 1/fps s, however long the round took.
class FixedStepClock : public ClockSource {
public:
    explicit FixedStepClock(int64_t fps) : fps_(fps > 0 ? fps : 1) {}

    int64_t counter() override { return reads_++; }
    int64_t frequency() override { return fps_; }

private:
    int64_t fps_;
    int64_t reads_ = 0;
};

class Timer {
public:
    // The source the next start and every update read; null means the steady clock.
    // Not owned; it must outlive the Timer's use.
    void setClock(ClockSource* clock) { clock_ = clock; }
    ClockSource* clock() const { return clock_; }

    // Resets the clock so that time() is `offset` seconds until the first accumulating update.
    void start(float offset);
    // One step: elapsed is recomputed from the start count (so rounding does not build up in it),
    // delta is the difference of the two float elapsed values, and it is added to the
    // accumulated time only when accumulate is true (the demo passes false while paused).
    void update(bool accumulate);

    // accumulated + offset, in seconds.
    float time() const { return accumulated_ + offset_; }
    // time() in whole milliseconds: the demo time of a frame, as DemoEngine::frameTime reports it
    // and as everything that predicts the engine's rounds must count it. Truncated toward zero,
    // in float like the clock itself, and held inside the unsigned range (a timeline starting
    // near 2^32 ms would otherwise overflow the conversion).
    uint32_t timeMs() const;
    // The length of the last step in seconds.
    float delta() const { return delta_; }
    // Sets the accumulated time (the offset is kept).
    void setTime(float seconds) { accumulated_ = seconds; }
    // Puts time() at `seconds` as of this instant: reads the clock, so that the next update
    // adds only the ticks after this call. delta() is left as the last update made it.
    void jumpTo(float seconds);
    // Puts time() at `seconds` as of the last update: the next update adds what the clock ran
    // since that update, as a round that began at `seconds` would.
    void moveTo(float seconds) { accumulated_ = seconds - offset_; }
    // The seconds the clock has run since the last update (or start, or jumpTo), without
    // stepping anything. Reads the clock, which a FixedStepClock counts as a step.
    float sinceUpdate() const;

private:
    ClockSource* source() const;

    float offset_ = 0.0f;
    int64_t frequency_ = 1;
    int64_t startCount_ = 0;
    int64_t currentCount_ = 0;
    float elapsed_ = 0.0f;
    float accumulated_ = 0.0f;
    float delta_ = 0.0f;
    ClockSource* clock_ = nullptr;
};
