// What the platform floor's SDL sources share among themselves (platform_sdl.cpp and
// hud_backend.cpp); nothing outside src/platform includes this header.
#pragma once

#include <SDL2/SDL.h>

#include "platform/platform.h"

namespace platform {

// The SDL window and GL context behind a handle; null for a null handle.
SDL_Window* sdlWindow(WindowHandle window);
SDL_GLContext sdlContext(WindowHandle window);

// pollEvent's look at every SDL event it takes: while a HUD backend listens the event goes to
// ImGui too, and the result is true when it is a key event and ImGui has the keyboard.
bool hudTakesSdlEvent(const SDL_Event& event);

}  // namespace platform
