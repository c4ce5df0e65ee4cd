// The HUD's backend: Dear ImGui's SDL2 platform and OpenGL2 renderer backends for one window.
//
// Owns the ImGui context, the backends' state and the font texture. The app's HUD creates it
// once for the program's window after the window exists (createHudBackend), opens a frame with
// beginHudFrame, calls ImGui's widgets, and ends it with drawHudFrame, which draws into the
// current framebuffer; it destroys the backend before the window. While the backend listens
// (setHudListening), platform::pollEvent hands every event of the window to ImGui as well, and
// marks a key event Event::takenByHud when a text field of ImGui's had the keyboard
// (io.WantTextInput of its last frame): such a key is the HUD's alone. A widget held with the
// mouse (ImGui's WantCaptureKeyboard is set then too) takes no key: F11 and L act meanwhile. This is the one place beside platform_sdl.cpp
// that includes SDL and the backends. Program thread only.
//
// GL state: createHudBackend makes the font texture (an RGBA texture of its own) and leaves the
// texture binding, the pixel-store state and everything else as it found them; drawHudFrame
// leaves every state it touches as it found it (hud_backend.cpp lists them); destroyHudBackend
// deletes the font texture.
#pragma once

#include "platform/platform.h"

namespace platform {

struct HudBackend;              // opaque: the ImGui context and its backends

// Makes the ImGui context (no ini file, the mouse cursor left to the program) and the backends
// for the window, whose GL context must be current. Null, with a line on stderr, when a backend
// refuses the window. Only one exists at a time.
HudBackend* createHudBackend(WindowHandle window);
void destroyHudBackend(HudBackend* hud);

// Whether pollEvent hands the window's events to ImGui: true while the HUD is shown.
void setHudListening(HudBackend* hud, bool listening);
// Whether a text field of ImGui's had the keyboard after its last frame.
bool hudWantsKeyboard(const HudBackend* hud);

// Opens an ImGui frame sized to the window: ImGui's widget calls go between this and
// drawHudFrame. No GL calls.
void beginHudFrame(HudBackend* hud);
// Ends the frame and draws it over whatever the current framebuffer holds.
void drawHudFrame(HudBackend* hud);

}  // namespace platform
