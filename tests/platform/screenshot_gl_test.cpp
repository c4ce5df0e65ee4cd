// GLWindow::screenshot with a real window: the file's bytes, an independent TGA reader (Python's
// PIL) against glReadPixels, the numbering, and a working directory that cannot be written.
// The shot is the picture in the back buffer, drawn and not yet presented, as the engine's
// frameDrawn hook hands it over. Each test runs in a fresh working directory of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gl.h"
#include "platform/gl_window.h"
#include "support/files.h"
#include "support/gl_fixture.h"
#include "support/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

class GLScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousDir = fs::current_path();
        fs::current_path(dir);
    }

    void TearDown() override
    {
        fs::current_path(previousDir);
        window.destroy();
        ASSERT_TRUE(platform::makeCurrent(GLTest::window()));
    }

    void open(int width, int height)
    {
        ASSERT_TRUE(window.create(width, height, 0, false, nullptr, "KIRO"));
        glViewport(0, 0, width, height);
    }

    // Presents a green frame, then clears the back buffer to the colour, as a frame drawn and
    // about to be presented: only that frame may reach the file, not the one on screen.
    void draw(float r, float g, float b)
    {
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        platform::swapBuffers(window.windowHandle());
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Draws a picture whose every row and column differ (a shaded quad with a different colour
    // in each corner, so a flipped, skewed or channel-swapped file cannot match) and returns what
    // glReadPixels gives for it: tightly packed RGB, bottom row first. Not presented.
    std::vector<uint8_t> drawGradient()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClear(GL_COLOR_BUFFER_BIT);
        glShadeModel(GL_SMOOTH);
        glBegin(GL_QUADS);
        glColor3f(1, 0, 0);
        glVertex2f(-1, -1);
        glColor3f(0, 1, 0);
        glVertex2f(1, -1);
        glColor3f(0, 0, 1);
        glVertex2f(1, 1);
        glColor3f(1, 1, 1);
        glVertex2f(-1, 1);
        glEnd();
        std::vector<uint8_t> pixels(static_cast<size_t>(window.width()) * window.height() * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, window.width(), window.height(), GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return pixels;
    }

    // Ends a death-test child, which runs no TearDown, without leaving its directory behind; _exit
    // so that exit-time checks of the libraries (a leak checker) cannot change the exit code.
    [[noreturn]] void exitChild(bool passed)
    {
        fs::current_path(previousDir);
        fs::remove_all(dir);
        _exit(passed ? 0 : 1);
    }

    fs::path previousDir;
    const ScratchDirectory scratch{"kiro-gl-shots"};
    const fs::path dir = scratch.path();
    GLWindow window;
};

std::string shotName(int number)
{
    return "screenshot_" + std::to_string(number) + ".tga";
}

TEST_F(GLScreenshotTest, APureRedFrameGivesHeaderAndBlueGreenRedBytes)
{
    open(1024, 768);
    draw(1, 0, 0);
    const int number = window.screenshot();
    ASSERT_GE(number, 0);
    const std::vector<uint8_t> file = readBytes(dir / shotName(number));
    ASSERT_EQ(file.size(), 18u + 1024u * 768u * 3u);
    const std::vector<uint8_t> header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x03, 24, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 18), header);
    size_t wrong = 0;
    for (size_t i = 18; i < file.size(); i += 3)
        wrong += file[i] != 0x00 || file[i + 1] != 0x00 || file[i + 2] != 0xFF;
    EXPECT_EQ(wrong, 0u) << "pixels that are not 00 00 FF (the green frame on screen?)";
}

TEST_F(GLScreenshotTest, AnIndependentReaderSeesWhatGlReadPixelsReturned)
{
    const fs::path script = dir / "read_tga.py";
    std::ofstream(script) << "import sys\n"
                             "from PIL import Image\n"
                             "im = Image.open(sys.argv[1])\n"
                             "open(sys.argv[2], 'w').write('%s %d %d %s' % (im.format, im.size[0], im.size[1], im.mode))\n"
                             "open(sys.argv[3], 'wb').write(im.convert('RGB').tobytes())\n";
    // 333 columns make rows of 999 bytes: a read with the default pack alignment would skew them.
    for (const std::array<int, 2> size : {std::array<int, 2>{1024, 768}, std::array<int, 2>{333, 211}}) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        open(w, h);
        const std::vector<uint8_t> expected = drawGradient();
        const int number = window.screenshot();
        ASSERT_GE(number, 0);

        const std::string command = "/usr/bin/python3 " + script.string() + " " + shotName(number) + " info.txt pixels.rgb";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string info;
        std::getline(std::ifstream(dir / "info.txt"), info);
        EXPECT_EQ(info, "TGA " + std::to_string(w) + " " + std::to_string(h) + " RGB");

        // PIL hands the rows out top row first; glReadPixels gives the bottom row first.
        const std::vector<uint8_t> decoded = readBytes(dir / "pixels.rgb");
        ASSERT_EQ(decoded.size(), expected.size());
        const size_t row = static_cast<size_t>(w) * 3;
        size_t wrongRows = 0;
        for (int y = 0; y < h; ++y)
            wrongRows += !std::equal(decoded.begin() + static_cast<long>(row * (h - 1 - y)),
                                     decoded.begin() + static_cast<long>(row * (h - y)),
                                     expected.begin() + static_cast<long>(row * y));
        EXPECT_EQ(wrongRows, 0u);
        // The picture is no flat colour: the comparison above had something to find.
        EXPECT_NE(std::vector<uint8_t>(expected.begin(), expected.begin() + 3),
                  std::vector<uint8_t>(expected.end() - 3, expected.end()));
    }
}

TEST_F(GLScreenshotTest, ConsecutiveShotsTakeConsecutiveNumbers)
{
    open(64, 48);
    draw(0, 0, 1);
    const int first = window.screenshot();
    const int second = window.screenshot();
    ASSERT_GE(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(fs::exists(dir / shotName(first)));
    EXPECT_TRUE(fs::exists(dir / shotName(second)));
    EXPECT_EQ(readBytes(dir / shotName(first)), readBytes(dir / shotName(second)));
}

// A fresh process stands for a fresh run of the program: gtest re-executes the test binary for the
// statement, so the run's counter starts at 0 there.
TEST_F(GLScreenshotTest, ARunStartsAtZeroOrAboveTheScreenshotsAlreadyThere)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open(32, 32);
    draw(1, 1, 0);
    EXPECT_EXIT(
        {
            const int first = window.screenshot();
            const int second = window.screenshot();
            exitChild(first == 0 && second == 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            std::ofstream("screenshot_4.tga") << "an earlier run";
            exitChild(window.screenshot() == 5);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GLScreenshotTest, AFileOfAnEarlierRunIsNeverOverwritten)
{
    open(32, 32);
    draw(1, 0, 1);
    // Where the run's counter stands depends on the tests before; a file at the next number,
    // made after the directory was read, stands for another run's.
    const int now = window.screenshot();
    ASSERT_GE(now, 0);
    const std::string earlierName = shotName(now + 1);
    std::ofstream(earlierName) << "an earlier run";
    EXPECT_EQ(window.screenshot(), now + 2);
    EXPECT_EQ(window.screenshot(), now + 3);
    const std::vector<uint8_t> earlier = readBytes(dir / earlierName);
    EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier run");
}

TEST_F(GLScreenshotTest, AWorkingDirectoryThatCannotBeWrittenSkipsTheNumber)
{
    open(64, 64);
    draw(0, 1, 1);
    const int before = window.screenshot();
    ASSERT_GE(before, 0);
    // Root writes through any permission bits; a working directory that was removed takes no file
    // from anyone.
    fs::create_directory(dir / "vanishing");
    fs::current_path(dir / "vanishing");
    fs::remove(dir / "vanishing");
    EXPECT_EQ(window.screenshot(), -1);
    fs::current_path(dir);
    EXPECT_EQ(window.screenshot(), before + 2);
    EXPECT_FALSE(fs::exists(dir / shotName(before + 1)));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLScreenshotTest, KeepsTheWindowsFrameWhateverFramebufferIsBoundAndRestoresState)
{
    open(64, 64);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    // A framebuffer object left bound when the frame is read, as a layer that forgot to unbind
    // would leave it, with a blue picture of its own; and a texture bound on another unit.
    GLuint framebuffer = 0, colour = 0;
    glGenFramebuffersEXT(1, &framebuffer);
    glGenRenderbuffersEXT(1, &colour);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colour);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, 64, 64);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, colour);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE1);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    // A bound pack buffer would turn the pixel pointer into an offset into it.
    GLuint packBuffer = 0;
    glGenBuffers(1, &packBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, 16, nullptr, GL_STREAM_READ);

    const int number = window.screenshot();
    ASSERT_GE(number, 0);
    const std::vector<uint8_t> file = readBytes(dir / shotName(number));
    ASSERT_EQ(file.size(), 18u + 64u * 64u * 3u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 18, file.begin() + 21), (std::vector<uint8_t>{0, 0, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 3, file.end()), (std::vector<uint8_t>{0, 0, 0xFF}));

    GLint value = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &value);
    EXPECT_EQ(static_cast<GLuint>(value), framebuffer);
    glGetIntegerv(GL_READ_BUFFER, &value);
    EXPECT_EQ(value, GL_COLOR_ATTACHMENT0_EXT);
    glGetIntegerv(GL_PACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 8);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLuint>(value), packBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &packBuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glGetIntegerv(GL_READ_BUFFER, &value);
    EXPECT_EQ(value, GL_BACK);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glDeleteFramebuffersEXT(1, &framebuffer);
    glDeleteRenderbuffersEXT(1, &colour);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

TEST_F(GLScreenshotTest, AWindowThatWasNeverCreatedWritesNothing)
{
    EXPECT_EQ(window.screenshot(), -1);
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
