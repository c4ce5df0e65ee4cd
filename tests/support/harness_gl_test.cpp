// The harness itself: a real context that clears, reads back and reports its state.
#include "support/gl_fixture.h"

#include <string>

// Two tests that draw no geometry: one clears and reads back opposite corners, the other queries
// extensions and the state a test starts with.
TEST_F(GLTest, ClearedColourReadsBack)
{
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(readPixel(0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    // The last pixel inside the window, (1023, 767): the clear must reach the full size.
    EXPECT_EQ(readPixel(kWidth - 1, kHeight - 1), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(GLTest, ContextOffersShaderObjectsAndFramebufferObjects)
{
    EXPECT_TRUE(GLEW_ARB_shader_objects);
    EXPECT_TRUE(GLEW_EXT_framebuffer_object);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // GL_VIEWPORT gives x, y, width, height, so the size starts at index 2.
    EXPECT_EQ(viewport[2], kWidth);
    EXPECT_EQ(viewport[3], kHeight);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_GE(depthBits, 16);
}
