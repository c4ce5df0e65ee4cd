// The toolkit's controller kinds: Controller_Curve, Controller_Filter and the sine, sawtooth and
// noise generators.
//
// Each derives from Controller_Base, is added to the ControllerList like every controller and is
// advanced by ControllerList::updateAll. Its output is component 0 of its value block (count 1),
// except the filter, which multiplies two other controllers' blocks component by component.
// The demo script creates none of them; effects and scripts may. Single-threaded; no GL state.
#pragma once

#include <cstdint>
#include <string>

#include "controllers/controller.h"
#include "math/mt19937.h"

// A ten-point Bezier curve over scalar control values, played once per trigger: it runs through
// P0..P9 in exactly one second of frame time and then holds P9. trigger restarts it.
class Controller_Curve : public Controller_Base {
public:
    explicit Controller_Curve(std::string name);

    void update(float dt) override;
    void trigger() override;

    void setControlPoints(float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7,
                          float p8, float p9);

private:
    float t_ = 0.0f;
    float points_[10] = {};
    float weights_[10] = {};
};

// The component-wise product of two other controllers' value blocks.
class Controller_Filter : public Controller_Base {
public:
    explicit Controller_Filter(std::string name);

    void update(float dt) override;
    void trigger() override {}

    // Stores both inputs and sets count to the larger of their counts. With a null input the
    // filter stays inert (count 0), as before any inputs were set.
    void setInputs(const ControllerValue* a, const ControllerValue* b);

private:
    const ControllerValue* a_ = nullptr;
    const ControllerValue* b_ = nullptr;
};

// sin(time * pi * frequency + phase) * amplitude: one period lasts 2 / frequency seconds.
class Controller_SineGenerator : public Controller_Base {
public:
    explicit Controller_SineGenerator(std::string name);

    void update(float dt) override;
    void trigger() override {}

    void setParameters(float phase, float amplitude, float frequency);

private:
    float phase_ = 0.0f;
    float amplitude_ = 1.0f;
    float frequency_ = 1.0f;
    float time_ = 0.0f;
};

// time * amplitude * frequency, with time falling back to 0 after the first update in which it
// exceeds 1 / frequency. The phase is stored but the ramp does not use it.
class Controller_SawtoothGenerator : public Controller_Base {
public:
    explicit Controller_SawtoothGenerator(std::string name);

    void update(float dt) override;
    void trigger() override {}

    void setParameters(float phase, float amplitude, float frequency);

private:
    float phase_ = 0.0f;
    float amplitude_ = 1.0f;
    float frequency_ = 1.0f;
    float time_ = 0.0f;
};

// A held random value in (-amplitude, +amplitude], drawn anew in each update in which more than
// 1 / rate seconds have collected since the last draw; 0 until the first draw. The generator is
// seeded with 1000 at construction, so every run gives the same sequence.
class Controller_NoiseGenerator : public Controller_Base {
public:
    explicit Controller_NoiseGenerator(std::string name);

    void update(float dt) override;
    void trigger() override {}

    // Stores amplitude and rate and re-seeds the generator with `seed`.
    void setParameters(uint32_t seed, float amplitude, float rate);

private:
    MT19937 random_;
    float amplitude_ = 1.0f;
    float rate_ = 1.0f;
    float time_ = 0.0f;
};
