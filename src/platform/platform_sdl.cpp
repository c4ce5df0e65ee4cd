// SDL2 implementation of the platform layer (window, context, frame pacing, events, display
// mode, clock). GL state: only setPresentPacing's probe clears the back buffer (platform.h).
#include "platform/platform.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/gl.h"
#include "platform/sdl_internal.h"
#include "services/log.h"

namespace platform {

struct NativeWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool modeSwitched = false;
    PresentPacing pacing = PresentPacing::Unpaced;
    int64_t period = 0;              // counter ticks; 0: unpaced
    int64_t deadline = 0;            // counter value the next Deadline swap waits for; 0: none yet
};

// ---------------------------------------------------------------------------------------------
// X connection loss
// ---------------------------------------------------------------------------------------------

// Set by the X handlers, read by pollEvent and displayLost; the handlers run on the program
// thread, inside whatever Xlib call met the error.
volatile sig_atomic_t windowLost = 0;
bool quitSent = false;
Window ourWindow = 0;
XErrorHandler earlierErrorHandler = nullptr;

// Errors about our window (BadWindow, BadDrawable once another client destroyed it) and every
// error after that mean the window is gone; any other error goes to the handler before ours.
int onXError(Display* display, XErrorEvent* error)
{
    if (windowLost || (ourWindow != 0 && error->resourceid == ourWindow &&
                       (error->error_code == BadWindow || error->error_code == BadDrawable))) {
        windowLost = 1;
        return 0;
    }
    return earlierErrorHandler ? earlierErrorHandler(display, error) : 0;
}

// The connection broke (the server died, the client was killed): Xlib calls this, then the exit
// handler, whose default ends the program. Both return: the display is then dead, and every
// later Xlib call on it returns at once.
int onXConnectionLost(Display*)
{
    windowLost = 1;
    return 0;
}

void onXConnectionLostExit(Display*, void*)
{
    windowLost = 1;
}

void watchXConnection(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    ourWindow = info.info.x11.window;
    windowLost = 0;
    quitSent = false;
    XErrorHandler earlier = XSetErrorHandler(onXError);
    if (earlier != onXError)
        earlierErrorHandler = earlier;
    XSetIOErrorHandler(onXConnectionLost);
    XSetIOErrorExitHandler(info.info.x11.display, onXConnectionLostExit, nullptr);
}

bool initVideo()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        logMessage("platform", "cannot open a display (%s); is DISPLAY set?", SDL_GetError());
        return false;
    }
    return true;
}

bool windowsReachAScreen()
{
    if (!initVideo())
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr)
        return false;
    if (SDL_strcmp(driver, "offscreen") != 0 && SDL_strcmp(driver, "dummy") != 0)
        return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked != nullptr && SDL_strcasecmp(asked, driver) == 0;
}

DisplayMode desktopDisplayMode()
{
    DisplayMode mode;
    SDL_DisplayMode desktop;
    if (initVideo() && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        mode.width = desktop.w;
        mode.height = desktop.h;
        mode.bitsPerPixel = static_cast<int>(SDL_BITSPERPIXEL(desktop.format));
    }
    return mode;
}

bool switchDisplayMode(WindowHandle window, int width, int height, int bitsPerPixel)
{
    if (window == nullptr)
        return false;
    SDL_DisplayMode wanted{};
    wanted.w = width;
    wanted.h = height;
    SDL_DisplayMode closest;
    if (SDL_GetClosestDisplayMode(0, &wanted, &closest) == nullptr)
        return false;
    // SDL reports 24 bits of colour for the 32-bit XRGB modes.
    int closestBits = static_cast<int>(SDL_BITSPERPIXEL(closest.format));
    if (closest.w != width || closest.h != height || (closestBits != bitsPerPixel && !(bitsPerPixel == 32 && closestBits == 24)))
        return false;
    if (SDL_SetWindowDisplayMode(window->window, &closest) != 0)
        return false;
    if (SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN) != 0)
        return false;
    SDL_DisplayMode now;
    if (SDL_GetWindowDisplayMode(window->window, &now) != 0 || now.w != width || now.h != height) {
        SDL_SetWindowFullscreen(window->window, 0);
        return false;
    }
    window->modeSwitched = true;
    return true;
}

void restoreDisplayMode(WindowHandle window)
{
    if (window != nullptr && window->modeSwitched) {
        SDL_SetWindowFullscreen(window->window, 0);
        window->modeSwitched = false;
    }
}

void showCursor(bool visible)
{
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

WindowHandle createWindow(const WindowDesc& desc)
{
    if (!initVideo())
        return nullptr;
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, desc.samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, desc.samples > 0 ? desc.samples : 0);

    Uint32 flags = SDL_WINDOW_OPENGL;
    if (desc.borderless)
        flags |= SDL_WINDOW_BORDERLESS;
    if (desc.topmost)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    flags |= desc.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;

    auto* native = new NativeWindow;
    native->window = SDL_CreateWindow(desc.title, desc.x, desc.y, desc.width, desc.height, flags);
    if (native->window == nullptr) {
        logMessage("platform", "cannot create a %dx%d window (%s)", desc.width, desc.height, SDL_GetError());
        delete native;
        return nullptr;
    }
    native->context = SDL_GL_CreateContext(native->window);
    if (native->context == nullptr) {
        logMessage("platform", "cannot create an OpenGL context (%s)", SDL_GetError());
        SDL_DestroyWindow(native->window);
        delete native;
        return nullptr;
    }
    SDL_GL_MakeCurrent(native->window, native->context);
    watchXConnection(native->window);
    // Presenting waits for nothing: the demo's frame rate is what drawing allows.
    SDL_GL_SetSwapInterval(0);
    return native;
}

void destroyWindow(WindowHandle window)
{
    if (window == nullptr)
        return;
    restoreDisplayMode(window);
    SDL_GL_MakeCurrent(window->window, nullptr);
    SDL_GL_DeleteContext(window->context);
    SDL_DestroyWindow(window->window);
    delete window;
}

void swapBuffers(WindowHandle window)
{
    // A lost window has nothing to present to.
    if (window == nullptr || windowLost)
        return;
    if (window->pacing == PresentPacing::Deadline) {
        const int64_t now = counter();
        if (window->deadline == 0 || now - window->deadline > window->period) {
            // The first paced present, or a frame more than a period late: waiting to catch up
            // would only hurry the next frames; the deadlines start again from now.
            window->deadline = now;
        } else if (now < window->deadline) {
            const double seconds =
                static_cast<double>(window->deadline - now) / static_cast<double>(counterFrequency());
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
        window->deadline += window->period;
    }
    SDL_GL_SwapWindow(window->window);
}

// Four black frames back to back; true when the last three swaps each waited at least half a
// period, which no copy of a cleared frame takes.
static bool swapWaits(WindowHandle window, int64_t period)
{
    GLfloat clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    int64_t shortest = INT64_MAX;
    int64_t previous = 0;
    for (int i = 0; i < 4; ++i) {
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window->window);
        const int64_t now = counter();
        if (i > 0)
            shortest = std::min(shortest, now - previous);
        previous = now;
    }
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    return shortest >= period / 2;
}

void setPresentPacing(WindowHandle window, bool paced)
{
    if (window == nullptr)
        return;
    window->deadline = 0;
    if (!paced) {
        SDL_GL_SetSwapInterval(0);
        window->pacing = PresentPacing::Unpaced;
        window->period = 0;
        return;
    }
    SDL_DisplayMode mode{};
    int hz = 60;
    if (SDL_GetWindowDisplayMode(window->window, &mode) == 0 && mode.refresh_rate >= 20 && mode.refresh_rate <= 500)
        hz = mode.refresh_rate;
    window->period = counterFrequency() / hz;
    const bool synced = SDL_GL_SetSwapInterval(1) == 0 && swapWaits(window, window->period);
    if (!synced)
        SDL_GL_SetSwapInterval(0);
    window->pacing = synced ? PresentPacing::DisplaySync : PresentPacing::Deadline;
}

PresentPacing presentPacing(WindowHandle window)
{
    return window != nullptr ? window->pacing : PresentPacing::Unpaced;
}

int64_t presentInterval(WindowHandle window)
{
    return window != nullptr ? window->period : 0;
}

bool makeCurrent(WindowHandle window)
{
    return window != nullptr && SDL_GL_MakeCurrent(window->window, window->context) == 0;
}

void setWindowTopmost(WindowHandle window, bool topmost)
{
    if (window != nullptr)
        SDL_SetWindowAlwaysOnTop(window->window, topmost ? SDL_TRUE : SDL_FALSE);
}

void focusWindow(WindowHandle window)
{
    if (window != nullptr) {
        SDL_RaiseWindow(window->window);
        SDL_SetWindowInputFocus(window->window);
    }
}

SDL_Window* sdlWindow(WindowHandle window)
{
    return window != nullptr ? window->window : nullptr;
}

SDL_GLContext sdlContext(WindowHandle window)
{
    return window != nullptr ? window->context : nullptr;
}

static Key translateKey(SDL_Keycode code)
{
    switch (code) {
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_SPACE: return Key::Space;
    case SDLK_F11: return Key::F11;
    case SDLK_F1: return Key::F1;
    case SDLK_F5: return Key::F5;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_HOME: return Key::Home;
    case SDLK_l: return Key::L;
    default: return Key::Unknown;
    }
}

bool displayLost()
{
    return windowLost != 0;
}

bool pollEvent(Event* event)
{
    if (windowLost) {
        if (quitSent)
            return false;
        quitSent = true;
        *event = Event{};
        event->type = EventType::Quit;
        return true;
    }
    SDL_Event e;
    if (SDL_PollEvent(&e) == 0)
        return false;
    *event = Event{};
    const bool takenByHud = hudTakesSdlEvent(e);
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        event->type = e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
        event->key = translateKey(e.key.keysym.sym);
        event->repeat = e.key.repeat != 0;
        event->shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        event->takenByHud = takenByHud;
        break;
    case SDL_QUIT:
        event->type = EventType::Quit;
        break;
    default:
        event->type = EventType::Other;
        break;
    }
    return true;
}

int64_t counter()
{
    return static_cast<int64_t>(SDL_GetPerformanceCounter());
}

int64_t counterFrequency()
{
    return static_cast<int64_t>(SDL_GetPerformanceFrequency());
}

void sleepMilliseconds(unsigned ms)
{
    SDL_Delay(ms);
}

}  // namespace platform
