// The demo program's command line: parsed into Options before anything else happens.
//
// Without arguments the program is exactly the demo. The options exist for people checking a
// build and for tests: a window without the display-mode switch, offline rendering on a fixed
// frame step, screenshots at given demo times. main calls parseOptions; no GL, no files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    bool windowed = false;                  // --windowed: centred window, no display-mode switch
    int offlineFps = 0;                     // --offline FPS: fixed frame step of 1/FPS s; 0 = real time
    std::vector<uint32_t> screenshotTimes;  // --screenshot-at MS[,MS...]: demo times in ms, ascending
    bool help = false;                      // --help: print the usage and exit
    bool bench = false;                     // --bench: fixed-step run of the whole timeline, measured
    bool benchRealtime = false;             // --bench-realtime: the same measures on the real clock
    std::string benchJson;                  // --bench-json FILE: the measures as JSON as well
    int fps = 0;                            // --fps N: frame rate of --bench; 0 = kDefaultBenchFps
};

// The frame rate --bench steps at when --fps is not given.
constexpr int kDefaultBenchFps = 60;

// The highest frame rate --offline takes.
constexpr int kMaxOfflineFps = 100000;

// Parses the arguments after the program name. Options take their value as the next argument or
// after '=' (--offline 60, --offline=60). --screenshot-at may be given more than once; its times
// are merged and sorted. --bench-json needs --bench or --bench-realtime, which exclude each
// other and --offline (a bench sets its own clock). False, with a one-line message in *error, on an unknown option, a
// missing value or a bad value.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The usage text, several lines ending in a newline.
std::string usageText();
