// Dear ImGui's SDL2 and OpenGL2 backends behind the platform layer (hud_backend.h).
//
// GL state around the OpenGL2 backend's draw. The backend itself saves and restores the 2D
// texture binding of the active unit, the polygon mode, the viewport, the scissor box, the
// shade model, GL_TEXTURE_ENV_MODE, the projection and model-view matrices and (glPushAttrib)
// the enables, the colour-buffer state and the matrix mode. It leaves behind: the vertex,
// texture-coordinate and colour arrays disabled and the normal array disabled, whatever they
// were; its own array pointers; the current colour and texture coordinate (undefined after a
// draw with those arrays). It assumes and does not set: no program, no buffer object bound to
// the arrays, the window's framebuffer, texture unit 0 active, an identity texture matrix, the
// GL_FUNC_ADD blend equation, all colour channels writable, and no alpha test, fog, logic op,
// texture generation or other texture target enabled, any of which a layer may have left.
// drawHudFrame therefore pushes GL_CURRENT_BIT, GL_ENABLE_BIT, GL_COLOR_BUFFER_BIT,
// GL_TEXTURE_BIT and GL_TRANSFORM_BIT and the client vertex-array state (bindings of the array
// and element buffers and the client active unit included), saves the program and the
// framebuffer binding, sets what the backend assumes, draws, and restores all of it.
#include "platform/hud_backend.h"

#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "platform/gl.h"
#include "platform/sdl_internal.h"
#include "services/log.h"

namespace platform {

struct HudBackend {
    ImGuiContext* context = nullptr;
    WindowHandle window = nullptr;
    bool listening = false;
};

namespace {

HudBackend* listeningHud = nullptr;

// What a layer may leave enabled and the backend's drawing must not meet.
constexpr GLenum kOffForTheBackend[] = {GL_ALPHA_TEST, GL_FOG, GL_COLOR_LOGIC_OP, GL_TEXTURE_1D, GL_TEXTURE_3D,
                                        GL_TEXTURE_CUBE_MAP, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R,
                                        GL_TEXTURE_GEN_Q};

bool isKeyEvent(const SDL_Event& event)
{
    return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT ||
           event.type == SDL_TEXTEDITING;
}

}  // namespace

bool hudTakesSdlEvent(const SDL_Event& event)
{
    if (listeningHud == nullptr)
        return false;
    ImGui::SetCurrentContext(listeningHud->context);
    ImGui_ImplSDL2_ProcessEvent(&event);
    return isKeyEvent(event) && ImGui::GetIO().WantTextInput;
}

HudBackend* createHudBackend(WindowHandle window)
{
    KIRO_ASSERT(window != nullptr, "createHudBackend needs a window");
    auto* hud = new HudBackend;
    hud->window = window;
    IMGUI_CHECKVERSION();
    hud->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(hud->context);
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the HUD's layout is written into the demo's working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The program decides whether the cursor shows (hidden full screen).
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    ImGui::StyleColorsDark();

    if (!ImGui_ImplSDL2_InitForOpenGL(sdlWindow(window), sdlContext(window))) {
        logMessage("hud_backend", "the SDL2 backend refused the window (%s)", SDL_GetError());
        ImGui::DestroyContext(hud->context);
        delete hud;
        return nullptr;
    }
    ImGui_ImplOpenGL2_Init();
    // The font texture now, not inside the first HUD frame; the backend sets the unpack row
    // length and restores only the texture binding.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const bool fonts = ImGui_ImplOpenGL2_CreateDeviceObjects();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    glPopClientAttrib();
    if (!fonts) {
        logMessage("hud_backend", "no font texture, the HUD stays off (%s)", "ImGui_ImplOpenGL2_CreateDeviceObjects");
        destroyHudBackend(hud);
        return nullptr;
    }
    return hud;
}

void destroyHudBackend(HudBackend* hud)
{
    if (hud == nullptr)
        return;
    if (listeningHud == hud)
        listeningHud = nullptr;
    ImGui::SetCurrentContext(hud->context);
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(hud->context);
    delete hud;
}

void setHudListening(HudBackend* hud, bool listening)
{
    if (hud == nullptr)
        return;
    hud->listening = listening;
    if (listening)
        listeningHud = hud;
    else if (listeningHud == hud)
        listeningHud = nullptr;
}

bool hudWantsKeyboard(const HudBackend* hud)
{
    if (hud == nullptr)
        return false;
    ImGui::SetCurrentContext(hud->context);
    return ImGui::GetIO().WantTextInput;
}

void beginHudFrame(HudBackend* hud)
{
    KIRO_ASSERT(hud != nullptr, "beginHudFrame needs a backend");
    ImGui::SetCurrentContext(hud->context);
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The SDL backend reads the mouse through SDL's global mouse state, which X11 refreshes
    // only now and then: while a button is held (a drag, when SDL captures the mouse) it stays
    // where the drag began. The window's own mouse state follows every motion event it gets,
    // so the position comes from there whenever the mouse is over the window or held in it.
    SDL_Window* const window = sdlWindow(hud->window);
    ImGuiIO& io = ImGui::GetIO();
    if (SDL_GetMouseFocus() == window || io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2]) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
    ImGui::NewFrame();
}

void drawHudFrame(HudBackend* hud)
{
    KIRO_ASSERT(hud != nullptr, "drawHudFrame needs a backend");
    ImGui::SetCurrentContext(hud->context);
    ImGui::Render();

    GLint program = 0;
    GLint framebuffer = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
    // The window's framebuffer first: the draw buffer the colour-buffer attributes save and
    // restore is the bound framebuffer's, and a framebuffer object's would not fit the window's.
    if (framebuffer != 0)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_TRANSFORM_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);

    if (program != 0)
        glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glBlendEquation(GL_FUNC_ADD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (GLenum cap : kOffForTheBackend)
        glDisable(cap);

    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());

    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    if (framebuffer != 0)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(framebuffer));
    if (program != 0)
        glUseProgram(static_cast<GLuint>(program));
}

}  // namespace platform
