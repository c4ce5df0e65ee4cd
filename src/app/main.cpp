// kiro: the demo program. Reads the command line, finds the data directory and runs the demo
// (app/demo_run.h).
#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/demo_bench.h"
#include "app/demo_run.h"
#include "app/demo_script.h"
#include "app/options.h"
#include "services/log.h"

namespace {

// glibc's malloc arenas the process may have (main explains why it bounds them).
constexpr int kMallocArenas = 4;

}  // namespace

int main(int argc, char** argv)
{
    // A file written past RLIMIT_FSIZE (ulimit -f) fails with EFBIG, which the writer reports
    // and cleans up after, instead of the signal killing the program halfway through.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    Options options;
    std::string error;
    if (!parseOptions(args, &options, &error)) {
        logMessage("kiro", "%s", error.c_str());
        std::fputs(usageText().c_str(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    // The timeline's end is the demo script's; a start at or after it would show nothing.
    uint32_t demoEnd = 0;
    for (const DemoEntry& entry : demoTimeline())
        demoEnd = std::max(demoEnd, entry.endMs);
    if (options.startMs >= demoEnd) {
        logMessage("kiro", "--start %u is not before the end of the demo (%u ms)", options.startMs, demoEnd);
        std::fputs(usageText().c_str(), stderr);
        return 2;
    }
    // The files a run writes at its end are checked before it begins.
    if (!options.capturePath.empty() && !checkCaptureTarget(options.capturePath))
        return 1;
    if (!options.benchJson.empty() && !checkBenchJsonFile(options.benchJson))
        return 1;
    if (!chooseDataDirectory(options.dataDirectory))
        return 1;
    // The heap keeps what it grew to. llvmpipe bins every frame's geometry on this thread into
    // scene memory it mallocs and frees again (tens of megabytes for the tubes); with glibc's
    // default, adaptive trim threshold the main arena gives that memory back with brk at the end
    // of the frame and takes it again in the next, each page a fresh fault: about 11000 faults
    // and 240 brk calls a frame in the tube slot, twice its frame time. A fixed trim threshold
    // above that peak (set here, before the GL context and llvmpipe's threads exist) leaves
    // only the first touches while the heap grows to it; the fixed mmap threshold keeps the
    // large blocks in the heap as well, instead of mapping and unmapping them. GLIBC_TUNABLES
    // (trim threshold, top pad, mmap threshold) add nothing to these two lines; the figures are
    // in bench/README.md.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // glibc gives each thread that allocates an arena of its own, up to eight per core, each
    // reserving 64 MB of address space: llvmpipe's rasteriser threads, Mesa's, SDL's and the
    // audio's make about 2.6 GB on 15 cores, and under an address-space limit (ulimit -v
    // 1500000) the GL driver's context creation or the first layer's allocation fails.
    // Four arenas keep the whole process under 0.8 GB there; the threads that share them
    // allocate little per frame (bench/README.md has the side-by-side figure). The bound takes
    // effect only for arenas not made yet, so it is set here, before the first thread.
    mallopt(M_ARENA_MAX, kMallocArenas);
    return runDemo(options);
}
