/*
 * Draws one textured quad in a unit-square projection, shifted right by the progress, and sets the
 * same closing state whether or not the picture loaded.
 */
#include "effects/garment_loading.h"

#include "platform/gl.h"
#include "render/texture.h"

bool GarmentLoading::load(GL_TextureContainer* textures, ControllerList* /*controllers*/)
{
    picture_ = textures ? textures->load(pictureFile_, GL_REPEAT, GL_REPEAT, GL_LINEAR) : nullptr;
    return true;
}

void GarmentLoading::draw(float progress)
{
    glDepthMask(GL_FALSE);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0.0, 1.0, 0.0, 1.0);
    glMatrixMode(GL_MODELVIEW);

    // A missing picture must not be bound; the cleared frame is all there is to show then.
    if (picture_) {
        glEnable(GL_TEXTURE_2D);
        picture_->bind();
        // At progress 0.25 the quad spans x 0.25 to 1.25, so its right quarter is clipped and the
        // left quarter of the screen stays uncovered.
        const float p = progress;
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 1.0f);
        glVertex2f(p, 0.0f);
        glTexCoord2f(1.0f, 1.0f);
        glVertex2f(p + 1.0f, 0.0f);
        glTexCoord2f(1.0f, 0.0f);
        glVertex2f(p + 1.0f, 1.0f);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2f(p, 1.0f);
        glEnd();
        picture_->unbind();
        glDisable(GL_TEXTURE_2D);
    }

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    glDepthMask(GL_TRUE);
    // Repeated outside the branch, so these states also hold when there was no picture.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
}
