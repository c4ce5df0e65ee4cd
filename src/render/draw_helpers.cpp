/*
 * Draws single rectangles in immediate mode, placed in three ways. The screen quad loads its own
 * projection and ignores the caller's matrices, the billboard takes its orientation from the
 * caller's model-view matrix, and the inset and tiled quads go straight into the caller's current
 * coordinates. Corners are emitted in order round the rectangle, as GL_QUADS and GL_TRIANGLE_FAN
 * need.
 */
#include "render/draw_helpers.h"

#include "platform/gl.h"

namespace {

// The texture coordinates are set first because glVertex2f emits the corner with whatever
// coordinates are current.
void screenCorner(float x, float y, float u, float v)
{
    glMultiTexCoord2f(GL_TEXTURE0, u, v);
    glMultiTexCoord2f(GL_TEXTURE1, u, v);
    glMultiTexCoord2f(GL_TEXTURE2, u, v);
    glVertex2f(x, y);
}

}  // namespace

void drawScreenQuad(Vec2 lowerLeft, Vec2 upperRight, Vec4 colour)
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // gluOrtho2D multiplies the current matrix, so the identity has to be loaded before it.
    gluOrtho2D(0.0, 1.0, 0.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glColor4f(colour.x, colour.y, colour.z, colour.w);

    glBegin(GL_QUADS);
    screenCorner(lowerLeft.x, lowerLeft.y, 0.0f, 0.0f);
    screenCorner(upperRight.x, lowerLeft.y, 1.0f, 0.0f);
    screenCorner(upperRight.x, upperRight.y, 1.0f, 1.0f);
    screenCorner(lowerLeft.x, upperRight.y, 0.0f, 1.0f);
    glEnd();

    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void drawBillboard(float x, float y, float z, float size)
{
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // The first two rows of the model-view matrix are the view's right and up directions in
    // model coordinates (exactly so for a matrix without scaling).
    const Vec3 right = Vec3(m[0], m[4], m[8]) * size;
    // With an identity model-view matrix and size 2, right is (2, 0, 0) and up is (0, 2, 0),
    // putting the corners 2 either side of the centre.
    const Vec3 up = Vec3(m[1], m[5], m[9]) * size;
    glTranslatef(x, y, z);

    const Vec3 lowerLeft = Vec3(0.0f, 0.0f, 0.0f) - right - up;
    const Vec3 lowerRight = right - up;
    const Vec3 upperRight = right + up;
    const Vec3 upperLeft = up - right;
    glBegin(GL_TRIANGLE_FAN);
    glTexCoord2f(0.0f, -1.0f);
    glVertex3f(lowerLeft.x, lowerLeft.y, lowerLeft.z);
    glTexCoord2f(1.0f, -1.0f);
    glVertex3f(lowerRight.x, lowerRight.y, lowerRight.z);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(upperRight.x, upperRight.y, upperRight.z);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(upperLeft.x, upperLeft.y, upperLeft.z);
    glEnd();

    glPopMatrix();
}

void drawInsetQuad(float width, float height, float inset)
{
    const float hw = width * 0.5f;
    const float hh = height * 0.5f;
    // An inset of 0.1 samples from 0.1 to 0.9, the middle 80 percent each way.
    const float c = inset;
    const float d = 1.0f - inset;
    glBegin(GL_QUADS);
    glTexCoord2f(c, c);
    glVertex3f(-hw, hh, 0.0f);
    glTexCoord2f(d, c);
    glVertex3f(hw, hh, 0.0f);
    glTexCoord2f(d, d);
    glVertex3f(hw, -hh, 0.0f);
    glTexCoord2f(c, d);
    glVertex3f(-hw, -hh, 0.0f);
    glEnd();
}

void drawTiledQuad(float width, float height, float uExtent)
{
    const float hw = width * 0.5f;
    const float hh = height * 0.5f;
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-hw, hh, 0.0f);
    // With uExtent 3, u runs from 0 to 3 while v spans one texture height.
    glTexCoord2f(uExtent, 0.0f);
    glVertex3f(hw, hh, 0.0f);
    glTexCoord2f(uExtent, 1.0f);
    glVertex3f(hw, -hh, 0.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(-hw, -hh, 0.0f);
    glEnd();
}
