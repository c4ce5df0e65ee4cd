// The GL's optional parts as the whole system checks for them, and the one way to read the
// window's pixels: BackBufferRead.
//
// GLWindow::screenshot and the video capture read the picture the engine just drew, before it
// is presented, whatever framebuffer, read buffer or pack buffer a layer left selected. A
// BackBufferRead selects the window's back buffer for reading (framebuffer 0, GL_BACK), no pack
// buffer and the pack alignment asked for; its destructor puts those four back as they were.
// The texture code asks the same checks before it touches buffer objects. Program thread, with
// the window's context current.
#pragma once

// GL 1.5 buffer objects with mapping and the pixel pack / unpack targets (GL 2.1 or
// ARB_pixel_buffer_object). False before glewInit or on a context without them.
bool glHasPixelBufferObjects();
// EXT_framebuffer_object, which the render targets use and whose binding a read must leave.
bool glHasFramebufferObjects();

class BackBufferRead {
public:
    explicit BackBufferRead(int packAlignment);
    ~BackBufferRead();
    BackBufferRead(const BackBufferRead&) = delete;
    BackBufferRead& operator=(const BackBufferRead&) = delete;

private:
    int framebuffer_ = 0;
    int readBuffer_ = 0;
    int packBuffer_ = 0;
    int packAlignment_ = 4;
};
