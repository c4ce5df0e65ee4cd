#include "platform/gl_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/gl.h"
#include "platform/gl_read.h"
#include "platform/screenshot.h"
#include "services/log.h"

WindowPosition centredWindowPosition(int screenWidth, int screenHeight, int width, int height)
{
    return {screenWidth / 2 - width / 2, screenHeight / 2 - height / 2};
}

ViewportBand viewportBand(int windowHeight, float fraction)
{
    const long double h = windowHeight;
    const long double f = fraction;
    return {static_cast<int>((1.0L - f) * h), static_cast<int>(h * f - (1.0L - f) * h)};
}

GLWindow::~GLWindow()
{
    if (created_)
        destroy();
}

bool GLWindow::create(int width, int height, int samples, bool fullscreen, WindowProc procedure,
                      const std::string& requestedTitle)
{
    // A copy: the caller may pass title(), which destroy clears.
    const std::string title = requestedTitle;
    if (created_)
        destroy();
    if (width <= 0 || height <= 0) {
        logMessage("gl_window", "no window of %d x %d pixels (%s)", width, height, title.c_str());
        return false;
    }

    platform::WindowDesc desc;
    desc.title = title.c_str();
    desc.width = width;
    desc.height = height;
    desc.borderless = true;
    // The multisample attributes go to SDL before the window exists, so SDL picks a multisampled
    // visual itself; no throw-away context is needed to reach a pixel-format chooser first.
    desc.samples = samples > 0 ? samples : 0;
    if (!fullscreen) {
        const platform::DisplayMode screen = platform::desktopDisplayMode();
        const WindowPosition centre = centredWindowPosition(screen.width, screen.height, width, height);
        desc.x = centre.x;
        desc.y = centre.y;
    }

    platform::WindowHandle window = platform::createWindow(desc);
    if (window == nullptr && desc.samples > 0) {
        logMessage("gl_window", "no %d-sample format, drawing without multisampling (%s)", samples,
                   title.c_str());
        desc.samples = 0;
        window = platform::createWindow(desc);
    }
    if (window == nullptr)
        return false;

    // A refused switch leaves an ordinary window at (0, 0): not on top, cursor visible.
    if (fullscreen && platform::switchDisplayMode(window, width, height, 32)) {
        platform::showCursor(false);
        platform::setWindowTopmost(window, true);
    } else {
        fullscreen = false;
        platform::showCursor(true);
    }
    platform::focusWindow(window);

    created_ = true;
    glewExperimental = GL_TRUE;
    const GLenum glewResult = glewInit();
    // Without an X display SDL draws through another video driver (EGL, offscreen); GLEW then
    // loads the GL entry points and fails only on the GLX ones, which nothing here uses.
    if (glewResult != GLEW_OK && glewResult != GLEW_ERROR_NO_GLX_DISPLAY)
        logMessage("gl_window", "cannot load the GL entry points (%s)",
                   reinterpret_cast<const char*>(glewGetErrorString(glewResult)));
    // glewInit probes with calls that a compatibility context may answer with GL_INVALID_ENUM.
    while (glGetError() != GL_NO_ERROR) {
    }

    window_ = window;
    height_ = height;
    width_ = width;
    samples_ = desc.samples;
    fullscreen_ = fullscreen;
    windowProc_ = procedure;
    title_ = title;

    setViewport(0.9f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(width_) / static_cast<double>(height_), static_cast<double>(0.1f), 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return created_;
}

bool GLWindow::destroy()
{
    if (!created_)
        return false;
    platform::restoreDisplayMode(window_);
    platform::showCursor(true);
    platform::destroyWindow(window_);
    window_ = nullptr;
    created_ = false;
    height_ = 0;
    width_ = 0;
    samples_ = 0;
    fullscreen_ = false;
    windowProc_ = nullptr;
    title_.clear();
    return true;
}

void GLWindow::setViewport(float fraction)
{
    const ViewportBand band = viewportBand(height_, fraction);
    glViewport(0, band.y, width_, band.height);
}

// After a swap the back buffer is undefined, and the front buffer cannot be relied on either:
// some drivers (Mesa's software rasteriser among them) return no picture for it, and a covered
// window fails the pixel ownership test. So a screenshot is read from the back buffer while it
// still holds the frame about to be shown; the engine draws a held picture for one asked for
// between frames (while paused, in a gap).
int GLWindow::screenshot()
{
    static ScreenshotNumbering numbering;
    if (!created_ || !platform::makeCurrent(window_))
        return -1;

    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
    {
        // Rows of width x 3 bytes, tightly packed, whatever the width.
        const BackBufferRead read(1);
        glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    }

    // A shot the person asked for and did not get must not vanish without a word: an unwritable
    // working directory would otherwise look like a key that does nothing.
    const int number = saveScreenshot("", &numbering, width_, height_, pixels.data());
    if (number < 0) {
        const int error = errno;
        logMessage("gl_window", "cannot write the screenshot into the working directory (%s: %s)",
                   screenshotFileName(numbering.next - 1).c_str(), std::strerror(error));
    }
    return number;
}
