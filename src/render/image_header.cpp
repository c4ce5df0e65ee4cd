#include "render/image_header.h"

#include <cstring>

namespace {

uint32_t bigEndian16(const uint8_t* p)
{
    return (uint32_t{p[0]} << 8) | p[1];
}

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t littleEndian16(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}

uint32_t littleEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

ImageHeader sized(int64_t width, int64_t height)
{
    ImageHeader header;
    header.valid = width > 0 && height > 0;
    header.width = width;
    header.height = height;
    return header;
}

// The frame header (SOFn) gives the size; it must come before the first scan. The segments
// before it (APPn with thumbnails, tables) are stepped over by their lengths.
ImageHeader jpegHeader(const uint8_t* bytes, size_t size)
{
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return {};
    size_t at = 2;
    for (;;) {
        if (at >= size || bytes[at] != 0xFF)
            return {};
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            return {};
        const uint8_t marker = bytes[at++];
        // Markers without a length: start of image, TEM and the restart markers.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // End of image or start of scan: no frame header came first.
        if (marker == 0xD9 || marker == 0xDA || at + 2 > size)
            return {};
        const size_t length = bigEndian16(bytes + at);
        if (length < 2)
            return {};
        // SOF0 to SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Length (2), precision (1), height (2), width (2).
            if (at + 7 > size)
                return {};
            return sized(bigEndian16(bytes + at + 5), bigEndian16(bytes + at + 3));
        }
        at += length;
    }
}

// The signature, then the IHDR chunk, which must come first: length 13, "IHDR", width, height.
ImageHeader pngHeader(const uint8_t* bytes, size_t size)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 24 || std::memcmp(bytes, kSignature, sizeof kSignature) != 0 || bigEndian32(bytes + 8) != 13 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return {};
    return sized(bigEndian32(bytes + 16), bigEndian32(bytes + 20));
}

// TGA files carry no signature: the 18-byte header must hold a colour map type, an image type
// and a pixel depth that exist, and then gives width and height as 16-bit values.
ImageHeader tgaHeader(const uint8_t* bytes, size_t size)
{
    if (size < 18)
        return {};
    const uint8_t colourMapType = bytes[1];
    const uint8_t imageType = bytes[2];
    const uint8_t depth = bytes[16];
    const bool knownType = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                           imageType == 10 || imageType == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    if (colourMapType > 1 || !knownType || !knownDepth)
        return {};
    return sized(littleEndian16(bytes + 12), littleEndian16(bytes + 14));
}

// "BM", the 14-byte file header, then the info header, whose size tells its kind: the OS/2 core
// header (12 bytes) has 16-bit sides, all later ones signed 32-bit sides, a negative height
// meaning rows stored top first.
ImageHeader bmpHeader(const uint8_t* bytes, size_t size)
{
    if (size < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return {};
    const uint32_t infoSize = littleEndian32(bytes + 14);
    if (infoSize == 12)
        return sized(littleEndian16(bytes + 18), littleEndian16(bytes + 20));
    if (infoSize < 16)
        return {};
    const auto width = static_cast<int32_t>(littleEndian32(bytes + 18));
    const auto height = static_cast<int32_t>(littleEndian32(bytes + 22));
    const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    return sized(width, rows);
}

}  // namespace

ImageFormat imageFormatOfName(const std::string& fileName)
{
    const size_t dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.')
        return ImageFormat::Unsupported;
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (extension == "jpg" || extension == "jpeg")
        return ImageFormat::Jpeg;
    if (extension == "png")
        return ImageFormat::Png;
    if (extension == "tga")
        return ImageFormat::Tga;
    if (extension == "bmp")
        return ImageFormat::Bmp;
    return ImageFormat::Unsupported;
}

ImageHeader readImageHeader(ImageFormat format, const uint8_t* bytes, size_t size)
{
    switch (format) {
    case ImageFormat::Jpeg: return jpegHeader(bytes, size);
    case ImageFormat::Png: return pngHeader(bytes, size);
    case ImageFormat::Tga: return tgaHeader(bytes, size);
    case ImageFormat::Bmp: return bmpHeader(bytes, size);
    case ImageFormat::Unsupported: break;
    }
    return {};
}
