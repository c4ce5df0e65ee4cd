// tga_to_png: turns kiro's screenshot files into PNG files for the documentation.
//
// Reads an uncompressed true-colour TGA (24 or 32 bits, either row order; kiro writes 24 bits,
// bottom row first) and writes an 8-bit RGB PNG, top row first, alpha dropped. Each row gets the
// PNG filter that makes its bytes smallest in absolute value (the usual heuristic), and zlib
// packs the whole at level 9: the same bytes for the same picture on every run, so regenerated
// pictures of an unchanged demo leave git nothing to commit.
//
// Usage: tga_to_png <in.tga> <out.png>

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/log.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first
};

bool fail(const std::string& what, const std::string& file)
{
    logMessage("tga_to_png", "%s (%s)", what.c_str(), file.c_str());
    return false;
}

bool readTga(const std::string& path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot open", path);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 18)
        return fail("not a TGA file", path);
    const size_t idLength = bytes[0];
    const int width = bytes[12] | (bytes[13] << 8), height = bytes[14] | (bytes[15] << 8);
    const int bits = bytes[16];
    const bool topFirst = (bytes[17] & 0x20) != 0;
    if (bytes[1] != 0 || bytes[2] != 2 || (bits != 24 && bits != 32))
        return fail("not an uncompressed 24- or 32-bit true-colour TGA", path);
    if (width == 0 || height == 0)
        return fail("empty picture", path);
    const size_t stride = static_cast<size_t>(bits / 8);
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (bytes.size() < 18 + idLength + w * h * stride)
        return fail("the pixels are cut short", path);
    image.width = width;
    image.height = height;
    image.rgb.resize(w * h * 3);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = &bytes[18 + idLength + (topFirst ? y : h - 1 - y) * w * stride];
        uint8_t* out = &image.rgb[y * w * 3];
        for (size_t x = 0; x < w; ++x) {
            out[3 * x + 0] = row[stride * x + 2];
            out[3 * x + 1] = row[stride * x + 1];
            out[3 * x + 2] = row[stride * x + 0];
        }
    }
    return true;
}

uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The rows as PNG stores them before compression: a filter type byte, then the filtered row.
std::vector<uint8_t> filteredRows(const Image& image)
{
    const size_t rowBytes = static_cast<size_t>(image.width) * 3;
    const std::vector<uint8_t> zeros(rowBytes, 0);
    std::vector<uint8_t> out;
    out.reserve((rowBytes + 1) * static_cast<size_t>(image.height));
    std::array<std::vector<uint8_t>, 5> candidates;
    for (auto& c : candidates)
        c.resize(rowBytes);
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
        const uint8_t* row = &image.rgb[y * rowBytes];
        const uint8_t* above = y > 0 ? &image.rgb[(y - 1) * rowBytes] : zeros.data();
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
            candidates[0][i] = row[i];
            candidates[1][i] = static_cast<uint8_t>(row[i] - a);
            candidates[2][i] = static_cast<uint8_t>(row[i] - b);
            candidates[3][i] = static_cast<uint8_t>(row[i] - (a + b) / 2);
            candidates[4][i] = static_cast<uint8_t>(row[i] - paeth(a, b, c));
        }
        // The filter whose bytes, read as signed, sum smallest; the first of equals.
        size_t best = 0;
        uint64_t bestSum = UINT64_MAX;
        for (size_t f = 0; f < candidates.size(); ++f) {
            uint64_t sum = 0;
            for (uint8_t v : candidates[f])
                sum += v < 128 ? v : 256u - v;
            if (sum < bestSum) {
                bestSum = sum;
                best = f;
            }
        }
        out.push_back(static_cast<uint8_t>(best));
        out.insert(out.end(), candidates[best].begin(), candidates[best].end());
    }
    return out;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putChunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data)
{
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, &out[typeAt], static_cast<uInt>(out.size() - typeAt));
    putBigEndian(out, static_cast<uint32_t>(crc));
}

bool writePng(const Image& image, const std::string& path)
{
    const std::vector<uint8_t> raw = filteredRows(image);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        return fail("zlib could not pack the pixels", path);
    packed.resize(packedSize);

    std::vector<uint8_t> header;
    putBigEndian(header, static_cast<uint32_t>(image.width));
    putBigEndian(header, static_cast<uint32_t>(image.height));
    // 8 bits per sample, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 2, 0, 0, 0});

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", {});

    // Written beside the target and renamed, so a reader never sees half a picture.
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f)
        return fail("cannot create", part);
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(part.c_str());
        return fail("cannot write", part);
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return fail("cannot rename into place", path);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tga_to_png <in.tga> <out.png>\n");
        return 2;
    }
    Image image;
    if (!readTga(argv[1], image))
        return 1;
    return writePng(image, argv[2]) ? 0 : 1;
}
