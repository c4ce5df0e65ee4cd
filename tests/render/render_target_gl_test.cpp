// RenderTarget on a real framebuffer object: what bind and unbind do to the framebuffer and the
// viewport, what construction leaves bound, the texture parameters, and that drawing lands in
// the target's texture and not in the window.
#include <gtest/gtest.h>

#include <vector>

#include "render/render_target.h"
#include "support/gl_fixture.h"

namespace {

using RenderTargetTest = GLTest;

// Exercises an offscreen target by querying the GL bindings, viewport and texture parameters
// around its calls, and by reading its texture back after drawing. The target remembers the
// viewport when bound and sets it again when unbound, while the framebuffer goes back to 0
// whatever was bound before. Bind and unbind therefore have to be paired, and nested targets come
// back in two steps. The small query helpers here wrap the GL getters for use inside expectations.
GLint integer(GLenum which)
{
    GLint value = 0;
    glGetIntegerv(which, &value);
    return value;
}

std::vector<GLint> viewport()
{
    std::vector<GLint> v(4);
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// Parameters belong to the texture object and are read through the binding, so the target's
// texture is bound for the query. Texture 0 is bound on return, not whatever was bound before.
GLint textureParameter(const RenderTarget& target, GLenum name)
{
    target.bindTexture();
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    target.unbindTexture();
    return value;
}

TEST_F(RenderTargetTest, BindSetsTheTargetViewportAndUnbindRestoresTheWindow)
{
    RenderTarget target(512, 512, true, true, false);
    // An offset viewport unlike the window's own size shows that unbind puts back a remembered one
    // and does not compute one from the window.
    glViewport(10, 20, 300, 200);
    target.bind();
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 512, 512}));
    EXPECT_EQ(static_cast<GLuint>(integer(GL_FRAMEBUFFER_BINDING_EXT)), target.framebuffer());
    // The status is that of the bound framebuffer, so this has to come before unbind.
    EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    target.unbind();
    EXPECT_EQ(viewport(), (std::vector<GLint>{10, 20, 300, 200}));
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
}

TEST_F(RenderTargetTest, UnbindGoesBackToTheWindowEvenFromAnotherTarget)
{
    RenderTarget first(256, 128, false, false, false);
    RenderTarget second(64, 64, false, false, false);
    glViewport(0, 38, 1024, 691);
    first.bind();
    // The second target remembers the viewport in force now, the first one's 256 x 128, and not
    // the window's.
    second.bind();
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 64, 64}));
    // unbind always returns to framebuffer 0, with the viewport its own last bind saw.
    second.unbind();
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 256, 128}));
    // The first target is not bound any more, but its unbind still restores the viewport it
    // remembered, 0, 38, 1024, 691. Between the two unbinds, drawing would go to the window with
    // the first target's viewport.
    first.unbind();
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 38, 1024, 691}));
}

TEST_F(RenderTargetTest, ConstructionLeavesNothingBound)
{
    GLuint other = 0;
    glGenTextures(1, &other);
    // Something has to be bound beforehand, or the check for texture 0 below would show nothing.
    // Construction does not restore this binding, so a caller has to bind its own texture again.
    glBindTexture(GL_TEXTURE_2D, other);
    {
        RenderTarget target(512, 512, true, true, false);
        EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
        EXPECT_EQ(integer(GL_RENDERBUFFER_BINDING_EXT), 0);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
        // GL reports a name as an object only once it has been bound or otherwise created, so
        // these checks prove more than that names were reserved.
        EXPECT_TRUE(glIsFramebufferEXT(target.framebuffer()));
        EXPECT_TRUE(glIsRenderbufferEXT(target.depthBuffer()));
        EXPECT_TRUE(glIsTexture(target.texture()));
    }
    glDeleteTextures(1, &other);
}

TEST_F(RenderTargetTest, DestructionDeletesTheThreeObjects)
{
    GLuint framebuffer = 0, renderbuffer = 0, texture = 0;
    {
        RenderTarget target(32, 32, true, true, false);
        framebuffer = target.framebuffer();
        renderbuffer = target.depthBuffer();
        texture = target.texture();
        // Left bound on purpose: destruction has to work on a target in use and leave framebuffer
        // 0 bound.
        target.bind();
    }
    EXPECT_FALSE(glIsFramebufferEXT(framebuffer));
    EXPECT_FALSE(glIsRenderbufferEXT(renderbuffer));
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
}

TEST_F(RenderTargetTest, FilterAndWrapModes)
{
    struct Case {
        bool linear, clamp;
        GLint filter, wrap;
    };
    // The four combinations show that the two flags act independently: the first sets both
    // filters, the second the wrapping in both directions.
    for (const Case& c : {Case{true, true, GL_LINEAR, GL_CLAMP_TO_EDGE}, Case{false, true, GL_NEAREST, GL_CLAMP_TO_EDGE},
                          Case{true, false, GL_LINEAR, GL_REPEAT}, Case{false, false, GL_NEAREST, GL_REPEAT}}) {
        RenderTarget target(64, 64, c.linear, c.clamp, false);
        EXPECT_EQ(textureParameter(target, GL_TEXTURE_MIN_FILTER), c.filter);
        EXPECT_EQ(textureParameter(target, GL_TEXTURE_MAG_FILTER), c.filter);
        EXPECT_EQ(textureParameter(target, GL_TEXTURE_WRAP_S), c.wrap) << c.clamp;
        EXPECT_EQ(textureParameter(target, GL_TEXTURE_WRAP_T), c.wrap) << c.clamp;
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    }
}

TEST_F(RenderTargetTest, DrawingLandsInTheTextureWithDepth)
{
    for (bool floatData : {false, true}) {
        RenderTarget target(512, 512, true, true, floatData);
        target.bind();
        // Blue is in neither quad, so a sample that misses both can't pass for red or green.
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The clear colour belongs to the context and not to the target, so it is put back for
        // later clears.
        glClearColor(0, 0, 0, 0);
        // The near red quad over the left half comes first; the far green one over the whole
        // target fails the depth test where red is.
        glEnable(GL_DEPTH_TEST);
        // With identity matrices z = -0.5 becomes depth 0.25 and z = 0.5 becomes 0.75. Without a
        // working depth buffer the later green quad would cover the red one.
        glColor3f(1, 0, 0);
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, -0.5f);
        glVertex3f(0, -1, -0.5f);
        glVertex3f(0, 1, -0.5f);
        glVertex3f(-1, 1, -0.5f);
        glEnd();
        glColor3f(0, 1, 0);
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, 0.5f);
        glVertex3f(1, -1, 0.5f);
        glVertex3f(1, 1, 0.5f);
        glVertex3f(-1, 1, 0.5f);
        glEnd();
        glDisable(GL_DEPTH_TEST);
        glColor3f(1, 1, 1);
        target.unbind();

        std::vector<uint8_t> texels(512 * 512 * 4);
        target.bindTexture();
        // Read after unbind, when the texture is no longer being drawn into. GL converts to bytes,
        // so the same checks serve both values of floatData.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        target.unbindTexture();
        // Row 256 with columns 100 and 400, at four bytes a texel. The quads meet at column 256,
        // so one sample lies on either side.
        const size_t left = (256 * 512 + 100) * 4;
        const size_t right = (256 * 512 + 400) * 4;
        EXPECT_EQ(texels[left], 255) << floatData;
        EXPECT_EQ(texels[left + 1], 0) << floatData;
        EXPECT_EQ(texels[right], 0) << floatData;
        EXPECT_EQ(texels[right + 1], 255) << floatData;
        // The window saw none of it.
        EXPECT_EQ(readPixel(100, 100), (std::vector<uint8_t>{0, 0, 0, 0}));
    }
}

TEST_F(RenderTargetTest, UnbindTextureBindsNameZero)
{
    RenderTarget target(16, 16, true, true, false);
    target.bindTexture();
    EXPECT_EQ(static_cast<GLuint>(integer(GL_TEXTURE_BINDING_2D)), target.texture());
    target.unbindTexture();
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
}

}  // namespace
