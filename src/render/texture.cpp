#include "render/texture.h"

#include <IL/il.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/gl_read.h"
#include "render/image_header.h"
#include "services/asset_file.h"
#include "services/load_profile.h"
#include "services/log.h"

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
    upload(pixels, width, height, format);
    glDisable(GL_TEXTURE_2D);
    return glIsTexture(name_) == GL_TRUE;
}

bool Texture::replace(const uint8_t* pixels, int width, int height, GLenum format)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || name_ == 0)
        return false;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, name_);
    upload(pixels, width, height, format);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return true;
}

void Texture::upload(const uint8_t* pixels, int width, int height, GLenum format)
{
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
static void reportOnce(const std::string& what, const std::string& fileName)
{
    static std::set<std::string> reported;
    if (reported.insert(fileName).second)
        logMessage("texture", "%s (%s)", what.c_str(), fileName.c_str());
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

// The largest picture load decodes, in pixels: DevIL holds it whole in memory (up to 8 bytes a
// pixel for 16-bit RGBA, then the 8-bit copy). The sides are not bounded on their own: a side
// wider than the GL takes is scaled down at upload.
constexpr int64_t kMaxImagePixels = int64_t(1) << 26;

// The DevIL loader of each format whose header readImageHeader checks; no other is used.
static ILenum devilType(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpeg: return IL_JPG;
    case ImageFormat::Png: return IL_PNG;
    case ImageFormat::Tga: return IL_TGA;
    case ImageFormat::Bmp: return IL_BMP;
    case ImageFormat::Unsupported: break;
    }
    return IL_TYPE_UNKNOWN;
}

namespace {

// An image decoded by DevIL into 8-bit RGB or RGBA, held in a DevIL image of its own until the
// object goes.
class DecodedImage {
public:
    DecodedImage()
    {
        ilGenImages(1, &image_);
        ilBindImage(image_);
    }
    ~DecodedImage()
    {
        clearDevilErrors();
        ilBindImage(0);
        ilDeleteImages(1, &image_);
    }
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    // Reads and decodes fileName through the asset check and the header limit; false with the
    // words for the log line in *problem.
    bool decode(const std::string& fileName, std::string* problem)
    {
        const ImageFormat format = imageFormatOfName(fileName);
        if (format == ImageFormat::Unsupported) {
            *problem = "image format not supported, only JPEG, PNG, TGA and BMP files load";
            return false;
        }
        // The file is read whole through the asset check (a FIFO or a device at the name would
        // block or never end) and DevIL decodes the bytes, so what it decodes is what the header
        // check saw.
        std::string bytes;
        int openError = 0;
        const AssetStatus status = readAssetFile(fileName, AssetKind::Image, &bytes, &openError);
        if (status != AssetStatus::Ok) {
            *problem = status == AssetStatus::CannotOpen ? std::string("cannot load image")
                                                         : assetProblem(status, AssetKind::Image, openError);
            return false;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        const ImageHeader header = readImageHeader(format, data, bytes.size());
        if (!header.valid) {
            *problem = "cannot load image";
            return false;
        }
        if (header.width > kMaxImagePixels / header.height) {
            *problem = "image too large to load, " + std::to_string(header.width) + " x " +
                       std::to_string(header.height) + " pixels";
            return false;
        }
        ilBindImage(image_);
        if (ilLoadL(devilType(format), data, static_cast<ILuint>(bytes.size())) == IL_FALSE) {
            *problem = "cannot load image";
            return false;
        }
        const ILenum target = targetFormat();
        const bool converted = (static_cast<ILenum>(ilGetInteger(IL_IMAGE_FORMAT)) == target &&
                                ilGetInteger(IL_IMAGE_TYPE) == IL_UNSIGNED_BYTE) ||
                               ilConvertImage(target, IL_UNSIGNED_BYTE) == IL_TRUE;
        width_ = ilGetInteger(IL_IMAGE_WIDTH);
        height_ = ilGetInteger(IL_IMAGE_HEIGHT);
        const int bytesPerPixel = ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL);
        if (!converted || bytesPerPixel != (target == IL_RGBA ? 4 : 3) || width_ <= 0 || height_ <= 0) {
            *problem = "cannot convert image to 8-bit RGB";
            return false;
        }
        format_ = bytesPerPixel == 4 ? GL_RGBA : GL_RGB;
        return true;
    }

    const uint8_t* pixels() const { return ilGetData(); }
    int width() const { return width_; }
    int height() const { return height_; }
    GLenum format() const { return format_; }

private:
    ILuint image_ = 0;
    int width_ = 0;
    int height_ = 0;
    GLenum format_ = GL_RGB;
};

// Two spellings of one file compare equal; a path that cannot be resolved stands for itself.
std::string canonicalPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

Texture* GL_TextureContainer::load(const std::string& fileName, GLint wrapS, GLint wrapT, GLint filter)
{
    const LoadSpan span(LoadKind::Texture);
    if (Texture* cached = find(fileName))
        return cached;

    DecodedImage image;
    std::string problem;
    if (!image.decode(fileName, &problem)) {
        reportOnce(problem, fileName);
        return nullptr;
    }
    Texture* texture = new Texture;
    texture->create(image.pixels(), image.width(), image.height(), image.format(), wrapS, wrapT, filter);
    items_.push_back({texture, fileName});
    return texture;
}

GL_TextureContainer::Reload GL_TextureContainer::reloadFile(const std::string& path, std::string* problem)
{
    // One file may be held under two spellings: each texture of it takes the new picture.
    const std::string wanted = canonicalPath(path);
    std::vector<Texture*> held;
    for (const t_container_item& item : items_) {
        if (canonicalPath(item.fileName) == wanted)
            held.push_back(item.texture);
    }
    if (held.empty())
        return Reload::NotHeld;
    DecodedImage image;
    std::string why;
    if (!image.decode(path, &why)) {
        if (problem)
            *problem = why;
        return Reload::Failed;
    }
    for (Texture* texture : held)
        texture->replace(image.pixels(), image.width(), image.height(), image.format());
    return Reload::Reloaded;
}
