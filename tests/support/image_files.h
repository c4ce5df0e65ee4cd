// Image files made byte by byte for the image tests: TGA, BMP and PNG files of any declared size,
// holding either every pixel (a picture that loads) or only a few bytes after the header (a
// small file that claims a huge picture). The pixels are RGB, top row first; each format stores
// them its own way (TGA and BMP bottom row first, BGR). PNG data is zlib in stored blocks, so no
// compressor is needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace image_files {

// The colour of pixel (x, y) of the pictures made with pixels = true.
inline void colourAt(uint32_t x, uint32_t y, uint8_t rgb[3])
{
    rgb[0] = static_cast<uint8_t>(40 * x + 3);
    rgb[1] = static_cast<uint8_t>(60 * y + 7);
    rgb[2] = static_cast<uint8_t>(200 - 20 * x - 30 * y);
}

inline void putLittle16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

inline void putLittle32(std::string& out, uint32_t v)
{
    putLittle16(out, v & 0xFFFF);
    putLittle16(out, v >> 16);
}

inline void putBig32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// The test picture's pixels as blue, green, red bytes, bottom row first, each row followed by
// `padding` zero bytes: the layout of TGA and BMP files.
inline void appendBgrRowsBottomUp(std::string& out, uint32_t width, uint32_t height, uint32_t padding)
{
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t rgb[3];
            colourAt(x, height - 1 - row, rgb);
            out += static_cast<char>(rgb[2]);
            out += static_cast<char>(rgb[1]);
            out += static_cast<char>(rgb[0]);
        }
        out.append(padding, '\0');
    }
}

// An uncompressed 24-bit TGA. Without pixels, `tail` bytes of zeros follow the header.
inline std::string tga(uint32_t width, uint32_t height, bool pixels, size_t tail = 100)
{
    std::string out;
    out += '\0';            // no image id
    out += '\0';            // no colour map
    out += '\2';            // uncompressed true colour
    out.append(5, '\0');    // colour map fields: none
    putLittle16(out, 0);    // x origin
    putLittle16(out, 0);    // y origin
    putLittle16(out, width);
    putLittle16(out, height);
    out += static_cast<char>(24);
    out += '\0';            // bottom row first
    if (!pixels) {
        out.append(tail, '\0');
        return out;
    }
    appendBgrRowsBottomUp(out, width, height, 0);
    return out;
}

// An uncompressed 24-bit BMP with a 40-byte info header, rows padded to four bytes.
inline std::string bmp(uint32_t width, uint32_t height, bool pixels, size_t tail = 100)
{
    const uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
    std::string out = "BM";
    putLittle32(out, 54 + rowBytes * height);
    putLittle32(out, 0);
    putLittle32(out, 54);   // where the pixels start
    putLittle32(out, 40);
    putLittle32(out, width);
    putLittle32(out, height);
    putLittle16(out, 1);    // planes
    putLittle16(out, 24);
    putLittle32(out, 0);    // no compression
    putLittle32(out, rowBytes * height);
    putLittle32(out, 2835);
    putLittle32(out, 2835);
    putLittle32(out, 0);
    putLittle32(out, 0);
    if (!pixels) {
        out.append(tail, '\0');
        return out;
    }
    appendBgrRowsBottomUp(out, width, height, rowBytes - width * 3);
    return out;
}

inline uint32_t crc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void pngChunk(std::string& out, const char* type, const std::string& data)
{
    putBig32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    putBig32(out, crc32(typed));
}

// An 8-bit RGB PNG. Without pixels, the image data holds the first row only (a few bytes for
// the huge pictures: a row of zeros, not even a whole zlib stream).
inline std::string png(uint32_t width, uint32_t height, bool pixels)
{
    std::string header;
    putBig32(header, width);
    putBig32(header, height);
    header += static_cast<char>(8);     // bits per sample
    header += static_cast<char>(2);     // RGB
    header.append(3, '\0');             // deflate, adaptive filtering, no interlace

    std::string raw;
    if (pixels) {
        for (uint32_t y = 0; y < height; ++y) {
            raw += '\0';                // filter: none
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t rgb[3];
                colourAt(x, y, rgb);
                raw.append(reinterpret_cast<const char*>(rgb), 3);
            }
        }
    } else {
        raw.assign(64, '\0');
    }
    // zlib: header, stored deflate blocks of at most 65535 bytes, then (for a whole stream) the
    // Adler-32 of the raw bytes.
    std::string zlib = "\x78\x01";
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t length = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + length >= raw.size();
        zlib += static_cast<char>(last && pixels ? 1 : 0);
        putLittle16(zlib, static_cast<uint32_t>(length));
        putLittle16(zlib, static_cast<uint32_t>(~length & 0xFFFF));
        zlib.append(raw, at, length);
        if (last)
            break;
    }
    if (pixels) {
        uint32_t a = 1, b = 0;
        for (char c : raw) {
            a = (a + static_cast<uint8_t>(c)) % 65521;
            b = (b + a) % 65521;
        }
        putBig32(zlib, (b << 16) | a);
    }

    std::string out = "\x89PNG\r\n\x1a\n";
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", zlib);
    pngChunk(out, "IEND", "");
    return out;
}

}  // namespace image_files
