// tga_to_png, the converter of the documentation pictures: the PNG it writes decodes (through
// DevIL, as a texture would) to the TGA's pixels in either row order, the same picture gives the
// same bytes, and a file it cannot read leaves no PNG behind.
#include <gtest/gtest.h>

#include <IL/il.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/image_files.h"
#include "support/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

// Runs the built converter as a child process on TGA files made in memory, then judges it by its
// exit status and by what it leaves on disk. One picture, held as packed RGB with the top row
// first, serves as the reference. It is encoded to TGA, converted, and decoded back into that same
// layout, so the two vectors can be compared directly. The tests share no state beyond the
// fixture's scratch directory, where each input has to be written in full before the converter
// starts.
const std::string kConverter = std::string(KIRO_BINARY_DIR) + "/tools/tga_to_png";

// Pixels that make each of PNG's row filters the best somewhere: flat rows, ramps across and
// down, and noise.
std::vector<uint8_t> testPicture(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // A fixed seed gives the same picture on every run, so a failure can be repeated.
    uint32_t noise = 12345u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            // Unsigned arithmetic wraps modulo 2^32 by definition. The state advances on every
            // pixel, including those in rows that do not use it.
            noise = noise * 1664525u + 1013904223u;
            switch (y % 4) {
            case 0: p[0] = 200; p[1] = 10; p[2] = 90; break;
            case 1: p[0] = static_cast<uint8_t>(3 * x); p[1] = static_cast<uint8_t>(x + y); p[2] = 7; break;
            // The casts keep the low byte: at x = 63, y = 46 the product 2898 is stored as 82.
            case 2: p[0] = static_cast<uint8_t>(5 * y); p[1] = static_cast<uint8_t>(255 - 2 * y); p[2] = static_cast<uint8_t>(x * y); break;
            // Takes the upper three bytes, because the low bits of such a generator repeat after
            // short periods.
            default: p[0] = static_cast<uint8_t>(noise >> 24); p[1] = static_cast<uint8_t>(noise >> 16); p[2] = static_cast<uint8_t>(noise >> 8); break;
            }
        }
    return rgb;
}

// An uncompressed TGA of the picture: 24 bits bottom row first as kiro writes it, or 32 bits
// top row first with an image id field.
std::string tgaOf(const std::vector<uint8_t>& rgb, int width, int height, bool topFirst32)
{
    std::string out;
    out += static_cast<char>(topFirst32 ? 3 : 0);  // image id length
    out += '\0';
    // Type 2 is uncompressed true colour. It sits at offset 2 of the 18-byte header, and the bits
    // per pixel at offset 16; the unreadable cases below patch these two offsets.
    out += '\2';
    out.append(5, '\0');
    image_files::putLittle16(out, 0);
    image_files::putLittle16(out, 0);
    image_files::putLittle16(out, static_cast<uint32_t>(width));
    image_files::putLittle16(out, static_cast<uint32_t>(height));
    out += static_cast<char>(topFirst32 ? 32 : 24);
    out += static_cast<char>(topFirst32 ? 0x28 : 0);  // 8 alpha bits, top row first
    // These three bytes must match the id length in the first header byte, or the pixels would
    // start at the wrong place.
    if (topFirst32)
        out += "id!";
    for (int row = 0; row < height; ++row) {
        // With height 23 and the bottom row first, file row 0 is picture row 22.
        const int y = topFirst32 ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            // TGA stores blue, green, red, then alpha.
            out += static_cast<char>(p[2]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]);
            if (topFirst32)
                out += static_cast<char>(0x80);
        }
    }
    return out;
}

// Returns the converter's exit status, or -1 if the shell did not exit normally. A shell that
// cannot find the program exits with 127, so a missing converter is not mistaken for one that
// refused its input with 1.
int convert(const fs::path& in, const fs::path& out)
{
    const int status = std::system((kConverter + " " + in.string() + " " + out.string() + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The PNG's pixels as RGB, top row first; empty if DevIL cannot read it.
std::vector<uint8_t> decodePng(const fs::path& path, int& width, int& height)
{
    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    std::vector<uint8_t> rgb;
    // The conversion to RGB drops any alpha and leaves three bytes per pixel, which the row
    // arithmetic below relies on. On failure width and height keep the caller's values.
    if (ilLoadImage(path.c_str()) == IL_TRUE && ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE) == IL_TRUE) {
        width = ilGetInteger(IL_IMAGE_WIDTH);
        height = ilGetInteger(IL_IMAGE_HEIGHT);
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        const ILubyte* data = ilGetData();
        // The decoded image may be held in either row order, so rows are picked by its origin.
        const bool topFirst = ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_UPPER_LEFT;
        for (int row = 0; row < height; ++row) {
            const ILubyte* from = data + static_cast<size_t>(topFirst ? row : height - 1 - row) * rowBytes;
            rgb.insert(rgb.end(), from, from + rowBytes);
        }
    }
    // The pixel data belongs to the image, so it is copied out before this point.
    ilDeleteImages(1, &image);
    return rgb;
}

class TgaToPng : public testing::Test {
protected:
    // Must stay declared before dir, which is initialised from it.
    const ScratchDirectory scratch{"kiro-tga-to-png"};
    const fs::path dir = scratch.path();
};

}  // namespace

TEST_F(TgaToPng, ThePngHoldsTheScreenshotsPixelsInEitherRowOrder)
{
    // A row is 37 * 3 = 111 bytes, not a multiple of four, so an error in row padding would show.
    const int width = 37, height = 23;
    const std::vector<uint8_t> picture = testPicture(width, height);
    for (bool topFirst32 : {false, true}) {
        SCOPED_TRACE(topFirst32 ? "32 bits, top row first" : "24 bits, bottom row first");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the converter reads it.
        std::ofstream(dir / "in.tga", std::ios::binary) << tgaOf(picture, width, height, topFirst32);
        ASSERT_EQ(convert(dir / "in.tga", dir / "out.png"), 0);
        int w = 0, h = 0;
        const std::vector<uint8_t> decoded = decodePng(dir / "out.png", w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_TRUE(decoded == picture) << "the pixels differ";
        EXPECT_FALSE(fs::exists(dir / "out.png.part"));
    }
}

TEST_F(TgaToPng, TheSamePictureGivesTheSameBytes)
{
    const std::vector<uint8_t> picture = testPicture(64, 48);
    std::ofstream(dir / "bottom.tga", std::ios::binary) << tgaOf(picture, 64, 48, false);
    std::ofstream(dir / "top.tga", std::ios::binary) << tgaOf(picture, 64, 48, true);
    ASSERT_EQ(convert(dir / "bottom.tga", dir / "a.png"), 0);
    // A second run on the same input catches output that varies between runs.
    ASSERT_EQ(convert(dir / "bottom.tga", dir / "b.png"), 0);
    ASSERT_EQ(convert(dir / "top.tga", dir / "c.png"), 0);
    const std::string a = readFile(dir / "a.png");
    // The PNG signature alone is 8 bytes, so empty files cannot pass as equal.
    EXPECT_GT(a.size(), 8u);
    EXPECT_EQ(a, readFile(dir / "b.png"));
    EXPECT_EQ(a, readFile(dir / "c.png")) << "the row order or the alpha of the file changed the PNG";
}

TEST_F(TgaToPng, AFileItCannotReadLeavesNoPng)
{
    const std::string whole = tgaOf(testPicture(8, 8), 8, 8, false);
    // Each case spoils one thing in a valid file of 18 + 8 * 8 * 3 = 210 bytes: one byte short at
    // 209, type 10 at offset 2, depth 16 at offset 16, or only three bytes in all.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() - 1)},
        {"run-length coded", std::string(whole).replace(2, 1, 1, '\x0A')},
        {"16 bits", std::string(whole).replace(16, 1, 1, '\x10')},
        {"no header", "TGA"},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / "in.tga", std::ios::binary) << c.bytes;
        EXPECT_EQ(convert(dir / "in.tga", dir / "out.png"), 1) << c.what;
        EXPECT_FALSE(fs::exists(dir / "out.png")) << c.what;
    }
    EXPECT_EQ(convert(dir / "missing.tga", dir / "out.png"), 1);
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}
