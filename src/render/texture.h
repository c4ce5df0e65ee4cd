// Texture and GL_TextureContainer: image files turned into 2D GL textures, cached by file name.
//
// A GL_TextureContainer decodes image files with DevIL, uploads each as a Texture and owns every
// texture it made until it is destroyed; everyone else holds plain pointers. The DemoEngine owns
// one container for the layers; GL_TextureContainer::instance is the process-wide one the scene
// materials use. All calls need the GL context current on the calling thread.
//
// Live reload (engine/live_reload.h) decodes a changed file again through the same checks and
// uploads it into the texture's own GL name (GL_TextureContainer::reloadFile), so every holder
// of the Texture shows the new picture.
//
// GL state left behind: Texture::create leaves the new texture bound to GL_TEXTURE_2D of the
// current unit and GL_TEXTURE_2D disabled; Texture::replace restores the unit's binding; both
// restore the unpack alignment. bind/unbind change
// only the binding of the current unit. Rows go to the GL top row of the picture first, whatever
// the file format, so texture row t = 0 is the picture's top row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gl.h"

class Texture {
public:
    Texture() = default;
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Uploads width x height pixels, tightly packed rows of 8-bit components in `format`
    // (GL_RGB or GL_RGBA), with internal format 3 (the alpha of an RGBA block is not kept), the
    // given wrap modes and `filter` for minification and magnification, no mipmaps. A size the GL
    // does not take (beyond GL_MAX_TEXTURE_SIZE, or not a power of two without NPOT support) is
    // rescaled to one it does. False when pixels is null (nothing changes) or when the GL made no
    // texture. width() and height() stay the image's size.
    bool create(const uint8_t* pixels, int width, int height, GLenum format, GLint wrapS, GLint wrapT, GLint filter);
    // Uploads a new picture (of any size, as create takes it) into the same GL texture, whose
    // wrap modes and filter stay. False, with nothing changed, when there is no texture yet or
    // pixels is null.
    bool replace(const uint8_t* pixels, int width, int height, GLenum format);
    void bind() const;
    void unbind() const;
    // Deletes the GL texture if there is one. The destructor calls it.
    void release();

    int width() const { return width_; }
    int height() const { return height_; }
    GLuint name() const { return name_; }

private:
    void upload(const uint8_t* pixels, int width, int height, GLenum format);

    int width_ = 0;
    int height_ = 0;
    GLuint name_ = 0;
};

// The texture size the GL accepts for an image of width x height: each side clamped to maxSize,
// and rounded up to a power of two (then clamped again) when the GL lacks NPOT textures.
struct TextureSize {
    int width = 0;
    int height = 0;
};
TextureSize uploadSize(int width, int height, int maxSize, bool npotSupported);

class GL_TextureContainer {
public:
    struct t_container_item {
        Texture* texture = nullptr;     // owned
        std::string fileName;
    };

    GL_TextureContainer();
    ~GL_TextureContainer();
    GL_TextureContainer(const GL_TextureContainer&) = delete;
    GL_TextureContainer& operator=(const GL_TextureContainer&) = delete;

    // The process-wide container, made on first use and never destroyed.
    static GL_TextureContainer* instance();

    // The texture loaded under exactly this file name (case-sensitive), or null.
    Texture* find(const std::string& fileName) const;
    // The cached texture of fileName, or a new one decoded from the file. Images that are not
    // 8-bit RGB or RGBA (grey, grey-alpha, BGR, palette, 16-bit) are converted to 8-bit RGB(A)
    // first. Null when the file cannot be read, decoded or converted; a message goes to stderr
    // the first time a name fails, and a later call tries the file again. Only JPEG, PNG, TGA
    // and BMP files load (by the name's extension); the file is read through the asset check
    // (services/asset_file.h), and one whose header declares more than 2^26 pixels is refused
    // before decoding (render/image_header.h).
    Texture* load(const std::string& fileName, GLint wrapS, GLint wrapT, GLint filter);

    enum class Reload { NotHeld, Reloaded, Failed };
    // Decodes the file at path again, through the same checks as load, into the texture held
    // under it (any spelling of the same file: "data/ring.jpg" and its absolute path are one).
    // Failed leaves the texture as it was and puts the reason in *problem ("cannot load image",
    // say); nothing is said on stderr.
    Reload reloadFile(const std::string& path, std::string* problem);

    const std::vector<t_container_item>& items() const { return items_; }

private:
    std::vector<t_container_item> items_;
};
