// Frame statistics for `kiro --bench`: the program thread's CPU clock, the wall clock frames are
// timed on, the percentiles of a set of frame times and the process's peak memory. DemoBench
// calls them around each frame and in its report. No GL state, no threads.
#pragma once

#include <cstdint>
#include <vector>

namespace framestats {

// CPU time of the calling thread, in seconds.
double threadCpuSeconds();
// Wall clock for frame times, in seconds: CLOCK_MONOTONIC, the clock `perf record -k monotonic`
// stamps its samples with.
double wallSeconds();

// The p-th percentile (0 to 100) by nearest rank of a set; 0 for an empty set. Sorts a copy.
double percentile(std::vector<double> values, double p);

// The process's peak resident set in bytes (getrusage ru_maxrss).
uint64_t peakResidentBytes();

}  // namespace framestats
