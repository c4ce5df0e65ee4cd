// What the window tests ask that kiro itself never does: whether the cursor shows, whether a
// window stays above the others, where it stands and how large its drawable is. Asked of SDL
// directly, about the SDL window of the GL context current on this thread: GLWindow::create
// leaves its own context current, so right after a create (and until the test makes another
// context current) that is the GLWindow's window. No GL state.
#pragma once

#include <SDL2/SDL.h>

#include <cstring>

#include "platform/gl_window.h"

namespace windowqueries {

struct Point {
    int x = -1;
    int y = -1;
};

struct Size {
    int width = 0;
    int height = 0;
};

// The SDL window behind `window`: the current context's window, provided it carries the
// GLWindow's title (the harness window's title differs). Null otherwise.
inline SDL_Window* sdlWindowOf(const GLWindow& window)
{
    SDL_Window* const current = SDL_GL_GetCurrentWindow();
    if (current == nullptr || !window.created() || std::strcmp(SDL_GetWindowTitle(current), window.title().c_str()) != 0)
        return nullptr;
    return current;
}

inline bool cursorVisible()
{
    return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

inline bool topmost(SDL_Window* window)
{
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_ALWAYS_ON_TOP) != 0;
}

inline Point position(SDL_Window* window)
{
    Point point;
    if (window != nullptr)
        SDL_GetWindowPosition(window, &point.x, &point.y);
    return point;
}

inline Size drawableSize(SDL_Window* window)
{
    Size size;
    if (window != nullptr)
        SDL_GL_GetDrawableSize(window, &size.width, &size.height);
    return size;
}

}  // namespace windowqueries
