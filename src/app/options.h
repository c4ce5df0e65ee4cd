// The demo program's command line: parsed into Options before anything else happens.
//
// Without arguments the program is exactly the demo. The options exist for people checking a
// build, showing or recording the demo, and for tests: a window without the display-mode switch
// and of any size, offline rendering on a fixed frame step, screenshots at given demo times, a
// later start, a video capture, benches. main calls parseOptions; no GL, no files. Every option
// is one entry of one table (options.cpp: its name, whether it takes a value, what reads the
// value, its help lines), from which both parseOptions and usageText come.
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
    int fps = 0;                            // --fps N: frame rate of --bench or --capture; 0 = their default
    std::string capturePath;                // --capture FILE: renders the timeline into this MP4 video
    uint32_t durationMs = 0;                // --duration MS: captures or benches only this much; 0 = to the end
    int width = 1024;                       // --size WxH: the window's (and the video's) size
    int height = 768;
    uint32_t startMs = 0;                   // --start MS: the demo time the timeline starts at
    uint32_t sliceMs = 0;                   // --slice MS: with --offline, only the first MS of every slot
    bool hud = false;                       // --hud: the HUD shown from the start, in shots and captures too
    float musicValue = -1.0f;               // --music-value V: "musicman" outputs V (0 to 1); < 0 = the music's
    bool live = false;                      // --live: live reload in the fixed-step modes too
    std::string dataDirectory;              // --data DIR: the data directory; empty = looked for
    bool version = false;                   // --version: print the version and exit
};

// Whether the run reloads what changes under data/ (and on F5): always in real-time play, in
// --capture, --offline and the benches only with --live.
bool liveReloadWanted(const Options& options);

// The largest width or height --size takes.
constexpr int kMaxWindowSide = 16384;

// The frame rate --bench steps at when --fps is not given.
constexpr int kDefaultBenchFps = 60;

// The highest frame rate --offline takes.
constexpr int kMaxOfflineFps = 100000;

// Parses the arguments after the program name. Options take their value as the next argument or
// after '=' (--offline 60, --offline=60). --screenshot-at may be given more than once; its times
// are merged and sorted. --bench-json needs --bench or --bench-realtime, which exclude each
// other and --offline (a bench sets its own clock). --capture excludes --offline and the benches;
// --duration needs --capture or a bench. --slice needs --offline and excludes --start. False, with a one-line message in *error, on an unknown option, a
// missing value or a bad value. Whether --start lies inside the timeline is the caller's check.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The usage text, several lines ending in a newline.
std::string usageText();

// "kiro VERSION" and a line on the licence, each ending in a newline.
std::string versionText();
