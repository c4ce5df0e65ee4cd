// The demo's window procedure: what the keys and a quit request do.
//
// The program entry points it at the process-wide engine, music player and screenshot taker
// with setKeyTargets and hands demoWindowProc to GLWindow::create; DemoEngine::run calls it with
// every event of the window while it pumps them. Keys act on release: Escape stops the demo,
// Space pauses or resumes the music and the demo clock together (only in real-time play:
// pauseKey; the frames of a fixed-step run and its video must not depend on the keys), F11 asks for a screenshot of
// the next picture shown (the engine's frame hooks take it, also while paused), F5 reloads
// every shader, picture, scene and the timeline file, in every run (setLiveReloadTarget). In real-time
// play (timelineKeys) Left and Right step the demo 5 s back and forward (1 s with Shift), Page
// Up and Page Down go to the start of the slot before and after the one in use, Home to the
// timeline's start (its first entry, whatever --start said), and L turns the slot loop on and
// off (DemoEngine::seek, setSlotLoop); the engine's frame hooks move the music along. Presses
// and key repeats do nothing. The HUD sees every event first and keeps what is its own (F1, and
// keys while it has the keyboard: Hud::takesEvent); those go no further. A quit request (the
// window closed) stops the engine. Runs on the program thread only. GL state: none.
#pragma once

#include "platform/platform.h"

class DemoEngine;
class Hud;
class LiveReload;
class MusicPlayer;
class Screenshots;

// What the keys act on; a null target is skipped (the engine tests run without music or window).
struct KeyTargets {
    DemoEngine* engine = nullptr;
    MusicPlayer* music = nullptr;
    Screenshots* screenshots = nullptr;
    Hud* hud = nullptr;                 // sees every event first: F1, and keys it has the keyboard for
    bool timelineKeys = false;          // Left, Right, Page Up, Page Down, Home and L act
    bool pauseKey = true;               // Space pauses (real-time play only)
};

// Sets the targets and clears the paused flag.
void setKeyTargets(const KeyTargets& targets);
// What F5 asks to reload everything (the program gives it one in every run); null = F5 does nothing.
void setLiveReloadTarget(LiveReload* live);
void demoWindowProc(const platform::Event& event);
// The window procedure's paused flag: true between an odd and an even release of Space.
bool demoPaused();
