// The pictures of a kiro program a test runs: its screenshot files and what its window shows on
// the test's private X server, both as TGA pixels (blue, green, red, bottom row first), so that
// a file and the screen compare byte by byte. Also the wait for a file the program writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program.h"

using Picture = std::vector<uint8_t>;

// The pixels of a width x height screenshot file; empty unless the file is whole.
inline Picture readTgaPixels(const std::filesystem::path& path, int width = kKiroWidth, int height = kKiroHeight)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() != 18 + static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return {};
    return Picture(bytes.begin() + 18, bytes.end());
}

// What the window shows now; empty unless it is width x height.
inline Picture shownIn(PrivateDisplay& display, const std::string& window, int width = kKiroWidth, int height = kKiroHeight)
{
    const WindowPicture shown = display.picture(window);
    if (shown.width != width || shown.height != height)
        return {};
    const size_t w = static_cast<size_t>(width);
    Picture out(w * static_cast<size_t>(height) * 3);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* in = &shown.rgb[(y * w + x) * 3];
            uint8_t* o = &out[((static_cast<size_t>(height) - 1 - y) * w + x) * 3];
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
        }
    }
    return out;
}

// Waits until path exists (the program renames whole files into place); false at the limit or
// when the program ended without it.
inline bool waitForFile(const std::filesystem::path& path, ChildProcess& program,
                        double limitSeconds = kProgramLimitSeconds)
{
    waitUntil([&] { return std::filesystem::exists(path) || !program.running(); }, limitSeconds);
    return std::filesystem::exists(path);
}
