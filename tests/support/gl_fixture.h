// GL test harness: one real window with an OpenGL compatibility context per test process
// (Mesa's llvmpipe under Xvfb in CI), made on first use and kept until the process ends.
// Each test starts from a known state: full-window viewport, identity matrices, the common
// capabilities off, no texture or program bound, no GL error pending.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gl.h"
#include "platform/platform.h"

class GLTest : public ::testing::Test {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    // The shared window; null when no context could be made (the test then fails in SetUp).
    static platform::WindowHandle window();

protected:
    void SetUp() override;
    void TearDown() override;

    // RGBA bytes of the rectangle, bottom row first, as glReadPixels gives them.
    static std::vector<uint8_t> readPixels(int x, int y, int width, int height);
    static std::vector<uint8_t> readPixel(int x, int y) { return readPixels(x, y, 1, 1); }
    // A quad from (-1, -1) to (1, 1) in the current colour and program: the whole viewport under
    // identity matrices. Changes no GL state.
    static void drawViewportQuad();
};
