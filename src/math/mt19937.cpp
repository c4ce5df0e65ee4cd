/*
 * Produces 32-bit pseudo-random numbers in blocks: seed fills the state, and next rewrites all of
 * it whenever index_ has reached the end, then gives out one scrambled word a call.
 */
#include "math/mt19937.h"

void MT19937::seed(uint32_t s)
{
    state_[0] = s;
    for (int32_t i = 1; i < kStateSize; ++i) {
        const uint32_t prev = state_[i - 1];
        state_[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(i);
    }
    index_ = kStateSize;
}

uint32_t MT19937::next()
{
    constexpr int32_t kShift = 397;
    constexpr uint32_t kMatrixA = 0x9908B0DFu;
    constexpr uint32_t kUpperBit = 0x80000000u;
    constexpr uint32_t kLowerBits = 0x7FFFFFFFu;

    if (index_ >= kStateSize) {
        if (index_ == kUnseeded)
            seed(5489u);
        // Works in place and in order: from i = 227 on, (i + 397) % 624 reads words this loop has
        // already replaced.
        for (int32_t i = 0; i < kStateSize; ++i) {
            const uint32_t y = (state_[i] & kUpperBit) | (state_[(i + 1) % kStateSize] & kLowerBits);
            state_[i] = state_[(i + kShift) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
        }
        index_ = 0;
    }

    uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}
