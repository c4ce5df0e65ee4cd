// The demo program from start to teardown, after the command line has been read.
//
// main parses the options and calls runDemo, which plans the run (app/run_plan.h) and carries
// the plan out on the process-wide engine, window and music player: the instruments made, music,
// window, controllers, layers and timeline, loading screen, loading phase, the clock set, music
// start, main loop, the instruments finished in reverse order, teardown. Everything that watches
// the run is an instrument of the plan (app/instrument.h), reached through the one set of engine
// frame hooks of the run's InstrumentList. Runs on the program thread and leaves no window or GL
// context behind.
#pragma once

#include <string>

#include "app/options.h"
#include "app/run_plan.h"

class DemoEngine;
class GLWindow;
class MusicPlayer;

// Finds the data directory (--data DIR when given, else the places of
// services/data_directory.h) and makes it the one every asset is read from. False, with one
// line on stderr that says where it looked, when none fits.
bool chooseDataDirectory(const std::string& given);

// Runs the demo as planRun(options) says; returns the process exit status.
int runDemo(const Options& options);

// Carries out a plan. The exit status: 1 when an instrument's prepare refused the run, real-time
// play has no display or no window could be made; otherwise the first status other than 0 that
// the instruments' finish gave (in reverse order: the bench's report, the capture's, 1 for a
// screenshot asked for and not saved), else 1 when a layer failed to load, else 0.
int runPlan(const RunPlan& plan);

// Creates the demo's window "KIRO" of the plan's size with the demo's window procedure: full
// screen (display-mode switch, hidden cursor) unless --windowed or --capture asks for a plain
// centred window. False when no window or context could be made.
bool createDemoWindow(GLWindow& window, const RunPlan& plan);
bool createDemoWindow(GLWindow& window, const Options& options);

// Puts the timeline's start at ms (the engine's clock starts there) and the music at the same
// time. Call after the music file is open and before the main loop. In offline mode the music
// position is the engine's clock, so it follows by itself.
void startDemoAt(DemoEngine& engine, MusicPlayer& music, uint32_t ms);
