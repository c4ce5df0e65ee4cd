// Texture and GL_TextureContainer with real image files (made by Python's PIL at test time, among
// them a real JPEG), decoded by DevIL and uploaded to the real GL. Texels are read back with
// glGetTexImage and compared with what PIL says the picture holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl.h"
#include "render/texture.h"
#include "support/files.h"
#include "support/gl_fixture.h"
#include "support/image_files.h"
#include "support/scratch_directory.h"
#include "support/log_recorder.h"

namespace fs = std::filesystem;

namespace {

// Writes the test pictures into the directory. For each picture "<name>" it also writes
// "<name>.rgb": the RGB bytes, top row first, that the texture must hold.
const char* kMakeImages = R"PY(
import sys, os
from PIL import Image
os.chdir(sys.argv[1])
def expect(name, im):
    open(name + '.rgb', 'wb').write(im.convert('RGB').tobytes())
def colour(x, y):
    return (40 * x + 3, 60 * y + 7, 200 - 20 * x - 30 * y)
rgb = Image.new('RGB', (5, 3))
for y in range(3):
    for x in range(5):
        rgb.putpixel((x, y), colour(x, y))
for name in ('rgb.png', 'rgb.tga', 'rgb.bmp'):
    rgb.save(name)
    expect(name, rgb)
rgba = rgb.convert('RGBA')
for y in range(3):
    for x in range(5):
        r, g, b, a = rgba.getpixel((x, y))
        rgba.putpixel((x, y), (r, g, b, 50 * x + 10 * y))
rgba.save('rgba.png'); expect('rgba.png', rgba)
rgba.save('rgba.tga'); expect('rgba.tga', rgba)
grey = rgb.convert('L'); grey.save('grey.png'); expect('grey.png', grey)
la = rgba.convert('LA'); la.save('grey_alpha.png'); expect('grey_alpha.png', la)
pal = rgb.convert('P', palette=Image.ADAPTIVE, colors=16); pal.save('palette.png'); expect('palette.png', pal)
# 16 bits per sample: the texture keeps the high byte of each sample.
wide = Image.new('I;16', (5, 3))
high = Image.new('L', (5, 3))
for y in range(3):
    for x in range(5):
        wide.putpixel((x, y), 256 * (40 * x + 30 * y + 5) + 77)
        high.putpixel((x, y), 40 * x + 30 * y + 5)
wide.save('grey16.png'); expect('grey16.png', high)
# A photograph-like JPEG of odd width, decoded by DevIL's JPEG reader; PIL decodes the same file
# for the expected texels, so only the two decoders' rounding may differ.
photo = Image.new('RGB', (37, 21))
for y in range(21):
    for x in range(37):
        photo.putpixel((x, y), (7 * x, 12 * y, 255 - 3 * x - 5 * y))
photo.save('photo.jpg', quality=95)
expect('photo.jpg', Image.open('photo.jpg'))
open('broken.jpg', 'wb').write(b'\xff\xd8\xff\xe0 this is no picture')
big = int(sys.argv[2]) + 1
wide_image = Image.new('RGB', (big, 1), (10, 20, 30))
wide_image.save('too_wide.png')
)PY";

// Fixture for tests that load real picture files. The pictures are made once for the suite and
// shared, so a test that adds a file to the directory removes it again, and a test that deletes a
// picture works on its own copy. The helpers texels() and level0() ask the GL itself, not the
// Texture object, so what was uploaded is checked apart from what the object reports.
class TextureTest : public GLTest {
protected:
    // The order matters: the directory must exist before the script is written into it, and the
    // window is checked before glGetIntegerv because a GL query needs a current context.
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<ScratchDirectory>("kiro-textures");
        dir = scratch->path();
        ASSERT_NE(GLTest::window(), nullptr);
        // Handed to the script as its second argument. The script adds 1 to it, so too_wide.png is
        // one pixel wider than this GL takes, whatever its limit is.
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        const fs::path script = dir / "make_images.py";
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before Python opens it.
        std::ofstream(script) << kMakeImages;
        const std::string command = "/usr/bin/python3 " + script.string() + " " + dir.string() + " " + std::to_string(maxSize);
        // A Python error, such as PIL not being installed, gives a nonzero status and fails here
        // with the command printed, not later as a puzzling missing picture.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Destroys the directory object when the suite ends instead of leaving it to static
    // destruction at exit.
    static void TearDownTestSuite() { scratch.reset(); }

    // Only joins the names, so it also serves for files that do not exist yet. The string is the
    // very key that load() and find() are given, so both must get it from here in the same
    // spelling.
    static std::string path(const std::string& name) { return (dir / name).string(); }

    // The RGB texels of level 0, bottom row of the texture (t = 0) first.
    static std::vector<uint8_t> texels(const Texture* texture)
    {
        // The size comes from the GL, not from texture->width(): for a picture scaled down on
        // upload the two differ, and the buffer must fit what glGetTexImage writes. The texture
        // stays bound afterwards.
        GLint width = 0, height = 0;
        glBindTexture(GL_TEXTURE_2D, texture->name());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
        // With the default pack alignment of 4, the 15-byte rows of a 5 x 3 picture would start at
        // bytes 0, 16 and 32, and the last would end at byte 47, past the 45-byte buffer. The
        // default is put back after the read.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return out;
    }

    // Asks the GL for one property of mipmap level 0, leaving the texture bound. The start value
    // -1 makes a query that fails, and so writes nothing, differ from a true 0, which the alpha
    // size check expects.
    static GLint level0(const Texture* texture, GLenum parameter)
    {
        GLint value = -1;
        glBindTexture(GL_TEXTURE_2D, texture->name());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
        return value;
    }

    // The pictures of the whole suite, made once.
    static inline std::unique_ptr<ScratchDirectory> scratch;
    static inline fs::path dir;
};

// Largest difference between two byte blocks of equal size.
int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Only the common length is compared and empty blocks give 0, so callers must check the sizes
    // themselves. For {10, 20} and {13, 18} the differences are 3 and 2, and the result is 3.
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

TEST_F(TextureTest, EveryKindOfImageArrivesAsItsRgbTopRowFirst)
{
    struct Case {
        const char* file;
        int width, height;
        int bytesPerPixelUploaded;   // 4 when the block went to the GL as GL_RGBA
        // Largest difference allowed for a byte: 0 asks for exact texels, and only the JPEG gets
        // some slack.
        int tolerance;
    };
    // rgb.png rows are 15 bytes long: with the default unpack alignment every row after the first
    // would start 1 byte late. The TGA and BMP files hold blue-green-red rows, bottom row first.
    for (const Case& c : {Case{"rgb.png", 5, 3, 3, 0}, Case{"rgb.tga", 5, 3, 3, 0}, Case{"rgb.bmp", 5, 3, 3, 0},
                          Case{"rgba.png", 5, 3, 4, 0}, Case{"rgba.tga", 5, 3, 4, 0}, Case{"grey.png", 5, 3, 3, 0},
                          Case{"grey_alpha.png", 5, 3, 4, 0}, Case{"palette.png", 5, 3, 3, 0},
                          Case{"grey16.png", 5, 3, 3, 0}, Case{"photo.jpg", 37, 21, 3, 6}}) {
        SCOPED_TRACE(c.file);
        // A new container for each picture, so the textures of one case are gone before the next.
        GL_TextureContainer container;
        const Texture* texture = container.load(path(c.file), GL_REPEAT, GL_REPEAT, GL_LINEAR);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->width(), c.width);
        EXPECT_EQ(texture->height(), c.height);
        EXPECT_EQ(level0(texture, GL_TEXTURE_WIDTH), c.width);
        EXPECT_EQ(level0(texture, GL_TEXTURE_HEIGHT), c.height);
        // In grey16.png, for example, pixel (2, 1) is 256 * 115 + 77 = 29517, and the expected
        // texel is its high byte three times, (115, 115, 115). The expected bytes start with the
        // picture's top row and texels() starts at t = 0, so a match means the top row lies at t =
        // 0.
        const std::vector<uint8_t> expected = readBytes(path(std::string(c.file) + ".rgb"));
        const std::vector<uint8_t> actual = texels(texture);
        // Must come before maxDifference(), which would ignore the missing tail of a short block.
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_LE(maxDifference(actual, expected), c.tolerance);
        // The alpha channel is read from an RGBA block but not kept.
        EXPECT_EQ(level0(texture, GL_TEXTURE_ALPHA_SIZE), 0);
        // Shows that level 0 has real colour storage, so the alpha size of 0 above does not come
        // from an empty texture.
        EXPECT_GT(level0(texture, GL_TEXTURE_RED_SIZE), 0);
    }
}

TEST_F(TextureTest, FourAndThreeByteImagesUseInternalFormat3)
{
    GL_TextureContainer container;
    for (const char* file : {"rgba.png", "rgb.png", "photo.jpg"}) {
        SCOPED_TRACE(file);
        const Texture* texture = container.load(path(file), GL_REPEAT, GL_REPEAT, GL_LINEAR);
        ASSERT_NE(texture, nullptr);
        // The GL reports the internal format as it was asked for: the legacy component count 3.
        EXPECT_EQ(level0(texture, GL_TEXTURE_INTERNAL_FORMAT), 3);
    }
    // The GL_RGBA upload is seen in the texels: read as GL_RGB, the 4-byte block would come out
    // with every pixel after the first shifted.
    const Texture* rgba = container.find(path("rgba.png"));
    // The loop loaded this picture into the same container, so find() must know it; stopping here
    // keeps texels() from following a null pointer.
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(texels(rgba), readBytes(path("rgba.png.rgb")));
}

TEST_F(TextureTest, TheSameNameTwiceGivesOneTextureWithoutReadingTheFileAgain)
{
    // A copy, because the test deletes its file and other tests need rgb.png.
    fs::copy_file(path("rgb.png"), path("once.png"), fs::copy_options::overwrite_existing);
    GL_TextureContainer container;
    Texture* first = container.load(path("once.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
    ASSERT_NE(first, nullptr);
    // With the file gone, a second read could only fail and give null. Getting the first pointer
    // back with nothing logged therefore proves that the name was looked up.
    fs::remove(path("once.png"));
    LogRecorder logged;
    // Wrap and filter differ from the first call on purpose: they are not part of the key, so the
    // existing texture is returned all the same.
    Texture* second = container.load(path("once.png"), GL_CLAMP, GL_CLAMP, GL_NEAREST);
    EXPECT_EQ(logged.text(), "");
    EXPECT_EQ(second, first);
    EXPECT_EQ(container.items().size(), 1u);
    EXPECT_EQ(container.find(path("once.png")), first);
}

TEST_F(TextureTest, TwoContainersGiveTwoTextures)
{
    GL_TextureContainer engines;
    Texture* mine = engines.load(path("rgb.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
    // The shared container outlives this test, and its rgb.png texture with it. Tests that count
    // items or expect a fresh load use a local container for that reason.
    Texture* shared = GL_TextureContainer::instance()->load(path("rgb.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(mine, shared);
    EXPECT_NE(mine->name(), shared->name());
    // Both names are checked while both containers live: loading the same file in one must not
    // replace or delete the texture of the other.
    EXPECT_TRUE(glIsTexture(mine->name()));
    EXPECT_TRUE(glIsTexture(shared->name()));
    EXPECT_EQ(GL_TextureContainer::instance(), GL_TextureContainer::instance());
    EXPECT_EQ(GL_TextureContainer::instance()->find(path("rgb.png")), shared);
}

TEST_F(TextureTest, NamesAreExactByteStrings)
{
    // Two names for one file: two textures must come out, since the key is the string and not the
    // file behind it. This needs a file system that tells upper from lower case; otherwise the
    // link's name would already be taken and create_symlink would throw.
    fs::create_symlink(path("rgb.png"), path("RGB.png"));
    GL_TextureContainer container;
    Texture* lower = container.load(path("rgb.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
    Texture* upper = container.load(path("RGB.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(container.items().size(), 2u);
    // A third spelling that was never loaded: find() neither folds case nor loads anything.
    EXPECT_EQ(container.find(path("Rgb.png")), nullptr);
    fs::remove(path("RGB.png"));
}

TEST_F(TextureTest, AMissingFileGivesNullIsReportedOnceAndIsTriedAgain)
{
    const std::string late = path("late.png");
    GL_TextureContainer container;
    LogRecorder logged;
    EXPECT_EQ(container.load(late, GL_REPEAT, GL_REPEAT, GL_LINEAR), nullptr);
    EXPECT_EQ(logged.text(), "texture: cannot load image (" + late + ")\n");
    // Emptied so that the next check sees the second attempt alone. The container remembers that
    // it reported this name, though it keeps no item for it.
    logged.clear();
    EXPECT_EQ(container.load(late, GL_REPEAT, GL_REPEAT, GL_LINEAR), nullptr);
    EXPECT_EQ(logged.text(), "");
    EXPECT_TRUE(container.items().empty());

    // The file now appears under the name that failed twice. The remembered failure silences only
    // the message; the load itself is tried anew and succeeds.
    fs::copy_file(path("rgb.png"), late);
    Texture* texture = container.load(late, GL_REPEAT, GL_REPEAT, GL_LINEAR);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texels(texture), readBytes(path("rgb.png.rgb")));
    fs::remove(late);
}

TEST_F(TextureTest, AFileThatIsNoPictureGivesNull)
{
    GL_TextureContainer container;
    LogRecorder logged;
    EXPECT_EQ(container.load(path("broken.jpg"), GL_REPEAT, GL_REPEAT, GL_LINEAR), nullptr);
    // Only the file's name is looked for, so the rest of the message may change without breaking
    // the test.
    EXPECT_NE(logged.text().find("broken.jpg"), std::string::npos);
    EXPECT_TRUE(container.items().empty());
    // DevIL's error queue was emptied; the next load works.
    EXPECT_NE(container.load(path("rgb.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR), nullptr);
}

// Refused before DevIL sees a byte: pictures that claim more than 2^26 pixels in each format
// read, a format whose header is not checked, and a FIFO (whose plain open would never return).
TEST_F(TextureTest, FilesDevilMustNotDecodeAreRefusedWithOneLine)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::string says;
    };
    // The limit is on the product of the sides: 8192 x 8192 is exactly 2^26 = 67108864 pixels, and
    // wide.png, one column wider, has 67117056. The text in the third field is the whole message
    // between the "texture: " prefix and the path.
    const Case cases[] = {
        {"huge.tga", image_files::tga(40000, 40000, false), "image too large to load, 40000 x 40000 pixels"},
        {"huge.png", image_files::png(20000, 20000, false), "image too large to load, 20000 x 20000 pixels"},
        {"huge.bmp", image_files::bmp(20000, 20000, false), "image too large to load, 20000 x 20000 pixels"},
        {"wide.png", image_files::png(8193, 8192, false), "image too large to load, 8193 x 8192 pixels"},
        {"picture.gif", "GIF89a", "image format not supported, only JPEG, PNG, TGA and BMP files load"},
        {"pipe.jpg", "", "not a regular file"},
    };
    GL_TextureContainer container;
    for (const Case& c : cases) {
        // The FIFO is only created, never written: opening one for writing waits until a reader
        // opens it, which would hang the test. The other files are closed at the end of their
        // statement, before the load.
        if (c.name == "pipe.jpg")
            ASSERT_EQ(mkfifo(path(c.name).c_str(), 0644), 0);
        else
            std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        // A new recorder per case, so the comparison covers the complete output of one load:
        // exactly one line.
        LogRecorder logged;
        EXPECT_EQ(container.load(path(c.name), GL_REPEAT, GL_REPEAT, GL_LINEAR), nullptr) << c.name;
        EXPECT_EQ(logged.text(), "texture: " + c.says + " (" + path(c.name) + ")\n");
        fs::remove(path(c.name));
    }
    EXPECT_TRUE(container.items().empty());
}

TEST_F(TextureTest, CreateLeavesTheTextureBoundAndTexturingDisabled)
{
    GL_TextureContainer container;
    // Texturing is switched on and the alignment set to an unusual 8 so that the effect of the
    // load shows: the first must end up off, the second must come back as 8, not as the default 4
    // or the value the upload needed.
    glEnable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    const Texture* texture = container.load(path("rgb.png"), GL_CLAMP, GL_CLAMP, GL_LINEAR);
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint value = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture->name());
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 8);
    // Puts back the GL default, so the odd alignment does not reach later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    // These queries read whatever texture is bound, so they must run before unbind() below.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    EXPECT_EQ(value, GL_CLAMP);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);

    texture->unbind();
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(value, 0);
    texture->bind();
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture->name());
    // bind() sets only the binding; a caller who wants to draw with the texture has to enable
    // GL_TEXTURE_2D itself.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(TextureTest, NullPixelsChangeNothing)
{
    // Enabled first because a successful create() switches texturing off; finding it still on
    // shows that the refused call returned before touching GL state.
    glEnable(GL_TEXTURE_2D);
    Texture texture;
    EXPECT_FALSE(texture.create(nullptr, 4, 4, GL_RGB, GL_REPEAT, GL_REPEAT, GL_LINEAR));
    EXPECT_EQ(texture.name(), 0u);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    // Starts at -1 so that the 0 must come from the GL. The check counts on no texture being bound
    // when the test starts; one left bound by texels() falls back to 0 when it is deleted.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glDisable(GL_TEXTURE_2D);
}

TEST_F(TextureTest, CreateUploadsAnOddWidthBlockAndReleaseDeletesIt)
{
    // 3 x 2 RGB: rows of 9 bytes, tightly packed.
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    Texture texture;
    // With an unpack alignment of 4 the second row would be read from byte 12 instead of 9 and run
    // to byte 21, past the 18 bytes of the array.
    ASSERT_TRUE(texture.create(pixels, 3, 2, GL_RGB, GL_REPEAT, GL_REPEAT, GL_NEAREST));
    EXPECT_EQ(texels(&texture), std::vector<uint8_t>(std::begin(pixels), std::end(pixels)));
    // Kept aside because release() sets the object's own name to 0, and the GL must still be asked
    // about the old one.
    const GLuint name = texture.name();
    texture.release();
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(texture.name(), 0u);
}

TEST_F(TextureTest, ABoundUnpackBufferDoesNotCaptureTheUpload)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // While a buffer is bound here, the GL takes the pixel pointer of an upload as an offset into
    // that buffer. create() must therefore unbind it for the upload and bind it again afterwards,
    // which the binding query below checks.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    const uint8_t pixels[] = {200, 100, 50, 25, 12, 6};
    Texture texture;
    EXPECT_TRUE(texture.create(pixels, 2, 1, GL_RGB, GL_REPEAT, GL_REPEAT, GL_NEAREST));
    GLint bound = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    // Reading back after the buffer is gone is fine: the texture holds its own copy, and
    // glGetTexImage is governed by the pack buffer, not the unpack one.
    EXPECT_EQ(texels(&texture), std::vector<uint8_t>(std::begin(pixels), std::end(pixels)));
}

TEST_F(TextureTest, DestroyingAContainerDeletesItsTextures)
{
    // Plain GL names, declared outside the block so that they can still be asked about after the
    // container is destroyed.
    GLuint names[2] = {};
    {
        GL_TextureContainer container;
        names[0] = container.load(path("rgb.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR)->name();
        names[1] = container.load(path("photo.jpg"), GL_REPEAT, GL_REPEAT, GL_LINEAR)->name();
        // The names must be live here, or their being unknown to the GL afterwards would prove
        // nothing.
        EXPECT_TRUE(glIsTexture(names[0]));
        EXPECT_TRUE(glIsTexture(names[1]));
    }
    EXPECT_FALSE(glIsTexture(names[0]));
    EXPECT_FALSE(glIsTexture(names[1]));
}

TEST_F(TextureTest, AnImageWiderThanTheGlTakesIsScaledToTheLargestSize)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    GL_TextureContainer container;
    const Texture* texture = container.load(path("too_wide.png"), GL_REPEAT, GL_REPEAT, GL_LINEAR);
    ASSERT_NE(texture, nullptr);
    // The object keeps the size of the picture while the GL holds the scaled one: with a limit of
    // 16384 the picture is 16385 wide and level 0 is 16384.
    EXPECT_EQ(texture->width(), maxSize + 1);
    EXPECT_EQ(level0(texture, GL_TEXTURE_WIDTH), maxSize);
    EXPECT_EQ(level0(texture, GL_TEXTURE_HEIGHT), 1);
    const std::vector<uint8_t> actual = texels(texture);
    // The picture has a single colour, so scaling cannot change a texel. Checking the first and
    // the last one shows that the scaled row is filled from end to end.
    EXPECT_EQ(std::vector<uint8_t>(actual.begin(), actual.begin() + 3), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(std::vector<uint8_t>(actual.end() - 3, actual.end()), (std::vector<uint8_t>{10, 20, 30}));
}

}  // namespace
