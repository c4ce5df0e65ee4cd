/*
 * Blends a textured rectangle over the current frame, with a height that can follow the music. A
 * render picks the level from the current and the previous music value, remembers both the value
 * and the choice, and draws; a redraw reuses the choice, so it moves nothing on.
 */
#include "effects/layer_background.h"

#include <utility>

#include "controllers/controller.h"
#include "platform/gl.h"
#include "render/draw_helpers.h"
#include "render/texture.h"

namespace {

// A rise of more than this from one frame to the next is shown at once instead of a frame late.
constexpr double kSuddenRise = 0.8;

}  // namespace

Layer_Background::Layer_Background(std::string imageFile, bool followMusic)
    : imageFile_(std::move(imageFile)), followMusic_(followMusic)
{
}

bool Layer_Background::load(GL_TextureContainer* textures, ControllerList* controllers)
{
    texture_ = textures != nullptr ? textures->load(imageFile_, GL_REPEAT, GL_REPEAT, GL_LINEAR) : nullptr;
    lastLevel_ = 0.0f;
    drawnLevel_ = 0.0f;
    music_ = controllers != nullptr ? controllers->find("musicman") : nullptr;
    return music_ != nullptr;
}

void Layer_Background::render(float)
{
    const float value = music_ != nullptr ? music_->components[0] : 0.0f;
    // After a last value of 0.1, a value of 0.95 is drawn at once, while 0.5 draws 0.1 now and 0.5
    // on the next frame. Falls are likewise one frame late. lastLevel_ may only be overwritten
    // after this choice.
    const float level =
        static_cast<double>(value) - static_cast<double>(lastLevel_) > kSuddenRise ? value : lastLevel_;
    lastLevel_ = value;
    drawnLevel_ = level;
    drawAt(level);
}

void Layer_Background::redraw()
{
    drawAt(drawnLevel_);
}

void Layer_Background::drawAt(float level) const
{
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    // source * source + destination * (1 - source): black keeps what is below, white covers it.
    glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);

    if (texture_ != nullptr) {
        glPushMatrix();
        glLoadIdentity();
        glTranslatef(0.0f, 0.0f, -1.2f);
        // Level 0 puts the picture 0.3 below the centre and level 1 puts it 0.2 above.
        if (followMusic_)
            glTranslatef(0.0f, level * 0.5f - 0.3f, 0.0f);
        texture_->bind();
        drawInsetQuad(1.0f, 0.8f, 0.0f);
        texture_->unbind();
        glPopMatrix();
    }

    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

void Layer_Background::warmUp()
{
    // render overwrites both levels, even with a zero time step, so they are saved around it.
    const float lastLevel = lastLevel_;
    const float drawnLevel = drawnLevel_;
    render(0.0f);
    lastLevel_ = lastLevel;
    drawnLevel_ = drawnLevel;
}

void Layer_Background::unload()
{
}
