// Image headers: the format of an image file and the picture size it declares, read from the
// file's bytes without decoding anything.
//
// The texture container asks before it hands a file to DevIL, which allocates the whole declared
// picture before it decodes a row: a file of a hundred bytes that claims 40000 x 40000 pixels
// would ask for gigabytes (and crash DevIL when that fails). Only the formats whose header is
// read here are decoded at all: JPEG, PNG, TGA and BMP, told apart by the file name's extension
// as DevIL itself does. Pure functions; no GL state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ImageFormat {
    Unsupported,    // a name whose extension is none of the formats below
    Jpeg,           // .jpg, .jpeg
    Png,            // .png
    Tga,            // .tga
    Bmp,            // .bmp
};

// The format the file name's extension names (letter case does not matter).
ImageFormat imageFormatOfName(const std::string& fileName);

struct ImageHeader {
    bool valid = false;     // the bytes start as a file of the format does, and declare a size
    int64_t width = 0;
    int64_t height = 0;
};

// The size the header of a file of `format` declares. Not valid when the bytes are too short,
// do not begin as the format's files do, or declare a side of zero (or a negative width); a JPEG
// must declare its frame size before the image data starts.
ImageHeader readImageHeader(ImageFormat format, const uint8_t* bytes, size_t size);
