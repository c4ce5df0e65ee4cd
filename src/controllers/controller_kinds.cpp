#include "controllers/controller_kinds.h"

#include <utility>

#include "math/vec.h"

Controller_Curve::Controller_Curve(std::string name) : Controller_Base(std::move(name)) { value_.count = 1; }

void Controller_Curve::update(float dt)
{
    t_ += dt;
    if (t_ > 1.0f)
        t_ = 1.0f;
    // Bernstein weights of degree 9, in single precision: 9! * t^i * (1 - t)^(9 - i) /
    // (i! * (9 - i)!). At t = 0 and t = 1 every weight but one has a zero power, so the curve
    // starts exactly at P0 and ends exactly at P9.
    const float oneMinusT = 1.0f - t_;
    const float degreeFactorial = factorial(9);
    float sum = 0.0f;
    for (uint32_t i = 0; i < 10; ++i) {
        weights_[i] = degreeFactorial * powFloat(t_, static_cast<float>(i)) *
                      powFloat(oneMinusT, static_cast<float>(9 - i)) / (factorial(i) * factorial(9 - i));
        sum += points_[i] * weights_[i];
    }
    value_.components[0] = sum;
}

void Controller_Curve::trigger() { t_ = 0.0f; }

void Controller_Curve::setControlPoints(float p0, float p1, float p2, float p3, float p4, float p5, float p6,
                                        float p7, float p8, float p9)
{
    const float p[10] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9};
    for (int i = 0; i < 10; ++i)
        points_[i] = p[i];
}

Controller_Filter::Controller_Filter(std::string name) : Controller_Base(std::move(name)) {}

void Controller_Filter::update(float)
{
    for (uint32_t i = 0; i < value_.count; ++i)
        value_.components[i] = a_->components[i] * b_->components[i];
}

void Controller_Filter::setInputs(const ControllerValue* a, const ControllerValue* b)
{
    if (a == nullptr || b == nullptr) {
        a_ = nullptr;
        b_ = nullptr;
        value_.count = 0;
        return;
    }
    a_ = a;
    b_ = b;
    uint32_t count = a->count > b->count ? a->count : b->count;
    // A count beyond the six components would make update read and write past the blocks.
    if (count > 6)
        count = 6;
    value_.count = count;
}

Controller_SineGenerator::Controller_SineGenerator(std::string name) : Controller_Base(std::move(name))
{
    value_.count = 1;
}

void Controller_SineGenerator::update(float dt)
{
    time_ += dt;
    // The argument is formed and rounded in float before the sine is taken: pi, not 2 pi.
    const float argument = time_ * 3.1415927f * frequency_ + phase_;
    value_.components[0] = sinFloat(argument) * amplitude_;
}

void Controller_SineGenerator::setParameters(float phase, float amplitude, float frequency)
{
    phase_ = phase;
    amplitude_ = amplitude;
    frequency_ = frequency;
}

Controller_SawtoothGenerator::Controller_SawtoothGenerator(std::string name) : Controller_Base(std::move(name))
{
    value_.count = 1;
}

void Controller_SawtoothGenerator::update(float dt)
{
    time_ += dt;
    value_.components[0] = time_ * amplitude_ * frequency_;
    // The reset shows only at the next update, so the last value of a period slightly exceeds
    // the amplitude.
    if (time_ > 1.0f / frequency_)
        time_ = 0.0f;
}

void Controller_SawtoothGenerator::setParameters(float phase, float amplitude, float frequency)
{
    phase_ = phase;
    amplitude_ = amplitude;
    frequency_ = frequency;
}

Controller_NoiseGenerator::Controller_NoiseGenerator(std::string name) : Controller_Base(std::move(name))
{
    value_.count = 1;
    random_.seed(1000);
}

void Controller_NoiseGenerator::update(float dt)
{
    time_ += dt;
    if (time_ > 1.0f / rate_) {
        const uint32_t r = random_.next();
        value_.components[0] =
            static_cast<float>((1.0 - static_cast<double>(r % 200000u) / 100000.0) * static_cast<double>(amplitude_));
        time_ = 0.0f;
    }
}

void Controller_NoiseGenerator::setParameters(uint32_t seed, float amplitude, float rate)
{
    amplitude_ = amplitude;
    rate_ = rate;
    random_.seed(seed);
}
