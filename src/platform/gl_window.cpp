#include "platform/gl_window.h"

#include <cstdio>
#include <vector>

#include "platform/screenshot.h"
#include "render/gl.h"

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
                      const std::string& title)
{
    if (created_)
        destroy();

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
        std::fprintf(stderr, "window: no %d-sample format, drawing without multisampling (%s)\n", samples,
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
    if (glewResult != GLEW_OK)
        std::fprintf(stderr, "window: cannot load the GL entry points (%s)\n",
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

int GLWindow::screenshot()
{
    static int counter = 0;
    if (!created_ || !platform::makeCurrent(window_))
        return -1;

    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
    GLint packAlignment = 4;
    GLint readBuffer = GL_BACK;
    GLint framebuffer = 0;
    GLint packBuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // The read buffer belongs to the bound framebuffer: asked for (and restored) on the window's.
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);

    // Between two frames the back buffer is undefined (after a swap it may hold anything, and a
    // paused or idle loop draws nothing into it), while the front buffer holds what the viewer
    // sees. So the window's own front buffer is read, with tightly packed rows.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadBuffer(GL_FRONT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glReadBuffer(static_cast<GLenum>(readBuffer));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(framebuffer));

    return saveScreenshot("", &counter, width_, height_, pixels.data());
}
