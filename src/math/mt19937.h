// MT19937: the 32-bit Mersenne Twister of Matsumoto and Nishimura (1998).
//
// Seeding and output follow the reference implementation (init_genrand, genrand_int32), so a
// seed gives the same sequence as std::mt19937. Effects and the noise controller seed it with
// fixed values so that every run looks the same. A plain value type, no global state, no GL
// state.
#pragma once

#include <cstdint>

class MT19937 {
public:
    // Not seeded yet: the first next() seeds with 5489, the reference default.
    MT19937() = default;

    void seed(uint32_t s);
    uint32_t next();

private:
    static constexpr int32_t kStateSize = 624;
    static constexpr int32_t kUnseeded = kStateSize + 1;

    uint32_t state_[kStateSize] = {};
    int32_t index_ = kUnseeded;
};
