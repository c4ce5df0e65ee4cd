#include "platform/gl_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/screenshot.h"
#include "platform/gl.h"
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

// Entry points a context without GL 1.5 or the EXT framebuffer objects (or a failed glewInit)
// leaves null; the state they would save and restore does not exist there either.
static bool hasPixelBufferObjects()
{
    return glBindBuffer != nullptr;
}

static bool hasFramebufferObjects()
{
    return glBindFramebufferEXT != nullptr;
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
        std::fprintf(stderr, "window: no window of %d x %d pixels (%s)\n", width, height, title.c_str());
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

    if (!makePresentedFrameCopy())
        std::fprintf(stderr, "window: no texture for the presented frame, screenshots read the front buffer (%s)\n",
                     title.c_str());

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
    platform::setPresentHook(window_, nullptr, nullptr);
    if (presentedFrame_ != 0 && platform::makeCurrent(window_))
        glDeleteTextures(1, &presentedFrame_);
    presentedFrame_ = 0;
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
// window fails the pixel ownership test. So each present copies the back buffer, while it still
// holds the frame, into a texture of the window's size; a screenshot reads that texture, whenever
// it is taken (between frames, while paused, in a gap of the timeline that presents nothing).
bool GLWindow::makePresentedFrameCopy()
{
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint texture = 0;
    GLint unpackAlignment = 4;
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    if (hasPixelBufferObjects())
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Black until the first present, rather than whatever a new texture holds.
    const std::vector<uint8_t> black(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3, 0);
    if (unpackBuffer != 0)
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width_, height_, 0, GL_RGB, GL_UNSIGNED_BYTE, black.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    if (unpackBuffer != 0)
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    GLint madeWidth = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &madeWidth);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    if (glGetError() != GL_NO_ERROR || madeWidth != width_) {
        glDeleteTextures(1, &name);
        return false;
    }
    presentedFrame_ = name;
    platform::setPresentHook(window_, &GLWindow::keepPresentedFrame, this);
    return true;
}

// Runs inside platform::swapBuffers, before the swap. Reads the window's back buffer whatever
// framebuffer or read buffer a layer left selected, and puts all three bindings back.
void GLWindow::keepPresentedFrame(void* self)
{
    const GLWindow* window = static_cast<const GLWindow*>(self);
    GLint framebuffer = 0;
    GLint readBuffer = GL_BACK;
    GLint texture = 0;
    if (hasFramebufferObjects())
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
    if (framebuffer != 0)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    if (readBuffer != GL_BACK)
        glReadBuffer(GL_BACK);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glBindTexture(GL_TEXTURE_2D, window->presentedFrame_);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, window->width_, window->height_);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    if (readBuffer != GL_BACK)
        glReadBuffer(static_cast<GLenum>(readBuffer));
    if (framebuffer != 0)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(framebuffer));
}

int GLWindow::screenshot()
{
    static int counter = 0;
    if (!created_ || !platform::makeCurrent(window_))
        return -1;

    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
    GLint packAlignment = 4;
    GLint packBuffer = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    if (hasPixelBufferObjects())
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    if (packBuffer != 0)
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Rows of width x 3 bytes, tightly packed, whatever the width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (presentedFrame_ != 0) {
        GLint texture = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glBindTexture(GL_TEXTURE_2D, presentedFrame_);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    } else {
        GLint framebuffer = 0;
        GLint readBuffer = GL_BACK;
        if (hasFramebufferObjects())
            glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
        if (framebuffer != 0)
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        // The read buffer belongs to the bound framebuffer: asked for (and restored) on the window's.
        glGetIntegerv(GL_READ_BUFFER, &readBuffer);
        glReadBuffer(GL_FRONT);
        glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glReadBuffer(static_cast<GLenum>(readBuffer));
        if (framebuffer != 0)
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(framebuffer));
    }
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    if (packBuffer != 0)
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));

    // A shot the person asked for and did not get must not vanish without a word: an unwritable
    // working directory would otherwise look like a key that does nothing.
    const int number = saveScreenshot("", &counter, width_, height_, pixels.data());
    if (number < 0) {
        const int error = errno;
        logMessage("window", "cannot write the screenshot into the working directory (%s: %s)",
                   screenshotFileName(counter - 1).c_str(), std::strerror(error));
    }
    return number;
}
