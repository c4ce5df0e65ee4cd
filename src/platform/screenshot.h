// The screenshot writer's file side: TGA encoding, the numbering of "screenshot_N.tga" files and
// writing a file so that it is either complete or absent.
//
// GLWindow::screenshot reads the pixels from GL and hands them here; nothing here touches GL.
// Tests call these functions directly with their own directories and counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An uncompressed 24-bit TGA image: the 18-byte header (type 2, width and height as their low
// 16 bits, 24 bits per pixel, origin at the lower left), then the pixels as blue, green, red.
// rgb holds width x height tightly packed RGB pixels, bottom row first, as glReadPixels gives them.
std::vector<uint8_t> encodeTga(int width, int height, const uint8_t* rgb);

// "screenshot_N.tga".
std::string screenshotFileName(int number);

// The highest N of the files named "screenshot_N.tga" (N written as "%d" writes it) in
// directory ("" is the working directory); -1 when there is none or the directory cannot be read.
int highestScreenshotNumber(const std::string& directory);

// Writes bytes as directory/name through a temporary file in the same directory that is renamed
// into place only when it was written whole, and never replaces an existing file. On failure
// nothing is left behind, and errno tells why (EFBIG past the file size limit, EEXIST when
// name was taken). `exists` reports that name was already taken (the caller may pick another number).
bool writeNewFile(const std::string& directory, const std::string& name, const std::vector<uint8_t>& bytes,
                  bool* exists = nullptr);

// Saves the TGA of the pixels as screenshot_N.tga in directory, N being the larger of *counter
// and one above the highest number already there. *counter ends one above the number used, also
// when the file could not be written (that number is skipped). Returns N, or -1 when nothing was
// written, errno then telling why.
int saveScreenshot(const std::string& directory, int* counter, int width, int height, const uint8_t* rgb);
