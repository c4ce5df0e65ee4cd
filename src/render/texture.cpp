#include "render/texture.h"

#include <IL/il.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/gl_read.h"
#include "services/load_profile.h"

Texture::~Texture()
{
    release();
}

TextureSize uploadSize(int width, int height, int maxSize, bool npotSupported)
{
    auto fit = [&](int side) {
        if (side > maxSize)
            side = maxSize;
        if (!npotSupported) {
            int power = 1;
            while (power < side)
                power *= 2;
            while (power > maxSize && power > 1)
                power /= 2;
            side = power;
        }
        return side;
    };
    return {fit(width), fit(height)};
}

bool Texture::create(const uint8_t* pixels, int width, int height, GLenum format, GLint wrapS, GLint wrapT,
                     GLint filter)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return false;
    release();

    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);

    // The block's rows are tightly packed: with the default unpack alignment of 4 a row of an RGB
    // image whose width is not a multiple of 4 would be read with padding that is not there,
    // skewing every row after the first. A bound unpack buffer would turn `pixels` into an offset.
    GLint unpackAlignment = 4;
    GLint packAlignment = 4;
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    if (glHasPixelBufferObjects())
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    if (unpackBuffer != 0)
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const bool npot = GLEW_VERSION_2_0 || GLEW_ARB_texture_non_power_of_two;
    const TextureSize size = uploadSize(width, height, maxSize > 0 ? maxSize : 64, npot);
    const uint8_t* upload = pixels;
    std::vector<uint8_t> scaled;
    if (size.width != width || size.height != height) {
        const size_t channels = format == GL_RGBA ? 4 : 3;
        scaled.resize(static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * channels);
        // gluScaleImage writes its output with the pack alignment.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gluScaleImage(format, width, height, GL_UNSIGNED_BYTE, pixels, size.width, size.height, GL_UNSIGNED_BYTE,
                      scaled.data());
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        upload = scaled.data();
    }
    glTexImage2D(GL_TEXTURE_2D, 0, 3, size.width, size.height, 0, format, GL_UNSIGNED_BYTE, upload);

    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    if (unpackBuffer != 0)
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    width_ = width;
    height_ = height;
    glDisable(GL_TEXTURE_2D);
    return glIsTexture(name_) == GL_TRUE;
}

void Texture::bind() const
{
    glBindTexture(GL_TEXTURE_2D, name_);
}

void Texture::unbind() const
{
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::release()
{
    if (name_ != 0 && glIsTexture(name_) == GL_TRUE)
        glDeleteTextures(1, &name_);
    name_ = 0;
}

GL_TextureContainer::GL_TextureContainer()
{
    ilInit();
    // JPEG and PNG files store the top row first, TGA and BMP files usually the bottom row; DevIL
    // hands each out as stored unless told otherwise. Every image is delivered top row first, so a
    // picture looks the same whatever format it comes in (JPEGs arrive as they always would).
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
}

GL_TextureContainer::~GL_TextureContainer()
{
    for (t_container_item& item : items_)
        delete item.texture;
    items_.clear();
}

GL_TextureContainer* GL_TextureContainer::instance()
{
    static GL_TextureContainer* shared = new GL_TextureContainer;
    return shared;
}

Texture* GL_TextureContainer::find(const std::string& fileName) const
{
    for (const t_container_item& item : items_)
        if (item.fileName == fileName)
            return item.texture;
    return nullptr;
}

// A failing name is reported the first time only (in this process, whichever container asks),
// so a layer that retries every load does not flood stderr.
static void reportOnce(const char* what, const std::string& fileName)
{
    static std::set<std::string> reported;
    if (reported.insert(fileName).second)
        std::fprintf(stderr, "texture: %s (%s)\n", what, fileName.c_str());
}

static void clearDevilErrors()
{
    while (ilGetError() != IL_NO_ERROR) {
    }
}

// The 8-bit layout an image is uploaded in: RGBA when it carries alpha, RGB otherwise.
static ILenum targetFormat()
{
    switch (ilGetInteger(IL_IMAGE_FORMAT)) {
    case IL_RGBA:
    case IL_BGRA:
    case IL_LUMINANCE_ALPHA:
        return IL_RGBA;
    case IL_COLOUR_INDEX:
        switch (ilGetInteger(IL_PALETTE_TYPE)) {
        case IL_PAL_RGBA32:
        case IL_PAL_BGRA32:
            return IL_RGBA;
        default:
            return IL_RGB;
        }
    default:
        return IL_RGB;
    }
}

// The largest picture load decodes: DevIL holds it whole in memory, and no GL here takes a wider
// texture anyway (larger ones would be scaled down to GL_MAX_TEXTURE_SIZE).
constexpr long kMaxImageSide = 16384;
constexpr long kMaxImagePixels = 1L << 26;

// The width and height a JPEG file declares in its frame header, read without decoding anything.
// DevIL allocates the whole declared picture before it decodes a row, so a file of a few hundred
// bytes that claims 60000 x 60000 pixels would ask for 10 GB (and crash DevIL when that fails).
// False when the file is no JPEG or no frame header comes before the image data.
static bool jpegDeclaredSize(const std::string& fileName, long* width, long* height)
{
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr)
        return false;
    bool found = false;
    if (std::fgetc(file) == 0xFF && std::fgetc(file) == 0xD8) {
        for (;;) {
            int marker = std::fgetc(file);
            if (marker != 0xFF)
                break;
            while (marker == 0xFF)
                marker = std::fgetc(file);
            // Markers without a length: start of image, TEM and the restart markers.
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
                continue;
            // End of image or start of scan: no frame header came first.
            if (marker == EOF || marker == 0xD9 || marker == 0xDA)
                break;
            const int high = std::fgetc(file);
            const int low = std::fgetc(file);
            if (high == EOF || low == EOF)
                break;
            const long length = (static_cast<long>(high) << 8) | low;
            if (length < 2)
                break;
            // SOF0 to SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                unsigned char frame[5];
                if (std::fread(frame, 1, sizeof frame, file) == sizeof frame) {
                    *height = (static_cast<long>(frame[1]) << 8) | frame[2];
                    *width = (static_cast<long>(frame[3]) << 8) | frame[4];
                    found = true;
                }
                break;
            }
            if (std::fseek(file, length - 2, SEEK_CUR) != 0)
                break;
        }
    }
    std::fclose(file);
    return found;
}

Texture* GL_TextureContainer::load(const std::string& fileName, GLint wrapS, GLint wrapT, GLint filter)
{
    const LoadSpan span(LoadKind::Texture);
    if (Texture* cached = find(fileName))
        return cached;

    long declaredWidth = 0;
    long declaredHeight = 0;
    if (jpegDeclaredSize(fileName, &declaredWidth, &declaredHeight) &&
        (declaredWidth > kMaxImageSide || declaredHeight > kMaxImageSide ||
         declaredWidth * declaredHeight > kMaxImagePixels)) {
        reportOnce(("image too large to load, " + std::to_string(declaredWidth) + " x " +
                    std::to_string(declaredHeight) + " pixels")
                       .c_str(),
                   fileName);
        return nullptr;
    }

    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    Texture* texture = nullptr;
    if (ilLoadImage(fileName.c_str()) == IL_FALSE) {
        reportOnce("cannot load image", fileName);
    } else {
        const ILenum target = targetFormat();
        const bool converted = (static_cast<ILenum>(ilGetInteger(IL_IMAGE_FORMAT)) == target &&
                                ilGetInteger(IL_IMAGE_TYPE) == IL_UNSIGNED_BYTE) ||
                               ilConvertImage(target, IL_UNSIGNED_BYTE) == IL_TRUE;
        const int width = ilGetInteger(IL_IMAGE_WIDTH);
        const int height = ilGetInteger(IL_IMAGE_HEIGHT);
        const int bytesPerPixel = ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL);
        if (!converted || bytesPerPixel != (target == IL_RGBA ? 4 : 3) || width <= 0 || height <= 0) {
            reportOnce("cannot convert image to 8-bit RGB", fileName);
        } else {
            texture = new Texture;
            texture->create(ilGetData(), width, height, bytesPerPixel == 4 ? GL_RGBA : GL_RGB, wrapS, wrapT, filter);
            items_.push_back({texture, fileName});
        }
    }
    clearDevilErrors();
    ilBindImage(0);
    ilDeleteImages(1, &image);
    return texture;
}
