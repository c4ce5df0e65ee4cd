// The platform layer: the one place that talks to SDL2.
//
// Owns the native window and its OpenGL context, the display mode, the frame pacing, the event
// queue, the high-resolution clock and the audio device. GLWindow, DemoEngine, the MusicPlayer
// and the GL test harness call these functions; nothing above this layer includes SDL, and
// nothing here calls back up.
// Everything here runs on the program thread, except the audio callback, which SDL calls on
// its own audio thread.
#pragma once

#include <cstdint>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Window, GL context and display mode
// ---------------------------------------------------------------------------------------------

struct NativeWindow;            // opaque: an SDL window and its GL context
using WindowHandle = NativeWindow*;

struct DisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};

struct WindowDesc {
    const char* title = "";
    int x = 0, y = 0;
    int width = 1024, height = 768;
    bool borderless = true;
    bool topmost = false;       // keep above other windows (the full-screen case)
    bool hidden = false;        // never shown (tests, off-screen tools)
    int samples = 0;            // multisample count; 0 means none
};

// Starts SDL's video subsystem once; false with a message on stderr when no display is reachable.
bool initVideo();
// Whether windows reach a screen a person sees and types into. Where no display answers (no
// DISPLAY, or one naming a server that is not there), SDL falls back to a driver that draws off
// screen with no window and no keys: fine for a fixed-step run, no way to play. False then
// (and when video cannot start at all), unless SDL_VIDEODRIVER asked for that driver by name.
bool windowsReachAScreen();
// The desktop's current mode (the screen size a centred window is placed on).
DisplayMode desktopDisplayMode();
// Switches the display to width x height at bitsPerPixel for the given window; true only when the
// display now runs that mode. The window becomes a full-screen window on success.
bool switchDisplayMode(WindowHandle window, int width, int height, int bitsPerPixel);
// Returns the display to the desktop mode; harmless when it was never switched.
void restoreDisplayMode(WindowHandle window);
void showCursor(bool visible);

// Creates the window with a double-buffered RGBA compatibility context that has a depth buffer,
// makes the context current and shows the window (unless hidden). Null, with a message on stderr,
// when the window or the context cannot be made.
WindowHandle createWindow(const WindowDesc& desc);
void destroyWindow(WindowHandle window);
// Presents the back buffer, paced as setPresentPacing chose. Reads nothing and calls nothing back.
void swapBuffers(WindowHandle window);

// How presents follow the display. Unpaced, the default, presents follow as fast as frames are
// drawn: the fixed-step modes want that. Paced presents keep one refresh period apart through
// exactly one of two means: the driver's vertical sync where it honours it (DisplaySync), or,
// where it does not (Mesa's software rasteriser on a virtual X server refuses the swap interval
// and never blocks), a sleep before each swap to an absolute deadline that moves on by one
// period per present and starts again from now when a frame comes more than a period late
// (Deadline). The period is the window's display mode's refresh, 60 Hz when the display does
// not tell.
enum class PresentPacing { Unpaced, DisplaySync, Deadline };
// Unpaced: swap interval 0. Paced: asks for swap interval 1 and, when the driver accepts it,
// finds out whether the swap really waits: four frames cleared to black are presented back to
// back, and the swap counts as waiting when the last three took at least half a period each.
// GL state: the back buffer of the window's default framebuffer is cleared to black (the call
// belongs right after createWindow, before anything is drawn); the clear colour is restored.
void setPresentPacing(WindowHandle window, bool paced);
PresentPacing presentPacing(WindowHandle window);
// The period paced presents keep, in counter ticks; 0 when unpaced.
int64_t presentInterval(WindowHandle window);
// Makes the window's GL context current on the calling thread; false when that fails.
bool makeCurrent(WindowHandle window);
// Keeps the window above all others (or not).
void setWindowTopmost(WindowHandle window, bool topmost);
// Gives the window keyboard focus and raises it.
void focusWindow(WindowHandle window);

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------

enum class EventType { None, KeyDown, KeyUp, Quit, Other };
// The keys the program acts on; every other key is Unknown.
enum class Key { Unknown, Escape, Space, F11, F1, F5, Left, Right, PageUp, PageDown, Home, L };

struct Event {
    EventType type = EventType::None;
    Key key = Key::Unknown;
    bool repeat = false;        // a key-down generated by holding the key
    bool shift = false;         // a Shift key was held
    bool takenByHud = false;    // a key the HUD had the keyboard for (platform/hud_backend.h)
};

// Takes the next pending event of the program's windows; false when none is pending. Once the
// window is lost (displayLost) the next call gives one Quit event.
bool pollEvent(Event* event);
// True once the window was destroyed by another client or the connection to the X server
// broke. Xlib's own handlers would end the program there (exit 1); the platform's note it and
// return, so that the program ends its run in order (a capture keeps what it rendered). What
// is drawn after that reaches no screen.
bool displayLost();

// ---------------------------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------------------------

int64_t counter();
int64_t counterFrequency();
void sleepMilliseconds(unsigned ms);

// ---------------------------------------------------------------------------------------------
// Audio device
// ---------------------------------------------------------------------------------------------

struct AudioDevice;             // opaque

// Fills `frames` frames of interleaved signed 16-bit samples (channels as opened). Called on
// SDL's audio thread.
using AudioCallback = void (*)(void* user, int16_t* samples, int frames);

struct AudioFormat {
    int rate = 44100;
    int channels = 2;
    int bufferFrames = 1024;
};

// Opens the default output device for the given format (SDL converts to what the device wants)
// and leaves it paused. Null when no device can be opened. The driver (SDL_AUDIODRIVER) is
// chosen when no other device is open; closing the last device releases SDL's audio entirely.
AudioDevice* openAudioDevice(const AudioFormat& format, AudioCallback callback, void* user);
void closeAudioDevice(AudioDevice* device);
void pauseAudioDevice(AudioDevice* device, bool paused);
void lockAudioDevice(AudioDevice* device);
void unlockAudioDevice(AudioDevice* device);
// The name of the audio driver in use ("pulseaudio", "alsa", "dummy", "disk", ...), or "" when none.
const char* audioDriverName();

}  // namespace platform
