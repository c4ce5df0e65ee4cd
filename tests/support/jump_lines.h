// The program's lines on the timeline's jumps, as the tests read them from its stderr:
// "timeline: moved to M:SS.mmm, at M:SS.mmm, music at M:SS.mmm" (app/timeline_jumps.h).
// Header-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One line, in milliseconds: where the demo moved to, the demo time and the music's audio path
// when the music played from there.
struct Jump {
    uint32_t to = 0, at = 0, music = 0;
};

// Every such line of err, in order.
inline std::vector<Jump> jumpsIn(const std::string& err)
{
    std::vector<Jump> jumps;
    size_t begin = 0;
    while ((begin = err.find("timeline: moved to ", begin)) != std::string::npos) {
        unsigned v[9] = {};
        if (std::sscanf(err.c_str() + begin, "timeline: moved to %u:%u.%u, at %u:%u.%u, music at %u:%u.%u", &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) == 9)
            jumps.push_back({v[0] * 60000 + v[1] * 1000 + v[2], v[3] * 60000 + v[4] * 1000 + v[5],
                             v[6] * 60000 + v[7] * 1000 + v[8]});
        ++begin;
    }
    return jumps;
}
