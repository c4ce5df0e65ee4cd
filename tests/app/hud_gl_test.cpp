// The HUD on a real GL context: every GL state its drawing (its timeline strip's too) could
// touch reads back the same after it as before it, from a state no layer would leave (and its
// creation leaves the state alone too); and a key ImGui has the keyboard for comes out of the platform's event queue
// marked as the HUD's and never reaches the demo's window procedure.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "app/hud.h"
#include "app/hud_strip.h"
#include "app/window_proc.h"
#include "engine/demo_engine.h"
#include "engine/layer.h"
#include "platform/gl.h"
#include "platform/hud_backend.h"
#include "support/gl_fixture.h"

namespace {

// One GL state as numbers, read without changing anything.
struct StateQuery {
    std::string name;
    // Everything comes back as doubles, so integers, floats, flags and addresses can share one
    // list and be compared with a single vector equality.
    std::function<std::vector<double>()> read;
};

// GL writes as many values as the state has, whatever `count` says, so the buffer holds 16, enough
// for a whole matrix. `count` only picks how many are returned and must not exceed 16.
std::vector<double> integers(GLenum name, int count)
{
    GLint values[16] = {};
    glGetIntegerv(name, values);
    return std::vector<double>(values, values + count);
}

// Widening a float to a double is exact, so a later comparison has no tolerance: a matrix that was
// recomputed and not restored shows up even when it is off by one bit.
std::vector<double> floats(GLenum name, int count)
{
    GLfloat values[16] = {};
    glGetFloatv(name, values);
    return std::vector<double>(values, values + count);
}

// The address is turned into a number only to be compared. A double holds integers exactly up to
// 2^53, so two different addresses below that never look equal.
std::vector<double> pointer(GLenum name)
{
    GLvoid* value = nullptr;
    glGetPointerv(name, &value);
    return {static_cast<double>(reinterpret_cast<uintptr_t>(value))};
}

// A query on texture unit `unit`, the active unit put back afterwards.
std::function<std::vector<double>()> onUnit(int unit, std::function<std::vector<double>()> read)
{
    // Both captures are copies, because the returned function runs long after the arguments of
    // this call have gone.
    return [unit, read] {
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        std::vector<double> values = read();
        // Put back before returning, since the active unit is itself one of the compared states
        // and the queries that follow may depend on it.
        glActiveTexture(static_cast<GLenum>(active));
        return values;
    };
}

// Only builds the list: each GL call sits inside a stored function and runs when readAll gets to
// it. The same list can therefore be read before and after the code under test.
std::vector<StateQuery> stateQueries()
{
    std::vector<StateQuery> queries;
    // The helper refers to the local list and is used only in this function, while the function it
    // stores copies `pname` and `count` and so stays valid after the return.
    auto ints = [&](const char* name, GLenum pname, int count) {
        queries.push_back({name, [=] { return integers(pname, count); }});
    };
    auto flts = [&](const char* name, GLenum pname, int count) {
        queries.push_back({name, [=] { return floats(pname, count); }});
    };
    auto enabled = [&](const char* name, GLenum cap) {
        queries.push_back({name, [=] { return std::vector<double>{glIsEnabled(cap) ? 1.0 : 0.0}; }});
    };
    ints("viewport", GL_VIEWPORT, 4);
    ints("scissor box", GL_SCISSOR_BOX, 4);
    // Two values, the front mode and the back mode, which the test sets differently.
    ints("polygon mode", GL_POLYGON_MODE, 2);
    ints("shade model", GL_SHADE_MODEL, 1);
    ints("matrix mode", GL_MATRIX_MODE, 1);
    flts("model-view matrix", GL_MODELVIEW_MATRIX, 16);
    flts("projection matrix", GL_PROJECTION_MATRIX, 16);
    // The depths catch a push without its pop, which the matrix values alone would miss when the
    // top of the stack happens to be equal.
    ints("model-view stack depth", GL_MODELVIEW_STACK_DEPTH, 1);
    ints("projection stack depth", GL_PROJECTION_STACK_DEPTH, 1);
    ints("attribute stack depth", GL_ATTRIB_STACK_DEPTH, 1);
    ints("client attribute stack depth", GL_CLIENT_ATTRIB_STACK_DEPTH, 1);
    ints("blend source", GL_BLEND_SRC, 1);
    ints("blend destination", GL_BLEND_DST, 1);
    ints("blend equation", GL_BLEND_EQUATION, 1);
    ints("colour mask", GL_COLOR_WRITEMASK, 4);
    ints("depth mask", GL_DEPTH_WRITEMASK, 1);
    ints("depth function", GL_DEPTH_FUNC, 1);
    ints("alpha function", GL_ALPHA_TEST_FUNC, 1);
    flts("clear colour", GL_COLOR_CLEAR_VALUE, 4);
    flts("current colour", GL_CURRENT_COLOR, 4);
    flts("current texture coordinates", GL_CURRENT_TEXTURE_COORDS, 4);
    ints("draw buffer", GL_DRAW_BUFFER, 1);
    ints("active texture unit", GL_ACTIVE_TEXTURE, 1);
    ints("client active texture unit", GL_CLIENT_ACTIVE_TEXTURE, 1);
    ints("program", GL_CURRENT_PROGRAM, 1);
    ints("framebuffer", GL_FRAMEBUFFER_BINDING_EXT, 1);
    ints("array buffer", GL_ARRAY_BUFFER_BINDING, 1);
    ints("element array buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING, 1);
    ints("pixel unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING, 1);
    ints("unpack alignment", GL_UNPACK_ALIGNMENT, 1);
    ints("unpack row length", GL_UNPACK_ROW_LENGTH, 1);
    ints("unpack skip rows", GL_UNPACK_SKIP_ROWS, 1);
    ints("unpack skip pixels", GL_UNPACK_SKIP_PIXELS, 1);
    // glIsEnabled answers for client arrays as well as for server capabilities, so both fit in one
    // list. The texture-coordinate array is left to its own query below, because its flag exists
    // once per client unit.
    for (const auto& [name, cap] : std::vector<std::pair<const char*, GLenum>>{
             {"blending", GL_BLEND}, {"scissor test", GL_SCISSOR_TEST}, {"depth test", GL_DEPTH_TEST},
             {"stencil test", GL_STENCIL_TEST}, {"face culling", GL_CULL_FACE}, {"lighting", GL_LIGHTING},
             {"colour material", GL_COLOR_MATERIAL}, {"alpha test", GL_ALPHA_TEST}, {"fog", GL_FOG},
             {"logic op", GL_COLOR_LOGIC_OP}, {"vertex array", GL_VERTEX_ARRAY}, {"normal array", GL_NORMAL_ARRAY},
             {"colour array", GL_COLOR_ARRAY}})
        enabled(name, cap);
    // Client arrays follow GL_CLIENT_ACTIVE_TEXTURE, a selector separate from the one onUnit
    // switches, so this query walks the two units itself and then restores the selector.
    queries.push_back({"texture-coordinate arrays of units 0 and 1", [] {
                           std::vector<double> values;
                           GLint active = 0;
                           glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &active);
                           for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
                               glClientActiveTexture(unit);
                               values.push_back(glIsEnabled(GL_TEXTURE_COORD_ARRAY) ? 1.0 : 0.0);
                               values.push_back(pointer(GL_TEXTURE_COORD_ARRAY_POINTER)[0]);
                           }
                           glClientActiveTexture(static_cast<GLenum>(active));
                           return values;
                       }});
    queries.push_back({"vertex array pointer, size, stride",
                       [] {
                           std::vector<double> values = pointer(GL_VERTEX_ARRAY_POINTER);
                           values.push_back(integers(GL_VERTEX_ARRAY_SIZE, 1)[0]);
                           values.push_back(integers(GL_VERTEX_ARRAY_STRIDE, 1)[0]);
                           return values;
                       }});
    queries.push_back({"colour array pointer", [] { return pointer(GL_COLOR_ARRAY_POINTER); }});
    queries.push_back({"normal array pointer", [] { return pointer(GL_NORMAL_ARRAY_POINTER); }});
    // Bindings, matrices, environment modes and texturing flags exist once per unit. Units 0 and 1
    // are the ones the test fills with differing values.
    for (int unit = 0; unit < 2; ++unit) {
        const std::string on = " on unit " + std::to_string(unit);
        queries.push_back({"2D texture binding" + on, onUnit(unit, [] { return integers(GL_TEXTURE_BINDING_2D, 1); })});
        queries.push_back({"texture matrix" + on, onUnit(unit, [] { return floats(GL_TEXTURE_MATRIX, 16); })});
        // The environment mode is read with glGetTexEnviv, not glGetIntegerv, so the `integers`
        // helper cannot fetch it.
        queries.push_back({"texture environment mode" + on, onUnit(unit, [] {
                               GLint mode = 0;
                               glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
                               return std::vector<double>{static_cast<double>(mode)};
                           })});
        for (const auto& [name, cap] : std::vector<std::pair<const char*, GLenum>>{
                 {"1D texturing", GL_TEXTURE_1D}, {"2D texturing", GL_TEXTURE_2D}, {"3D texturing", GL_TEXTURE_3D},
                 {"cube-map texturing", GL_TEXTURE_CUBE_MAP}, {"texture generation s", GL_TEXTURE_GEN_S},
                 {"texture generation t", GL_TEXTURE_GEN_T}})
            queries.push_back({name + on, onUnit(unit, [cap] {
                                   return std::vector<double>{glIsEnabled(cap) ? 1.0 : 0.0};
                               })});
    }
    return queries;
}

// Keeps the order of the list: entry i of the result belongs to query i, which expectSameState
// relies on.
std::vector<std::vector<double>> readAll(const std::vector<StateQuery>& queries)
{
    std::vector<std::vector<double>> values;
    for (const StateQuery& query : queries)
        values.push_back(query.read());
    return values;
}

// `before` must come from readAll on this same list, as values are matched by index. The checks do
// not stop at the first difference, so one run names every state that changed.
void expectSameState(const std::vector<StateQuery>& queries, const std::vector<std::vector<double>>& before,
                     const std::string& what)
{
    const std::vector<std::vector<double>> after = readAll(queries);
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(after[i], before[i]) << queries[i].name << " changed by " << what;
}

// The compile status is not read here. A shader that failed would keep the program from linking,
// and glUseProgram would then raise the error that the test checks after its setup. The caller
// deletes the shader.
GLuint compile(GLenum type, const char* source)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// A layer for the timeline the strip shows; never drawn.
class NothingLayer final : public Layer_Base {
public:
    bool load(GL_TextureContainer*, ControllerList*) override { return true; }
    void render(float) override {}
    void unload() override {}
};

class HudGl : public GLTest {
protected:
    // Lit pixels in the rows of the strip's track bands (hud_strip.h's layout for the window).
    static size_t litInTheStrip()
    {
        // The 2 is the number of tracks and has to match the entries the test adds, on tracks 0
        // and 1.
        const HudStripLayout layout = hudStripLayout(kWidth, kHeight, 2);
        const int top = static_cast<int>(layout.rowsTop), rows = static_cast<int>(2 * layout.rowHeight);
        // The layout counts rows from the top and GL from the bottom, so the lowest row is what
        // remains under the bands. In a window 600 high with bands from row 540 and 40 rows in
        // all, reading starts at row 20.
        const std::vector<uint8_t> pixels = readPixels(static_cast<int>(layout.timeLeft), kHeight - top - rows,
                                                       static_cast<int>(layout.timeRight - layout.timeLeft), rows);
        size_t lit = 0;
        // Four bytes per pixel, alpha ignored. The channels are combined by OR, so dim ones can
        // add up: (16, 8, 0) gives 24 and counts as lit, while (16, 16, 16) gives 16 and does not.
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) > 16 ? 1 : 0;
        return lit;
    }

    // Lit pixels in the window's top band (above the rows the demo's viewport uses), where the
    // HUD's window opens.
    static size_t litInTheHudCorner()
    {
        // From the top these are window rows 10 to 69, and columns 8 to 507.
        const std::vector<uint8_t> pixels = readPixels(8, kHeight - 70, 500, 60);
        size_t lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) > 16 ? 1 : 0;
        return lit;
    }
};

TEST_F(HudGl, CreatingAndDrawingTheHudLeavesEveryGlStateAsItWas)
{
    // Kept whole around the test, so the tests after it meet the fixture's state.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Array pointers and pixel-store settings are client state, which glPushAttrib does not save.
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    // The clear comes before the scissor box and colour mask are set below, as both would limit
    // it. Pixels found lit at the end are then not left over from earlier drawing.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    // A state no layer would leave: every value differs from what the HUD's drawing sets.
    GLuint textures[3] = {};
    // The first is bound on unit 0, the second on unit 1, and the third becomes the framebuffer's
    // colour attachment.
    glGenTextures(3, textures);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Unit 1 gets a scale and unit 0 a translation, so a matrix restored to the wrong unit is
    // noticed.
    glScalef(2.0f, 3.0f, 1.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_GEN_S);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef(0.25f, 0.5f, 0.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Uneven bounds give a matrix unlike a usual screen projection: the x scale is 2 / 8 = 0.25
    // and the x offset is -(5 - 3) / 8 = -0.25.
    glOrtho(-3, 5, -7, 11, -13, 17);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(33.0f, 0.2f, 0.5f, 0.7f);
    // Ends on the projection matrix on purpose, so that code which simply finishes on model-view
    // is caught.
    glMatrixMode(GL_PROJECTION);
    glViewport(7, 9, 501, 403);
    glScissor(3, 5, 111, 222);
    glEnable(GL_SCISSOR_TEST);
    // Front and back differ, so restoring one mode for both faces would show.
    glPolygonMode(GL_FRONT, GL_LINE);
    glPolygonMode(GL_BACK, GL_POINT);
    glShadeModel(GL_FLAT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_COLOR);
    glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_GEQUAL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_FOG);
    glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
    glColor4f(0.25f, 0.5f, 0.75f, 0.125f);
    glTexCoord4f(0.5f, 0.25f, 0.125f, 2.0f);
    static const GLfloat vertices[12] = {};
    static const GLfloat normals[12] = {};
    static const GLfloat coords[8] = {};
    // The pointers are set before an array buffer is bound further down. With one bound, GL would
    // take these addresses as offsets into it.
    glVertexPointer(3, GL_FLOAT, 12, vertices);
    glEnableClientState(GL_VERTEX_ARRAY);
    glNormalPointer(GL_FLOAT, 0, normals);
    glEnableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE1);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Together these make an upload from memory start at pixel 2 * 7 + 3 = 17 of the source, so a
    // texture upload that doesn't set its own values would read the wrong pixels.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
    GLuint buffers[2] = {};
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    const GLuint program = glCreateProgram();
    const GLuint vertex = compile(GL_VERTEX_SHADER, "void main() { gl_Position = ftransform(); }");
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(1.0); }");
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glUseProgram(program);
    GLuint framebuffer = 0;
    glBindTexture(GL_TEXTURE_2D, textures[2]);
    // No source pixels are given, only storage is made, so the odd unpack settings above have no
    // effect here.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glGenFramebuffersEXT(1, &framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, textures[2], 0);
    // Proves the setup itself was accepted. A rejected call would have left its state at the old
    // value and weakened the test unnoticed.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const std::vector<StateQuery> queries = stateQueries();
    const std::vector<std::vector<double>> before = readAll(queries);
    // A query GL does not know leaves its buffer at zero both times and would compare equal for
    // ever, so an error while reading must stop the test.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A timeline of two tracks, so that the strip along the bottom draws its bands too.
    DemoEngine engine;
    NothingLayer nothing;
    engine.addLayer(&nothing, "nothing");
    engine.addEntry("nothing", 0, 0, 60000);
    engine.addEntry("nothing", 1, 30000, 90000);
    Hud hud;
    ASSERT_TRUE(hud.create(window(), &engine, nullptr, nullptr));
    // Checked apart from drawing, so that a failure tells which of the two steps changed the
    // state.
    expectSameState(queries, before, "creating the HUD");
    hud.setShown(true);
    hud.setReloadError("scene.txt: line 3: no such material (glass)");
    // The first frame, and later ones with frame times in the graph.
    for (uint64_t i = 0; i < 3; ++i)
        hud.draw(DemoFrame{static_cast<uint32_t>(61234 + i * 16), i, false});
    // Unchanged state would mean little if the draws had been skipped, so all three frames must
    // have been made.
    EXPECT_EQ(hud.framesMade(), 3u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expectSameState(queries, before, "drawing the HUD");

    // It drew into the window's back buffer, not into the framebuffer that was bound.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glUseProgram(0);
    // With a pack buffer bound, glReadPixels would write into that buffer and not into the test's
    // memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The area holds 500 * 60 = 30000 pixels, so a thirtieth of it has to be lit.
    EXPECT_GT(litInTheHudCorner(), 1000u) << "the HUD drew nothing where its window opens";
    EXPECT_GT(litInTheStrip(), 1000u) << "the strip drew nothing along the bottom";

    hud.destroy();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteFramebuffersEXT(1, &framebuffer);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glDeleteBuffers(2, buffers);
    glDeleteTextures(3, textures);
    glPopClientAttrib();
    glPopAttrib();
    // The pushed attributes include the matrix mode but not the matrices, so the active unit's
    // texture matrix is reset by hand.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// Takes events from the platform's queue until a key release comes. SDL's poll stops once at
// the end of what each pump brought in, so an empty poll is tried again a few times.
bool nextKeyUp(platform::Event* event)
{
    // Counts empty polls in total, not in a row. With the limit of 1000 polls the search ends even
    // if no release ever comes.
    int emptyPolls = 0;
    for (int i = 0; i < 1000 && emptyPolls < 10; ++i) {
        if (!platform::pollEvent(event)) {
            ++emptyPolls;
            continue;
        }
        // Other events met on the way are dropped. When this returns true, `event` holds the
        // release; after a false it holds nothing the caller should use.
        if (event->type == platform::EventType::KeyUp)
            return true;
    }
    return false;
}

// Returns void because ASSERT_EQ needs it. A failed push ends only this helper, and the caller
// goes on to its own check of nextKeyUp. SDL_PushEvent returns 1 when the event was queued and 0
// when a filter dropped it.
void pushKeyUp(SDL_Keycode key, SDL_Scancode scancode)
{
    SDL_Event e{};
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();

}

TEST_F(HudGl, AKeyTheHudHasTheKeyboardForNeverReachesTheWindowProcedure)
{
    // The backend is made directly, without a Hud, so that the test can put its own ImGui window
    // between the start and the end of a frame.
    platform::HudBackend* backend = platform::createHudBackend(window());
    ASSERT_NE(backend, nullptr);
    platform::setHudListening(backend, true);
    // A text field of the HUD's with the keyboard focus: ImGui then wants the keyboard.
    char text[32] = "";
    // A focus request takes effect on a later ImGui frame, so the window is drawn repeatedly until
    // the keyboard is wanted, ten times at most.
    for (int frame = 0; frame < 10 && !platform::hudWantsKeyboard(backend); ++frame) {
        platform::beginHudFrame(backend);
        ImGui::Begin("typing");
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("field", text, sizeof text);
        ImGui::End();
        platform::drawHudFrame(backend);
    }
    ASSERT_TRUE(platform::hudWantsKeyboard(backend));

    DemoEngine engine;
    Hud hud;
    hud.setShown(true);
    setKeyTargets({&engine, nullptr, nullptr, &hud});
    platform::Event event;
    while (platform::pollEvent(&event)) {
    }

    // Both events go through SDL's own queue, so the mark is set on the path real keys take, not
    // by the test.
    pushKeyUp(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(nextKeyUp(&event));
    EXPECT_EQ(event.key, platform::Key::Escape);
    EXPECT_TRUE(event.takenByHud);
    // Passed on although it is marked as taken: the window procedure itself has to ignore it. The
    // engine was never started, so an unchanged state reads Created.
    demoWindowProc(event);
    EXPECT_EQ(engine.state(), DemoEngine::Created) << "Escape reached the window procedure";
    pushKeyUp(SDLK_SPACE, SDL_SCANCODE_SPACE);
    ASSERT_TRUE(nextKeyUp(&event));
    EXPECT_TRUE(event.takenByHud);
    demoWindowProc(event);
    EXPECT_FALSE(demoPaused()) << "Space reached the window procedure";

    // Not listening (the HUD hidden), the same key is the demo's.
    platform::setHudListening(backend, false);
    pushKeyUp(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(nextKeyUp(&event));
    EXPECT_FALSE(event.takenByHud);
    demoWindowProc(event);
    // The counterpart to the first half: the same key by the same route does stop the engine, so
    // the earlier Created was due to the HUD's mark.
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);

    // The targets point to locals of this test, so they are cleared before those go out of scope.
    setKeyTargets({});
    platform::destroyHudBackend(backend);
}

}  // namespace
