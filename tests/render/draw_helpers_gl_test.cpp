// The immediate-mode helpers drawn for real: where their corners land, which texture
// coordinates they carry, and the GL state each leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/draw_helpers.h"
#include "support/feedback.h"
#include "support/gl_fixture.h"

namespace {

using DrawHelpersTest = GLTest;

// Draws the immediate-mode helpers in a real GL context and judges them by pixels read back from
// the window, by polygons caught in feedback mode and by GL state queried afterwards. Captured
// polygons pass through corners, which reduces them to distinct vertices; hasCorner then turns
// those into object coordinates with toObject and compares position and texture coordinates
// together. That conversion undoes just the viewport and depth range, so object coordinates come
// out right only under identity matrices and a full-window viewport. State tests take a copy of a
// matrix before the call and compare it afterwards.
std::vector<float> matrix(GLenum which)
{
    std::vector<float> m(16);
    glGetFloatv(which, m.data());
    return m;
}

// Compared with exact equality, so a test against it passes when the matrix was loaded or
// restored, not when it was brought back by inverse arithmetic that leaves rounding behind.
const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Distinct corners of everything drawn, with their texture coordinates.
std::vector<FeedbackVertex> corners(const std::vector<FeedbackPolygon>& polygons)
{
    // GL may hand a quad back as one polygon or as two triangles sharing an edge; merging equal
    // positions gives four corners either way.
    std::vector<FeedbackVertex> unique;
    for (const FeedbackPolygon& polygon : polygons)
        for (const FeedbackVertex& v : polygon) {
            const bool seen = std::any_of(unique.begin(), unique.end(), [&](const FeedbackVertex& u) {
                // Positions are in window units: a thousandth of a pixel in x and y, and a tighter
                // limit for depth, which spans just 0 to 1. Texture coordinates are not compared,
                // so of two vertices in one place the first one's s and t are kept.
                return std::fabs(u.x - v.x) < 1e-3f && std::fabs(u.y - v.y) < 1e-3f && std::fabs(u.z - v.z) < 1e-5f;
            });
            if (!seen)
                unique.push_back(v);
        }
    return unique;
}

// Object coordinates of a feedback vertex drawn under identity matrices into the full window.
struct Point {
    float x, y, z;
};
Point toObject(const FeedbackVertex& v)
{
    // Inverts the viewport transform and the default depth range. A vertex at three quarters of
    // the window width gives 0.75 * 2 - 1 = 0.5, and a window depth of 0.65 gives 0.3.
    return {v.x / (GLTest::kWidth * 0.5f) - 1.0f, v.y / (GLTest::kHeight * 0.5f) - 1.0f, v.z * 2.0f - 1.0f};
}

bool hasCorner(const std::vector<FeedbackVertex>& found, Point at, float s, float t)
{
    return std::any_of(found.begin(), found.end(), [&](const FeedbackVertex& v) {
        const Point p = toObject(v);
        // Position has been through the transform and back, so it gets a looser tolerance than s
        // and t, which have to arrive practically as they were set.
        return std::fabs(p.x - at.x) < 2e-3f && std::fabs(p.y - at.y) < 2e-3f && std::fabs(p.z - at.z) < 1e-4f &&
               std::fabs(v.s - s) < 1e-6f && std::fabs(v.t - t) < 1e-6f;
    });
}

// A 4 x 4 texture, nearest filtering, each texel coloured (40 + 60 * column, 40 + 60 * row, 0).
GLuint makeGridTexture()
{
    std::vector<uint8_t> texels;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            // Columns 0 to 3 give 40, 100, 160 and 220: they fit in a byte, differ from one
            // another, and none is 0, so a texel can't be mistaken for black background.
            texels.push_back(static_cast<uint8_t>(40 + 60 * column));
            texels.push_back(static_cast<uint8_t>(40 + 60 * row));
            texels.push_back(0);
        }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The rows are packed without padding. Unpack alignment is context state, so GL's default of 4
    // is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The default minification filter wants mipmaps, and with level 0 alone the texture would be
    // incomplete and not sampled. Nearest filtering also keeps the texel values unmixed, which the
    // exact comparisons need.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The texture is still bound here, and the caller draws with it directly; deleting it is the
    // caller's job.
    return texture;
}

// The perspective and the shift to z = -40 would shrink and displace a quad that went through
// them, so filling the viewport exactly shows that the helper does not use the caller's matrices.
TEST_F(DrawHelpersTest, ScreenQuadCoversTheViewportWhateverTheMatrices)
{
    glViewport(100, 50, 600, 400);
    glMatrixMode(GL_PROJECTION);
    gluPerspective(45.0, 4.0 / 3.0, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(3.0f, -2.0f, -40.0f);
    glEnable(GL_DEPTH_TEST);

    drawScreenQuad(Vec2(0, 0), Vec2(1, 1), Vec4(0.0f, 1.0f, 0.0f, 1.0f));

    // The viewport covers columns 100 to 100 + 600 - 1 = 699 and rows 50 to 50 + 400 - 1 = 449.
    // Its four extreme pixels and one in the interior have to be green.
    for (const auto& [x, y] : {std::pair{100, 50}, {699, 50}, {100, 449}, {699, 449}, {400, 250}}) {
        const std::vector<uint8_t> inside = readPixel(x, y);
        EXPECT_EQ(inside[1], 255) << x << ", " << y;
        EXPECT_EQ(inside[0], 0) << x << ", " << y;
    }
    // One pixel beyond the middle of each side, where the background must be untouched.
    for (const auto& [x, y] : {std::pair{99, 250}, {700, 250}, {400, 49}, {400, 450}})
        EXPECT_EQ(readPixel(x, y)[1], 0) << x << ", " << y;
}

// The helper treats its state unevenly: the projection comes back as it was, but the modelview
// ends as identity, the depth test ends disabled and the colour ends white. Code that draws
// afterwards has to set its own modelview, depth test and colour again.
TEST_F(DrawHelpersTest, ScreenQuadLeavesItsState)
{
    glMatrixMode(GL_PROJECTION);
    gluPerspective(45.0, 4.0 / 3.0, 0.1, 100.0);
    const std::vector<float> projection = matrix(GL_PROJECTION_MATRIX);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(1.0f, 2.0f, 3.0f);
    glEnable(GL_DEPTH_TEST);
    GLint projectionDepth = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projectionDepth);

    drawScreenQuad(Vec2(0.25f, 0.25f), Vec2(0.75f, 0.75f), Vec4(0.2f, 0.4f, 0.6f, 0.8f));

    EXPECT_EQ(matrix(GL_PROJECTION_MATRIX), projection);
    EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), kIdentity);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLint depth = 0;
    // An equal matrix alone would not reveal a push without its pop. The projection stack may be
    // as shallow as two entries, so a leaked one would soon overflow it.
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, projectionDepth);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    float colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 1.0f);
    EXPECT_EQ(colour[2], 1.0f);
    EXPECT_EQ(colour[3], 1.0f);

    // The quad itself was drawn in the colour asked for.
    const std::vector<uint8_t> centre = readPixel(kWidth / 2, kHeight / 2);
    // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153. The alpha of 0.8 does not scale them, and
    // the tolerance of 1 allows for rounding.
    EXPECT_NEAR(centre[0], 51, 1);
    EXPECT_NEAR(centre[1], 102, 1);
    EXPECT_NEAR(centre[2], 153, 1);
    EXPECT_EQ(readPixel(10, 10)[2], 0);
}

// A fragment shader turns coordinates into colour: red is unit 1's s, green is unit 2's t and blue
// is unit 0's s, so one draw tells about three units. The vertex stage stays fixed-function and
// passes the coordinates on.
TEST_F(DrawHelpersTest, ScreenQuadGivesTheSameCoordinatesToThreeUnits)
{
    const char* source =
        "void main() { gl_FragColor = vec4(gl_TexCoord[1].s, gl_TexCoord[2].t, gl_TexCoord[0].s, 1.0); }";
    const GLhandleARB shader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    glShaderSourceARB(shader, 1, &source, nullptr);
    glCompileShaderARB(shader);
    const GLhandleARB program = glCreateProgramObjectARB();
    glAttachObjectARB(program, shader);
    glLinkProgramARB(program);
    glUseProgramObjectARB(program);
    drawScreenQuad(Vec2(0, 0), Vec2(1, 1), Vec4(1, 1, 1, 1));
    glUseProgramObjectARB(0);
    // A shader still attached to a program is only marked here; it goes away when the program is
    // deleted.
    glDeleteObjectARB(shader);
    glDeleteObjectARB(program);

    const std::vector<uint8_t> lowerLeft = readPixel(0, 0);
    const std::vector<uint8_t> upperRight = readPixel(kWidth - 1, kHeight - 1);
    const std::vector<uint8_t> lowerRight = readPixel(kWidth - 1, 0);
    // Pixel centres lie half a pixel inside the quad, so s and t come close to 0 and 1 without
    // reaching them; hence limits instead of equality.
    EXPECT_LE(lowerLeft[0], 1);
    EXPECT_LE(lowerLeft[1], 1);
    EXPECT_GE(upperRight[0], 254);
    EXPECT_GE(upperRight[1], 254);
    EXPECT_GE(lowerRight[0], 254);  // unit 1's s runs left to right
    EXPECT_LE(lowerRight[1], 1);    // unit 2's t runs bottom to top
    EXPECT_GE(lowerRight[2], 254);  // unit 0 agrees with unit 1
}

TEST_F(DrawHelpersTest, BillboardUnderIdentityHasItsCornersAroundTheCentre)
{
    const float x = 0.2f, y = -0.1f, z = 0.3f, size = 0.25f;
    // The size is half the edge: x runs from -0.05 to 0.45 and y from -0.35 to 0.15. The quad has
    // to stay inside the -1 to 1 volume, because feedback returns clipped polygons with other
    // corners.
    const std::vector<FeedbackVertex> found = corners(captureFeedback([&] { drawBillboard(x, y, z, size); }));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(hasCorner(found, {x - size, y - size, z}, 0.0f, -1.0f));
    EXPECT_TRUE(hasCorner(found, {x + size, y - size, z}, 1.0f, -1.0f));
    EXPECT_TRUE(hasCorner(found, {x + size, y + size, z}, 1.0f, 0.0f));
    EXPECT_TRUE(hasCorner(found, {x - size, y + size, z}, 0.0f, 0.0f));
    EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), kIdentity);
}

TEST_F(DrawHelpersTest, BillboardFacesTheViewerUnderARotation)
{
    glMatrixMode(GL_MODELVIEW);
    glRotatef(60.0f, 0.0f, 1.0f, 0.0f);
    glRotatef(25.0f, 1.0f, 0.0f, 0.0f);
    const std::vector<float> before = matrix(GL_MODELVIEW_MATRIX);
    const float size = 0.2f;
    const std::vector<FeedbackVertex> found = corners(captureFeedback([&] { drawBillboard(0.1f, 0.2f, -0.1f, size); }));
    ASSERT_EQ(found.size(), 4u);
    // Facing the viewer: all corners at one depth, spanning 2 x size in x and in y of the view.
    float minX = 10, maxX = -10, minY = 10, maxY = -10;
    // The projection is identity, so toObject yields view coordinates here. The rotation may move
    // the centre, so the extent is measured and not the corner positions. The starting limits of
    // 10 and -10 lie outside the visible range.
    for (const FeedbackVertex& v : found) {
        const Point p = toObject(v);
        EXPECT_NEAR(v.z, found[0].z, 1e-5f);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    EXPECT_NEAR(maxX - minX, 2 * size, 2e-3f);
    EXPECT_NEAR(maxY - minY, 2 * size, 2e-3f);
    EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), before);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST_F(DrawHelpersTest, InsetQuadWithQuarterInsetShowsTheMiddleHalf)
{
    const GLuint texture = makeGridTexture();
    glEnable(GL_TEXTURE_2D);
    // A 2 x 2 quad around the origin fills the window under identity matrices. An inset of 0.25
    // leaves coordinates 0.25 to 0.75, which in a texture of four texels are columns and rows 1
    // and 2.
    drawInsetQuad(2.0f, 2.0f, 0.25f);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);

    // The texture's first row is at the top: the screen's top-left quarter shows texel
    // (column 1, row 1), its bottom-right quarter texel (column 2, row 2).
    struct Case {
        int x, y, column, row;
    };
    // readPixel counts y from the bottom, so kHeight * 3 / 4 is in the upper half and shows row 1.
    // The last two points sit near opposite window corners, where the border texels 0 and 3 would
    // show if the inset were lost.
    for (const Case& c : {Case{kWidth / 4, kHeight * 3 / 4, 1, 1}, Case{kWidth * 3 / 4, kHeight * 3 / 4, 2, 1},
                          Case{kWidth / 4, kHeight / 4, 1, 2}, Case{kWidth * 3 / 4, kHeight / 4, 2, 2},
                          Case{2, kHeight - 3, 1, 1}, Case{kWidth - 3, 2, 2, 2}}) {
        const std::vector<uint8_t> p = readPixel(c.x, c.y);
        EXPECT_EQ(p[0], 40 + 60 * c.column) << c.x << ", " << c.y;
        EXPECT_EQ(p[1], 40 + 60 * c.row) << c.x << ", " << c.y;
    }
}

TEST_F(DrawHelpersTest, CentredQuadsCarryTheirTextureLayouts)
{
    // These values are exact in binary, which lets the blue component be compared for equality
    // after both draws.
    glColor4f(0.5f, 0.25f, 0.75f, 1.0f);
    // Width 1.0 and height 0.8 give corners at 0.5 and 0.4 from the centre, and the inset of 0.1
    // gives coordinates from 0.1 to 0.9. t grows downwards, so the upper corners carry the smaller
    // value.
    const std::vector<FeedbackVertex> inset = corners(captureFeedback([] { drawInsetQuad(1.0f, 0.8f, 0.1f); }));
    ASSERT_EQ(inset.size(), 4u);
    EXPECT_TRUE(hasCorner(inset, {-0.5f, 0.4f, 0.0f}, 0.1f, 0.1f));
    EXPECT_TRUE(hasCorner(inset, {0.5f, 0.4f, 0.0f}, 0.9f, 0.1f));
    EXPECT_TRUE(hasCorner(inset, {0.5f, -0.4f, 0.0f}, 0.9f, 0.9f));
    EXPECT_TRUE(hasCorner(inset, {-0.5f, -0.4f, 0.0f}, 0.1f, 0.9f));

    // The repeat count of 3 applies to s alone; t still runs once from top to bottom.
    const std::vector<FeedbackVertex> tiled = corners(captureFeedback([] { drawTiledQuad(1.6f, 1.0f, 3.0f); }));
    ASSERT_EQ(tiled.size(), 4u);
    EXPECT_TRUE(hasCorner(tiled, {-0.8f, 0.5f, 0.0f}, 0.0f, 0.0f));
    EXPECT_TRUE(hasCorner(tiled, {0.8f, 0.5f, 0.0f}, 3.0f, 0.0f));
    EXPECT_TRUE(hasCorner(tiled, {0.8f, -0.5f, 0.0f}, 3.0f, 1.0f));
    EXPECT_TRUE(hasCorner(tiled, {-0.8f, -0.5f, 0.0f}, 0.0f, 1.0f));

    // Neither sets a colour or a matrix.
    EXPECT_NEAR(tiled[0].r, 0.5f, 1e-3f);
    EXPECT_NEAR(tiled[0].g, 0.25f, 1e-3f);
    float colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[2], 0.75f);
    EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), kIdentity);
    glColor4f(1, 1, 1, 1);
}

}  // namespace
