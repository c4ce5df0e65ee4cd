#include "platform/gl_read.h"

#include "platform/gl.h"

bool glHasPixelBufferObjects()
{
    return glBindBuffer != nullptr && glMapBuffer != nullptr && (GLEW_VERSION_2_1 || GLEW_ARB_pixel_buffer_object);
}

bool glHasFramebufferObjects()
{
    return glBindFramebufferEXT != nullptr;
}

BackBufferRead::BackBufferRead(int packAlignment)
{
    // The read buffer belongs to the bound framebuffer: it is asked for (and restored) on the
    // window's, after the framebuffer a layer left bound is put aside.
    if (glHasFramebufferObjects()) {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer_);
        if (framebuffer_ != 0)
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
    glGetIntegerv(GL_READ_BUFFER, &readBuffer_);
    if (readBuffer_ != GL_BACK)
        glReadBuffer(GL_BACK);
    // A bound pack buffer would turn the caller's pixel pointer into an offset into it.
    if (glHasPixelBufferObjects()) {
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        if (packBuffer_ != 0)
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment_);
    if (packAlignment_ != packAlignment)
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
}

BackBufferRead::~BackBufferRead()
{
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
    if (glHasPixelBufferObjects())
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
    if (readBuffer_ != GL_BACK)
        glReadBuffer(static_cast<GLenum>(readBuffer_));
    if (framebuffer_ != 0)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(framebuffer_));
}
