// GLWindow: the program's one window, its display mode and its OpenGL context.
//
// Owns the native window (through the platform layer), the display-mode switch and the GL
// context. The program entry creates it once, hands windowHandle() and windowProc() to the
// DemoEngine, whose message pump passes every event to the window procedure, and destroys it
// after the main loop. GLWindow itself handles no events.
//
// GL state left behind by create: the new context is current, GLEW is initialised, the viewport
// is the 0.9 band of setViewport, the projection matrix holds the 45-degree perspective, the
// matrix mode is GL_MODELVIEW with an identity matrix. Presenting copies nothing: screenshot
// reads the back buffer when it is called, which the program does in the engine's frameDrawn
// hook, between drawing a frame and presenting it; it restores what it touches (BackBufferRead).
#pragma once

#include <string>

#include "platform/platform.h"

// The caller's event handler; the message pump calls it with every event of the window.
using WindowProc = void (*)(const platform::Event&);

// Where a window that is not full screen goes: centred on the screen, each half truncated toward
// zero (1024 x 768 on 1920 x 1080 -> (448, 156)).
struct WindowPosition {
    int x = 0;
    int y = 0;
};
WindowPosition centredWindowPosition(int screenWidth, int screenHeight, int width, int height);

// The band setViewport selects: y = trunc((1 - f) * H), height = trunc(H * f - (1 - f) * H),
// both computed in long double from the float fraction (0.9 on 768 rows -> y 76, height 614).
struct ViewportBand {
    int y = 0;
    int height = 0;
};
ViewportBand viewportBand(int windowHeight, float fraction);

class GLWindow {
public:
    GLWindow() = default;
    ~GLWindow();
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    // Opens a borderless width x height window titled `title` with a double-buffered RGBA context
    // with depth (multisampled when samples > 0 and the display offers it), makes the context
    // current and loads the GL entry points. fullscreen asks for a display-mode switch to
    // width x height x 32; when the display refuses it the window stays at (0, 0) with a visible
    // cursor and fullscreen() is false. Without fullscreen the window is centred on the desktop
    // (the --windowed case). procedure is kept for the message pump (windowProc()). A created
    // window is destroyed first. False, with a message on stderr, when no window or context can
    // be made.
    bool create(int width, int height, int samples, bool fullscreen, WindowProc procedure, const std::string& title);
    // Restores the display mode, shows the cursor, deletes the context and closes the window.
    // No context is current afterwards. False when nothing was created.
    bool destroy();

    // glViewport(0, band.y, width, band.height) with the band of viewportBand.
    void setViewport(float fraction);

    // Saves the picture in the window's back buffer (a frame drawn and not yet presented) as
    // "screenshot_N.tga" in the working directory: N counts up from 0 in each run, starting
    // above the highest number there at the first shot (the directory is read only then). The file is complete or absent; a number that
    // could not be written is skipped. Makes the window's context current. Returns N, or -1
    // when nothing was written (said on stderr with the name).
    int screenshot();

    // Real-time play presents in step with the display, the fixed-step modes as fast as they
    // draw (platform::setPresentPacing, which says how). Unpaced after create.
    void setPresentPacing(bool paced) { platform::setPresentPacing(window_, paced); }

    bool created() const { return created_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int samples() const { return samples_; }
    bool fullscreen() const { return fullscreen_; }
    WindowProc windowProc() const { return windowProc_; }
    platform::WindowHandle windowHandle() const { return window_; }
    const std::string& title() const { return title_; }

private:
    bool created_ = false;
    int height_ = 0;
    int width_ = 0;
    int samples_ = 0;
    bool fullscreen_ = false;
    WindowProc windowProc_ = nullptr;
    platform::WindowHandle window_ = nullptr;
    std::string title_;
};
