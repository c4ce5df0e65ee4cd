/*
 * Gives the GL tests one shared window and a known GL state. SetUp resets matrices, capabilities
 * and bindings, then TearDown fails a test that leaves a GL error pending.
 */
#include "support/gl_fixture.h"

platform::WindowHandle GLTest::window()
{
    // Initialised on the first call only; a null result is kept too, so a failed creation is not
    // retried.
    static platform::WindowHandle shared = [] {
        platform::WindowDesc desc;
        desc.title = "kiro tests";
        desc.width = kWidth;
        desc.height = kHeight;
        platform::WindowHandle made = platform::createWindow(desc);
        if (made != nullptr) {
            glewExperimental = GL_TRUE;
            if (glewInit() != GLEW_OK)
                ADD_FAILURE() << "glewInit failed";
            glGetError();  // GLEW's probing can leave GL_INVALID_ENUM behind
        }
        return made;
    }();
    return shared;
}

void GLTest::SetUp()
{
    // A failed assertion returns here, before any GL call without a context.
    ASSERT_NE(window(), nullptr) << "no GL context (is DISPLAY set to an Xvfb with GLX?)";
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (GLenum cap : {GL_DEPTH_TEST, GL_BLEND, GL_TEXTURE_2D, GL_LIGHTING, GL_CULL_FACE, GL_ALPHA_TEST,
                       GL_LIGHT0, GL_LIGHT1, GL_COLOR_MATERIAL, GL_NORMALIZE, GL_SCISSOR_TEST})
        glDisable(cap);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgramObjectARB(0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDepthMask(GL_TRUE);
    glColor4f(1, 1, 1, 1);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Each call returns one flag and several may be set; a leftover would be blamed on this test
    // in TearDown.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void GLTest::TearDown()
{
    if (window() != nullptr) {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error behind";
    }
}

void GLTest::drawViewportQuad()
{
    // Fills the viewport only while the matrices are SetUp's identities.
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
}

std::vector<uint8_t> GLTest::readPixels(int x, int y, int width, int height)
{
    // Rows run bottom first, tightly packed: at width 10, column 2 of row 1 starts at byte (10 +
    // 2) * 4 = 48.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixels;
}
