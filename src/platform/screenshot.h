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

// Writes bytes as directory/name through a fresh temporary file in the same directory
// (createFreshFile: never through a link) that is moved to name only when it was written whole,
// and never replaces an existing file or a link at name. On failure
// nothing is left behind, and errno tells why (EFBIG past the file size limit, EEXIST when
// name was taken). `exists` reports that name was already taken (the caller may pick another number).
bool writeNewFile(const std::string& directory, const std::string& name, const std::vector<uint8_t>& bytes,
                  bool* exists = nullptr);

// Where the numbers of one run's screenshots in one directory stand.
struct ScreenshotNumbering {
    int next = 0;           // the number the next shot tries first
    bool scanned = false;   // whether the directory was read for earlier shots yet
};

// Saves the TGA of the pixels as screenshot_N.tga in directory. The first shot reads the
// directory and starts above the highest number there (or at numbering->next, when larger);
// later ones count on from numbering->next without reading it again, going past any name that
// has been taken since (never replacing it). numbering->next ends one above the number used,
// also when the file could not be written (that number is skipped). Returns N, or -1 when
// nothing was written, errno then telling why.
int saveScreenshot(const std::string& directory, ScreenshotNumbering* numbering, int width, int height,
                   const uint8_t* rgb);
