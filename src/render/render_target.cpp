/*
 * Builds an off-screen colour texture and depth buffer behind one framebuffer object, then
 * switches drawing to it and back. Drawing goes between bind and unbind, which share the saved
 * viewport; bindTexture then offers the result for sampling.
 */
#include "render/render_target.h"

RenderTarget::RenderTarget(int32_t width, int32_t height, bool linearFilter, bool clampToEdge, bool floatData)
    : width_(width), height_(height)
{
    glGenFramebuffersEXT(1, &framebuffer_);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);

    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    const GLint filter = linearFilter ? GL_LINEAR : GL_NEAREST;
    // Only level 0 is ever given storage, and GL's default minifying filter expects mipmaps, so
    // without this the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    if (clampToEdge) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
    }
    // Only the storage is declared; the target's picture is whatever is drawn into it later.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, floatData ? GL_FLOAT : GL_UNSIGNED_BYTE,
                 nullptr);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture_, 0);

    glGenRenderbuffersEXT(1, &depthBuffer_);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depthBuffer_);
    // EXT_framebuffer_object requires attachments of equal size, hence the texture's width and
    // height.
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, width_, height_);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depthBuffer_);

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

RenderTarget::~RenderTarget()
{
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteTextures(1, &texture_);
    glDeleteRenderbuffersEXT(1, &depthBuffer_);
    glDeleteFramebuffersEXT(1, &framebuffer_);
}

void RenderTarget::bind()
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
    // Must precede glViewport, which overwrites what is read here. With a 256 x 256 target, a
    // second bind before unbind would save 0, 0, 256, 256 and lose the caller's viewport.
    glGetIntegerv(GL_VIEWPORT, savedViewport_);
    glViewport(0, 0, width_, height_);
}

void RenderTarget::unbind()
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // The saved values start as zeros, so unbind without an earlier bind sets an empty viewport.
    glViewport(savedViewport_[0], savedViewport_[1], savedViewport_[2], savedViewport_[3]);
}

void RenderTarget::bindTexture() const
{
    // Sampling this texture while drawing into its own framebuffer gives undefined results, so
    // unbind comes first.
    glBindTexture(GL_TEXTURE_2D, texture_);
}

void RenderTarget::unbindTexture() const
{
    glBindTexture(GL_TEXTURE_2D, 0);
}
