// The demo program from start to teardown, after the command line has been read.
//
// main parses the options and calls runDemo, which works on the process-wide engine, window and
// music player in the order the demo needs: music, window, controllers, layers and timeline,
// loading screen, loading phase, music start, main loop, teardown. What reads the frames of a
// run (the screenshot taker, the capture, the bench) is reached through one set of engine frame
// hooks, frameHooksFor, installed once. Runs on the program thread and leaves no window or GL
// context behind.
#pragma once

#include <string>

#include "app/options.h"
#include "engine/demo_engine.h"

class DemoBench;
class GLWindow;
class Hud;
class LiveReload;
class ControllerList;
class MusicPlayer;
class MusicValueTrack;
class Screenshots;
class VideoCapture;

// What reads the frames of one run; a null member is not part of that run.
struct FrameReaders {
    const DemoEngine* engine = nullptr;     // its frame time decides when a shot is due
    Screenshots* screenshots = nullptr;
    VideoCapture* capture = nullptr;
    DemoBench* bench = nullptr;
    Hud* hud = nullptr;                     // draws over the picture (not a reader: see frameHooksFor)
    // Moved along when the timeline jumps (a seek, the slot loop); each jump is then reported on
    // stderr once the music's audio path plays from the new time.
    MusicPlayer* music = nullptr;
    bool jumpToReport = false;
    uint32_t jumpedTo = 0;
    LiveReload* live = nullptr;             // takes changed files in once a round, before the picture
    uint32_t benchEndMs = 0;                // a bench stops after the frame at this demo time; 0 = at the end
};

// The engine's frame hooks for the readers (kept by pointer, not owned): every hook calls the
// screenshot taker, then the capture, then the bench, each only where it has something to do.
// A held picture (the last one drawn again for a screenshot) reaches only the screenshot taker.
// The HUD draws over every picture, held ones too, while it is shown: after the screenshot and
// the capture have read it, or before them when it belongs in the pictures (--hud); it also
// wants the last picture again while shown (pictureWanted), so it stays live over a pause.
//
// A jump of the timeline sets the music to the new time and, in the first hook after it where
// the music's audio path plays from there (at once, unless a device still plays an older
// buffer), says on stderr "timeline: moved to M:SS.mmm, at M:SS.mmm, music at M:SS.mmm": the
// demo time and the audio path's position (MusicPlayer::outputFrames) at that one instant.
//
// The live reload updates once a round after the events, and asks for a held picture while the
// picture on screen predates its last reload.
DemoFrameHooks frameHooksFor(FrameReaders* readers);

// The "musicman" values of the whole music up to endMs (MusicValueTrack), as the analyser in
// controllers would output them, from a copy of the music `playing` has open. False (no values)
// without an open music or an analyser named "musicman".
bool computeMusicValues(const MusicPlayer& playing, ControllerList& controllers, uint32_t endMs,
                        MusicValueTrack* values);

// Finds the data directory (--data DIR when given, else the places of
// services/data_directory.h) and makes it the one every asset is read from. False, with one
// line on stderr that says where it looked, when none fits.
bool chooseDataDirectory(const std::string& given);

// Runs the demo; returns the process exit status: 0 when the main loop ran (to its end or until
// stopped), 1 when no window could be made, a layer failed to load or a screenshot asked for
// (F11, --screenshot-at) was not saved. With --capture, the status of VideoCapture::finish
// (app/capture.h); with a bench, DemoBench::report's.
int runDemo(const Options& options);

// Creates the demo's window "KIRO" of the options' size with the demo's window procedure: full
// screen (display-mode switch, hidden cursor) unless --windowed or --capture asks for a plain
// centred window. False when no window or context could be made.
bool createDemoWindow(GLWindow& window, const Options& options);

// Puts the timeline's start at ms (the engine's clock starts there) and the music at the same
// time. Call after the music file is open and before the main loop. In offline mode the music
// position is the engine's clock, so it follows by itself.
void startDemoAt(DemoEngine& engine, MusicPlayer& music, uint32_t ms);
