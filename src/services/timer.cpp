#include "services/timer.h"

#include <chrono>

int64_t SteadyClock::counter()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t SteadyClock::frequency()
{
    return 1000000000;
}

SteadyClock* SteadyClock::instance()
{
    static SteadyClock clock;
    return &clock;
}

ClockSource* Timer::source() const
{
    return clock_ ? clock_ : SteadyClock::instance();
}

void Timer::start(float offset)
{
    ClockSource* clock = source();
    elapsed_ = 0.0f;
    accumulated_ = 0.0f;
    delta_ = 0.0f;
    offset_ = offset;
    frequency_ = clock->frequency();
    // A source reporting no ticks per second would divide by zero in every update.
    if (frequency_ <= 0)
        frequency_ = 1;
    startCount_ = clock->counter();
    currentCount_ = startCount_;
}

void Timer::update(bool accumulate)
{
    const int64_t count = source()->counter();
    // The sources are monotonic; should one ever step back, the clock stands still instead of
    // handing controllers and layers a negative step.
    if (count > currentCount_)
        currentCount_ = count;
    const float previous = elapsed_;
    // Divided in double and only then rounded to float: the quotient of two large counts loses
    // its fraction in float.
    elapsed_ = static_cast<float>(static_cast<double>(currentCount_ - startCount_) / static_cast<double>(frequency_));
    delta_ = elapsed_ - previous;
    if (accumulate)
        accumulated_ += delta_;
}

void Timer::jumpTo(float seconds)
{
    const int64_t count = source()->counter();
    if (count > currentCount_)
        currentCount_ = count;
    elapsed_ = static_cast<float>(static_cast<double>(currentCount_ - startCount_) / static_cast<double>(frequency_));
    accumulated_ = seconds - offset_;
}

float Timer::sinceUpdate() const
{
    const int64_t count = source()->counter();
    if (count <= currentCount_)
        return 0.0f;
    return static_cast<float>(static_cast<double>(count - currentCount_) / static_cast<double>(frequency_));
}

uint32_t Timer::timeMs() const
{
    const float ms = time() * 1000.0f;
    if (ms <= 0.0f)
        return 0;
    if (ms >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ms);
}
