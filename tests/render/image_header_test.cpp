// The image headers the texture loader reads before DevIL decodes anything: the size each format
// declares, found in real files (the build's JPEGs, and TGA, BMP and PNG files made byte by byte)
// and in files that only claim a size, and the files that are no file of their format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "render/image_header.h"
#include "support/files.h"
#include "support/image_files.h"

namespace {

// Feeds in-memory file images to the header reader and checks the size it reports, or that it
// reports none. headerOf passes a string's bytes and length along with a format chosen by the
// test, so recognising a format by name is checked apart from parsing. The accepted cases include
// huge declared sizes, since the declared numbers are what counts. The refused cases are mostly
// well-formed files with one field altered or the end cut off, so that each aims at one check.
ImageHeader headerOf(ImageFormat format, const std::string& bytes)
{
    return readImageHeader(format, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ImageHeader, TheFormatComesFromTheExtension)
{
    EXPECT_EQ(imageFormatOfName("data/piggy.jpg"), ImageFormat::Jpeg);
    EXPECT_EQ(imageFormatOfName("data/PIGGY.JPEG"), ImageFormat::Jpeg);
    EXPECT_EQ(imageFormatOfName("a.b/skin.Png"), ImageFormat::Png);
    EXPECT_EQ(imageFormatOfName("skin.tga"), ImageFormat::Tga);
    EXPECT_EQ(imageFormatOfName("skin.bmp"), ImageFormat::Bmp);
    // Only what follows the last dot of the file name counts: skin.jpg.txt is no JPEG, and the dot
    // in Pig.dae/skin belongs to the directory. An empty name is accepted as input and is
    // unsupported.
    for (const char* name : {"skin.gif", "skin.dds", "skin.psd", "skin.tif", "skin", "Pig.dae/skin", "skin.jpg.txt", ""})
        EXPECT_EQ(imageFormatOfName(name), ImageFormat::Unsupported) << name;
}

TEST(ImageHeader, EachFormatGivesTheSizeItDeclares)
{
    struct Case {
        const char* name;
        ImageFormat format;
        std::string bytes;
        // Wider than any of the header fields, so that a PNG side of 0xFFFFFFFF stays 4294967295
        // and does not turn into -1.
        int64_t width;
        int64_t height;
    };
    std::string topDownBmp = image_files::bmp(7, 5, true);
    // A BMP holds its height in bytes 22 to 25, low byte first, and a negative height means the
    // top row is stored first. -5 is 0xFFFFFFFB, so byte 22 becomes 0xFB and the next three 0xFF;
    // the reader has to report 5.
    topDownBmp[22] = static_cast<char>(-5 & 0xFF);
    for (size_t i = 23; i < 26; ++i)
        topDownBmp[i] = static_cast<char>(0xFF);
    // The 40000 of the TGA case fits an unsigned 16-bit field but would read as -25536 from a
    // signed one.
    const Case cases[] = {
        {"tga", ImageFormat::Tga, image_files::tga(5, 3, true), 5, 3},
        {"tga claiming 40000 x 40000", ImageFormat::Tga, image_files::tga(40000, 40000, false), 40000, 40000},
        {"bmp", ImageFormat::Bmp, image_files::bmp(5, 3, true), 5, 3},
        {"bmp stored top row first", ImageFormat::Bmp, topDownBmp, 7, 5},
        {"bmp claiming 20000 x 20000", ImageFormat::Bmp, image_files::bmp(20000, 20000, false), 20000, 20000},
        {"png", ImageFormat::Png, image_files::png(5, 3, true), 5, 3},
        {"png claiming 20000 x 20000", ImageFormat::Png, image_files::png(20000, 20000, false), 20000, 20000},
        {"png claiming 4 billion a side", ImageFormat::Png, image_files::png(0xFFFFFFFFu, 0xFFFFFFFFu, false),
         0xFFFFFFFFll, 0xFFFFFFFFll},
        // The build's JPEGs carry APPn segments and tables before the frame header.
        {"ring.jpg", ImageFormat::Jpeg, readFile(std::filesystem::path(KIRO_DATA_DIR) / "ring.jpg"), 512, 512},
    };
    for (const Case& c : cases) {
        const ImageHeader header = headerOf(c.format, c.bytes);
        EXPECT_TRUE(header.valid) << c.name;
        EXPECT_EQ(header.width, c.width) << c.name;
        EXPECT_EQ(header.height, c.height) << c.name;
    }
}

TEST(ImageHeader, FilesThatAreNoFileOfTheirFormatHaveNoSize)
{
    struct Case {
        const char* name;
        ImageFormat format;
        std::string bytes;
    };
    std::string tgaOfUnknownType = image_files::tga(5, 3, true);
    // Byte 2 of a TGA header is the image type.
    tgaOfUnknownType[2] = 5;
    std::string tgaOfOddDepth = image_files::tga(5, 3, true);
    // Byte 16 is the number of bits per pixel.
    tgaOfOddDepth[16] = 13;
    std::string pngWithoutHeaderChunk = image_files::png(5, 3, true);
    // The 8-byte signature and the 4-byte chunk length come first, so the type of the first chunk
    // is at bytes 12 to 15.
    pngWithoutHeaderChunk.replace(12, 4, "IDAT");
    std::string bmpOfNegativeWidth = image_files::bmp(5, 3, true);
    // Byte 21 is the highest byte of the little-endian width at 18, so 0x80 sets its sign bit.
    bmpOfNegativeWidth[21] = static_cast<char>(0x80);
    std::string jpegWithoutFrame = readFile(std::filesystem::path(KIRO_DATA_DIR) / "ring.jpg");
    jpegWithoutFrame.resize(100);
    // The cuts are one byte short of what is needed: 17 of a TGA header's 18 bytes, 23 where PNG's
    // height ends with the 24th, 25 where BMP's height ends with the 26th. In the overlong JPEG
    // segment the space and the t after the marker are read as its length, 0x2074 or 8308 bytes.
    const Case cases[] = {
        {"empty jpeg", ImageFormat::Jpeg, ""},
        {"text as jpeg", ImageFormat::Jpeg, "This is not a picture, it only has the name of one.\n"},
        {"jpeg whose segment runs past the end", ImageFormat::Jpeg, std::string("\xFF\xD8\xFF\xE0 this is no picture")},
        {"jpeg cut before its frame header", ImageFormat::Jpeg, jpegWithoutFrame},
        {"png as jpeg", ImageFormat::Jpeg, image_files::png(5, 3, true)},
        {"tga cut in its header", ImageFormat::Tga, image_files::tga(5, 3, true).substr(0, 17)},
        {"tga of no known image type", ImageFormat::Tga, tgaOfUnknownType},
        {"tga of no known depth", ImageFormat::Tga, tgaOfOddDepth},
        {"tga of width 0", ImageFormat::Tga, image_files::tga(0, 3, false)},
        {"png without its header chunk", ImageFormat::Png, pngWithoutHeaderChunk},
        {"png of height 0", ImageFormat::Png, image_files::png(5, 0, false)},
        {"png cut in its header chunk", ImageFormat::Png, image_files::png(5, 3, true).substr(0, 23)},
        {"bmp of negative width", ImageFormat::Bmp, bmpOfNegativeWidth},
        {"bmp without its signature", ImageFormat::Bmp, "XM" + image_files::bmp(5, 3, true).substr(2)},
        {"bmp cut in its info header", ImageFormat::Bmp, image_files::bmp(5, 3, true).substr(0, 25)},
        {"anything in no supported format", ImageFormat::Unsupported, image_files::tga(5, 3, true)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(headerOf(c.format, c.bytes).valid) << c.name;
}

}  // namespace
