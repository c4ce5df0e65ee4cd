// Frame statistics for `kiro --bench`: the own-code sampler, the program thread's CPU clock and
// the percentiles of a set of frame times.
//
// The own-code sampler answers "how much of a frame runs in kiro's own machine code, outside
// the GL driver and the other libraries". It arms a task-clock perf event (or, where the kernel
// refuses one, a POSIX timer) on the calling thread's CPU time; each expiry interrupts the
// thread with SIGPROF and the handler looks at the interrupted
// instruction address: inside the kiro executable's code it counts as own, anywhere else (libGL
// and llvmpipe, libc, libstdc++, X11) as not. Only the thread's CPU time is sampled, so time it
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
// Samples taken so far: all of them, and those that landed in the executable's own code.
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
