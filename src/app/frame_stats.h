// Frame statistics for `kiro --bench`: the own-code sampler, the program thread's CPU clock and
// the percentiles of a set of frame times.
//
// The own-code sampler answers "how much of a frame runs in kiro's own machine code, outside
// the GL driver and the other libraries". It arms a task-clock perf event on the calling thread's
// CPU time, whose samples the kernel writes into a ring buffer without stopping the thread (or,
// where the kernel refuses the event, a POSIX timer that interrupts the thread with SIGPROF);
// each sample is the user-mode instruction address the thread was at: inside the kiro
// executable's code it counts as own, anywhere else (libGL and llvmpipe, libc, libstdc++, X11)
// as not. Only the thread's CPU time is sampled, so time it
// spends waiting (for the rasteriser threads, for the X server) draws no samples. The bench reads
// the two counters around each frame; own CPU time of a frame = its CPU time x own samples / all
// samples. Nothing runs until start: the demo's own runs never arm it. No GL state.
#pragma once

#include <cstdint>
#include <vector>

namespace framestats {

// Arms the sampler on the calling thread, one sample per `intervalMicroseconds` of its CPU time
// (the POSIX timer fallback rounds that to the kernel tick). False, with a line on stderr, when the platform refuses.
bool startOwnCodeSampler(unsigned intervalMicroseconds);
// Disarms it; counters keep their values.
void stopOwnCodeSampler();
// Samples taken so far: all of them, and those that landed in the executable's own code. Reading
// them empties the ring buffer into the counters (on the sampled thread: no allocation).
uint64_t allSamples();
uint64_t ownSamples();

// CPU time of the calling thread, in seconds.
double threadCpuSeconds();
// Wall clock for frame times, in seconds from an arbitrary origin (monotonic).
double wallSeconds();

// The p-th percentile (0 to 100) by nearest rank of a set; 0 for an empty set. Sorts a copy.
double percentile(std::vector<double> values, double p);

// The process's peak resident set in bytes (getrusage ru_maxrss).
uint64_t peakResidentBytes();

}  // namespace framestats
