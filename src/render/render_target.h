// RenderTarget: an off-screen picture drawn into through a framebuffer object and read back as a
// 2D texture.
//
// Each target owns one EXT framebuffer object with a colour texture (colour attachment 0) and a
// depth renderbuffer of the same size, from construction to destruction. The blurred-tubes layer
// creates its targets at load time and chains them through its blur passes. Needs the GL context
// current and the EXT_framebuffer_object entry points loaded.
//
// GL state left behind: construction and destruction leave no framebuffer, renderbuffer or 2D
// texture (current unit) bound. bind leaves the target's framebuffer bound and the viewport at
// the target's size; unbind leaves framebuffer 0 bound and the viewport saved by the last bind.
// bindTexture / unbindTexture change only the GL_TEXTURE_2D binding of the current unit.
#pragma once

#include <cstdint>

#include "platform/gl.h"

class RenderTarget {
public:
    // Filters are GL_LINEAR (linear) or GL_NEAREST; clamp sets both wrap modes to
    // GL_CLAMP_TO_EDGE, otherwise they stay at the GL default (GL_REPEAT). floatData only
    // declares the absent upload data as GL_FLOAT; the storage is unsized GL_RGBA either way.
    // The framebuffer's completeness is not checked.
    RenderTarget(int32_t width, int32_t height, bool linearFilter, bool clampToEdge, bool floatData);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Drawing goes into the target with a viewport of its full size; the viewport in force is
    // saved for unbind. Does not clear. Binds do not nest.
    void bind();
    // Back to the window's framebuffer (name 0) and the viewport saved by the last bind.
    void unbind();
    // Binds the colour texture to GL_TEXTURE_2D of the current texture unit.
    void bindTexture() const;
    // Binds texture name 0 to GL_TEXTURE_2D of the current texture unit.
    void unbindTexture() const;

    GLuint framebuffer() const { return framebuffer_; }
    GLuint texture() const { return texture_; }
    GLuint depthBuffer() const { return depthBuffer_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    GLuint framebuffer_ = 0;
    GLuint texture_ = 0;
    GLuint depthBuffer_ = 0;
    GLint savedViewport_[4] = {0, 0, 0, 0};
    int32_t width_ = 0;
    int32_t height_ = 0;
};
