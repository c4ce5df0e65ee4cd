// Bad input to the demo program: the build's data directory copied into a scratch working
// directory, one thing in it broken, and kiro run offline over a quick pass of its whole
// timeline (--slice). Each row says how the program must end (0: the demo ran to its end, 1: it
// stopped after the loading phase), what it must say on stderr, and whether the screenshots it
// was asked for are there. No row may crash, hang, repeat a message or leave a half-written
// screenshot behind.
// Sections: ways to break the data directory (helpers, then the table of rows), the fixture
// that runs kiro in a scratch copy, the table's test, then the runs on untouched data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/image_files.h"
#include "support/program.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = KIRO_DATA_DIR;

// A quick pass over every slot of the timeline: the first half second of each, four frames a
// second. The screenshot times lie inside those slices (the last one in the last slot's).
const std::vector<std::string> kRunArgs = {"--windowed", "--offline", "4", "--slice", "500",
                                           "--screenshot-at", "500,15000,110250"};
constexpr size_t kScreenshots = 3;
// Far above what a row takes (a few seconds, several times that under the sanitizers); only a
// hung program gets near it.
constexpr int kLimitSeconds = 300;

size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The lines the program wrote on stderr, empty ones left out.
std::vector<std::string> ownLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Ways to break the data directory. `work` is the working directory; the data is work/"data".
// ---------------------------------------------------------------------------------------------

const char* const kPigMesh = "data/Pig.dae/ZBrushPolyMesh3D_defa-Mesh.txt";
const char* const kPigScene = "data/Pig.dae/scene.txt";

void replaceFirst(const fs::path& file, const std::string& from, const std::string& to)
{
    std::string text = readFile(file);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "'" << from << "' is not in " << file << " any more";
    text.replace(at, from.size(), to);
    writeFile(file, text);
}

// The data file at `name` replaced by a link to a file beside the data directory holding bytes.
void linkOutside(const fs::path& work, const std::string& name, const std::string& bytes)
{
    const fs::path outside = work / ("outside-" + fs::path(name).filename().string());
    writeFile(outside, bytes);
    fs::remove(work / name);
    fs::create_symlink(outside, work / name);
}

// The whitespace-separated token after the first `marker`; empty when there is none.
std::string tokenAfter(const fs::path& file, const std::string& marker)
{
    const std::string text = readFile(file);
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    const size_t begin = text.find_first_not_of(" \t\r\n", at + marker.size());
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_first_of(" \t\r\n", begin) - begin);
}

// The first `count` whitespace-separated tokens after `marker` replaced by `tokens`.
void replaceTokensAfter(const fs::path& file, const std::string& marker, const std::vector<std::string>& tokens)
{
    std::string text = readFile(file);
    size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << "'" << marker << "' is not in " << file << " any more";
    at += marker.size();
    for (const std::string& token : tokens) {
        const size_t begin = text.find_first_not_of(" \t\r\n", at);
        ASSERT_NE(begin, std::string::npos);
        const size_t end = std::min(text.find_first_of(" \t\r\n", begin), text.size());
        text.replace(begin, end - begin, token);
        at = begin + token.size();
    }
    writeFile(file, text);
}

std::string randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A WAV file (RIFF, 16-bit stereo PCM at 44.1 kHz) of a 440 Hz tone, `frames` frames long.
std::string waveFile(uint32_t frames)
{
    const auto put32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto put16 = [](std::string& out, uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const uint32_t dataBytes = frames * 4;
    std::string out = "RIFF";
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, 44100);
    put32(out, 44100 * 4);
    put16(out, 4);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<uint32_t>(static_cast<int32_t>(12000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 44100.0)));
        put16(out, sample);
        put16(out, sample);
    }
    return out;
}

// A real JPEG of the build whose frame header is made to claim 60000 x 60000 pixels: the
// few kilobytes of image data that follow are of course far too little for that.
std::string jpegClaiming60000Square()
{
    std::string bytes = readFile(kData / "ring.jpg");
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) {
            // Length (2), precision (1), then height and width, big-endian.
            for (size_t field : {i + 5, i + 7}) {
                bytes[field] = static_cast<char>(60000 >> 8);
                bytes[field + 1] = static_cast<char>(60000 & 0xFF);
            }
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header in ring.jpg";
    return bytes;
}

// A small mesh with three positions and one triangle whose material names `material`.
std::string triangleMesh(const std::string& name, const std::string& material)
{
    return name + "\n3\n0 0 0\n1 0 0\n0 1 0\n0\n0\n1\n4 " + material + " 3 0 1 2 0 0\n";
}

// The pig's skin material made to name `image` (relative to the data directory) for its
// diffuse texture, and the image written there.
void skinTextureIs(const fs::path& work, const std::string& image, const std::string& bytes)
{
    replaceFirst(work / "data/Pig.dae/PigSkin-Material.txt", "piggy.jpg", image);
    writeFile(work / "data" / image, bytes);
}

// A FIFO in place of the file at `name`: nothing ever writes to it, so opening it as a plain
// file waits forever.
void fifoInstead(const fs::path& work, const char* name)
{
    fs::remove(work / name);
    ASSERT_EQ(mkfifo((work / name).c_str(), 0644), 0) << name;
}

// Leaves only the shader sources (*.vp, *.fp and the folders of them) in dir.
void onlyShadersIn(const fs::path& dir)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".vp" && extension != ".fp" && entry.path().filename() != "dof")
            fs::remove_all(entry.path());
    }
}

struct BadInput {
    const char* name;
    void (*breakIt)(const fs::path& work);
    int exitCode;                       // 0: the demo ran to its end; 1: loading failed
    std::vector<std::string> says;      // each on stderr, exactly once
    size_t screenshots;                 // how many of the requested ones are written
    std::vector<std::string> saysNot;   // none of these on stderr
};

// The layers that fail when the pig's scene does not give them what they need.
const std::string kPigFails = "demo_engine: layer failed to load (pig1)";

const BadInput kRows[] = {
    // Only the shader sources left, as in the source tree: the working directory's data is passed
    // over for the build's beside the program, which plays whole.
    {"OnlyShadersLeft", [](const fs::path& w) { onlyShadersIn(w / "data"); }, 0, {}, kScreenshots,
     {"kiro:", "texture:", "music:", "scenegraph:", "engine:"}},

    // One asset of each kind missing.
    {"MissingImage", [](const fs::path& w) { fs::remove(w / "data/creds.jpg"); }, 0,
     {"texture: cannot load image (data/creds.jpg)"}, kScreenshots, {}},
    {"MissingShader", [](const fs::path& w) { fs::remove(w / "data/pig.fp"); }, 0,
     {"shader: cannot read the source (data/pig.fp)"}, kScreenshots, {}},
    {"MissingSceneFile", [](const fs::path& w) { fs::remove(w / kPigScene); }, 1,
     {"database: missing scene file, the scene is empty (data/Pig.dae/scene.txt)",
      "layer_pig1: the scene has no root node (Pig.dae/Scene)", kPigFails},
     0, {}},
    {"MissingSceneResource", [](const fs::path& w) { fs::remove(w / kPigMesh); }, 1,
     {"database: missing resource file, Pig.dae/ZBrushPolyMesh3D_defa-Mesh left at defaults", kPigFails}, 0, {}},
    {"MissingMusic", [](const fs::path& w) { fs::remove(w / "data/olv.mp3"); }, 0,
     {"music_player: cannot open as MP3 (data/olv.mp3)"}, kScreenshots, {}},

    // Pictures that are no pictures.
    {"TruncatedJpeg",
     [](const fs::path& w) { writeFile(w / "data/greets.jpg", readFile(kData / "greets.jpg").substr(0, 3000)); }, 0,
     {"texture: cannot load image (data/greets.jpg)"}, kScreenshots, {}},
    {"JpegThatIsText",
     [](const fs::path& w) { writeFile(w / "data/piggytext.jpg", "This is not a picture, it only has the name of one.\n"); },
     0, {"texture: cannot load image (data/piggytext.jpg)"}, kScreenshots, {}},
    {"EmptyImage", [](const fs::path& w) { writeFile(w / "data/zorivuvad.jpg", ""); }, 0,
     {"texture: cannot load image (data/zorivuvad.jpg)"}, kScreenshots, {}},
    {"HugeDeclaredImageSize", [](const fs::path& w) { writeFile(w / "data/piggy.jpg", jpegClaiming60000Square()); }, 0,
     {"texture: image too large to load, 60000 x 60000 pixels (data/piggy.jpg)"}, kScreenshots, {}},

    // Pictures that claim far more pixels than the few bytes after their header hold, in every
    // format the loader reads, named by a scene material; beside them small ones that load.
    {"TgaOverTheSizeLimit", [](const fs::path& w) { skinTextureIs(w, "skin.tga", image_files::tga(40000, 40000, false)); },
     0, {"texture: image too large to load, 40000 x 40000 pixels (data/skin.tga)"}, kScreenshots, {}},
    {"PngOverTheSizeLimit", [](const fs::path& w) { skinTextureIs(w, "skin.png", image_files::png(20000, 20000, false)); },
     0, {"texture: image too large to load, 20000 x 20000 pixels (data/skin.png)"}, kScreenshots, {}},
    {"BmpOverTheSizeLimit", [](const fs::path& w) { skinTextureIs(w, "skin.bmp", image_files::bmp(20000, 20000, false)); },
     0, {"texture: image too large to load, 20000 x 20000 pixels (data/skin.bmp)"}, kScreenshots, {}},
    {"SmallTgaLoads", [](const fs::path& w) { skinTextureIs(w, "skin.tga", image_files::tga(5, 3, true)); }, 0, {},
     kScreenshots, {"texture:"}},
    {"SmallPngLoads", [](const fs::path& w) { skinTextureIs(w, "skin.png", image_files::png(5, 3, true)); }, 0, {},
     kScreenshots, {"texture:"}},
    {"SmallBmpLoads", [](const fs::path& w) { skinTextureIs(w, "skin.bmp", image_files::bmp(5, 3, true)); }, 0, {},
     kScreenshots, {"texture:"}},
    // A GIF: a format whose header the loader does not check is not decoded at all.
    {"GifIsNotRead",
     [](const fs::path& w) {
         skinTextureIs(w, "skin.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                                                  "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                                                  35));
     },
     0, {"texture: image format not supported, only JPEG, PNG, TGA and BMP files load (data/skin.gif)"}, kScreenshots,
     {}},

    // Files at an asset's name that are no regular files: a plain open or read of them would
    // block forever, never end, or throw.
    {"JpegIsAFifo", [](const fs::path& w) { fifoInstead(w, "data/creds.jpg"); }, 0,
     {"texture: not a regular file (data/creds.jpg)"}, kScreenshots, {}},
    {"ShaderIsAFifo", [](const fs::path& w) { fifoInstead(w, "data/pig.vp"); }, 0,
     {"shader: not a regular file (data/pig.vp)"}, kScreenshots, {}},
    {"ShaderIsADirectory",
     [](const fs::path& w) {
         fs::remove(w / "data/pig.fp");
         fs::create_directory(w / "data/pig.fp");
     },
     0, {"shader: not a regular file (data/pig.fp)"}, kScreenshots, {}},
    {"ShaderLinksToDevZero",
     [](const fs::path& w) {
         fs::remove(w / "data/pig.fp");
         fs::create_symlink("/dev/zero", w / "data/pig.fp");
     },
     0, {"shader: a link out of the data directory, not followed (data/pig.fp)"}, kScreenshots, {}},
    {"Mp3IsAFifo", [](const fs::path& w) { fifoInstead(w, "data/olv.mp3"); }, 0,
     {"music_player: not a regular file (data/olv.mp3)"}, kScreenshots, {}},
    {"SceneFileIsAFifo", [](const fs::path& w) { fifoInstead(w, kPigScene); }, 1,
     {"archive: not a regular file (data/Pig.dae/scene.txt)", kPigFails}, 0, {}},
    {"SceneResourceIsADirectory",
     [](const fs::path& w) {
         fs::remove(w / kPigMesh);
         fs::create_directory(w / kPigMesh);
     },
     1, {"archive: not a regular file (" + std::string(kPigMesh) + ")", kPigFails}, 0, {}},
    // Links to regular files inside the data directory are those files.
    {"AssetsLinkedWithinTheData",
     [](const fs::path& w) {
         for (const char* name : {"data/creds.jpg", "data/pig.fp", "data/olv.mp3", kPigScene}) {
             fs::rename(w / name, w / (std::string(name) + ".real"));
             fs::create_symlink(fs::path(name).filename().string() + ".real", w / name);
         }
     },
     0, {}, kScreenshots, {"texture:", "shader:", "music:", "scenegraph:"}},
    // Links out of the data directory are not followed, to a good file or not: what is outside
    // never reaches the screen, the music or the log.
    {"PictureLinksOutOfTheData", [](const fs::path& w) { linkOutside(w, "data/creds.jpg", readFile(w / "data/zembla.jpg")); },
     0, {"texture: a link out of the data directory, not followed (data/creds.jpg)"}, kScreenshots, {}},
    {"ShaderLinksOutOfTheData",
     [](const fs::path& w) { linkOutside(w, "data/pig.fp", "the private words of some other file\n"); }, 0,
     {"shader: a link out of the data directory, not followed (data/pig.fp)"}, kScreenshots, {"private words"}},
    {"Mp3LinksOutOfTheData", [](const fs::path& w) { linkOutside(w, "data/olv.mp3", readFile(w / "data/olv.mp3")); }, 0,
     {"music_player: a link out of the data directory, not followed (data/olv.mp3)"}, kScreenshots, {}},
    {"SceneFileLinksOutOfTheData", [](const fs::path& w) { linkOutside(w, kPigScene, readFile(w / kPigScene)); }, 1,
     {"archive: a link out of the data directory, not followed (data/Pig.dae/scene.txt)", kPigFails}, 0, {}},

    // A shader with a syntax error: its info log is told once, the demo runs without it.
    {"ShaderThatDoesNotCompile",
     [](const fs::path& w) { writeFile(w / "data/pig.fp", "void main() { gl_FragColor = vec4(1.0) this is not GLSL; }\n"); },
     0, {"shader: cannot compile (data/pig.fp)", "error"}, kScreenshots, {}},

    // An empty shader source is said as such; the stage is left out as one that does not compile.
    {"EmptyShader", [](const fs::path& w) { writeFile(w / "data/pig.fp", ""); }, 0,
     {"shader: empty source (data/pig.fp)"}, kScreenshots, {}},

    // Scene files.
    {"SceneCountFarLargerThanTheFile",
     [](const fs::path& w) { replaceTokensAfter(w / kPigMesh, "Pig.dae/ZBrushPolyMesh3D_defa-Mesh", {"2000000000"}); },
     1, {"database: resource record cut short or holding a bad token, Pig.dae/ZBrushPolyMesh3D_defa-Mesh", kPigFails},
     0, {}},
    {"SceneNodeCountFarLargerThanTheFile",
     [](const fs::path& w) { replaceFirst(w / kPigScene, "Pig.dae/Scene 1\n", "Pig.dae/Scene 2000000000\n"); }, 0,
     {"database: scene record cut short or holding a bad token, the rest is left out (data/Pig.dae/scene.txt)"},
     kScreenshots, {}},
    {"NegativeSceneCount",
     [](const fs::path& w) { replaceTokensAfter(w / kPigMesh, "Pig.dae/ZBrushPolyMesh3D_defa-Mesh", {"-16011"}); },
     1, {"database: resource record cut short or holding a bad token, Pig.dae/ZBrushPolyMesh3D_defa-Mesh", kPigFails},
     0, {}},
    {"NegativeNodeCount",
     [](const fs::path& w) { replaceFirst(w / kPigScene, "Pig.dae/Scene 1\n", "Pig.dae/Scene -1\n"); }, 1,
     {"layer_pig1: the scene has no root node (Pig.dae/Scene)", kPigFails}, 0, {}},
    {"IndicesOutOfRange",
     [](const fs::path& w) {
         // The first indices of the pig's surface, after its index count: far out, negative, the
         // extremes of an int, one past the last position and -1.
         const std::string positions = tokenAfter(w / kPigMesh, "Pig.dae/ZBrushPolyMesh3D_defa-Mesh");
         const std::string indices = tokenAfter(w / kPigMesh, "Pig.dae/PigSkin-Material");
         ASSERT_FALSE(positions.empty() || indices.empty());
         replaceTokensAfter(w / kPigMesh, "Pig.dae/PigSkin-Material " + indices,
                            {"999999999", "-7", "2147483647", "-2147483648", positions, "-1"});
     },
     0, {}, kScreenshots, {"scenegraph:"}},
    {"ReferenceCycleBetweenFiles",
     [](const fs::path& w) {
         // The pig's mesh names a material that is the mesh B, whose material is the pig's mesh A.
         replaceFirst(w / kPigScene, "Pig.dae/ZBrushPolyMesh3D_defa-Mesh", "Pig.dae/A-Mesh");
         writeFile(w / "data/Pig.dae/A-Mesh.txt", triangleMesh("Pig.dae/A-Mesh", "Pig.dae/B-Mesh"));
         writeFile(w / "data/Pig.dae/B-Mesh.txt", triangleMesh("Pig.dae/B-Mesh", "Pig.dae/A-Mesh"));
     },
     0, {"database: resource record cut short or holding a bad token, Pig.dae/B-Mesh partly at defaults"},
     kScreenshots, {}},
    {"NameWithDotDot",
     [](const fs::path& w) {
         // A transform file outside the data directory that the name would reach.
         writeFile(w / "outside.txt", "Pig.dae/outside 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n");
         replaceFirst(w / kPigScene, "Pig.dae/ZBrushPolyMesh3D_defa-Transform", "Pig.dae/../../outside");
     },
     0, {"database: resource name leaves its scene directory, Pig.dae/../../outside left at defaults"},
     kScreenshots, {}},
    {"TextureNameLeavingTheDataDirectory",
     [](const fs::path& w) { replaceFirst(w / "data/Pig.dae/PigSkin-Material.txt", "piggy.jpg", "../../../../etc/passwd"); },
     0, {"database: scene texture name leaves the data directory (data/../../../../etc/passwd)"}, kScreenshots,
     {"texture:"}},
    {"ShaderNameLeavingTheDataDirectory",
     [](const fs::path& w) {
         // The material's vertex and fragment slots, empty in the build's data.
         replaceFirst(w / "data/Pig.dae/PigSkin-Material.txt", "piggy.jpg null null null null null null",
                      "piggy.jpg null null null null /proc/self/environ pig.fp");
     },
     0, {"database: scene shader name leaves the data directory (/proc/self/environ pig.fp)"}, kScreenshots,
     {"shader:"}},
    {"ManySurfacesNamingMissingMaterials",
     [](const fs::path& w) {
         // 30 surfaces, each naming a material of its own that has no file: the first 20 are
         // told line by line, the other 10 in one line at the end of the scene's load.
         std::string mesh = "Pig.dae/Many-Mesh\n3\n0 0 0\n1 0 0\n0 1 0\n0\n0\n30\n";
         for (int i = 0; i < 30; ++i)
             mesh += "0 Pig.dae/Gone" + std::to_string(i) + "-Material 3 0 1 2 0 0\n";
         writeFile(w / "data/Pig.dae/Many-Mesh.txt", mesh);
         replaceFirst(w / kPigScene, "Pig.dae/ZBrushPolyMesh3D_defa-Mesh", "Pig.dae/Many-Mesh");
     },
     0,
     {"database: missing resource file, Pig.dae/Gone19-Material left at defaults (data/Pig.dae/Gone19-Material.txt)",
      "database: 10 more fallbacks to defaults not told (data/Pig.dae/scene.txt)"},
     kScreenshots, {"Pig.dae/Gone20-Material"}},
    {"SceneFileOfRandomBytes", [](const fs::path& w) { writeFile(w / kPigScene, randomBytes(4096, 20261218u)); }, 1,
     {"database: scene record cut short or holding a bad token, the rest is left out (data/Pig.dae/scene.txt)",
      kPigFails},
     0, {}},
    {"ResourceFileOfRandomBytes",
     [](const fs::path& w) { writeFile(w / "data/Pig.dae/PigSkin-Material.txt", randomBytes(2048, 7u)); }, 0,
     {"database: resource record cut short or holding a bad token, Pig.dae/PigSkin-Material"}, kScreenshots, {}},

    // The music.
    {"EmptyMp3", [](const fs::path& w) { writeFile(w / "data/olv.mp3", ""); }, 0,
     {"music_player: not MPEG audio (data/olv.mp3)"}, kScreenshots, {}},
    {"TruncatedMp3",
     [](const fs::path& w) { writeFile(w / "data/olv.mp3", readFile(kData / "olv.mp3").substr(0, 20000)); }, 0, {},
     kScreenshots, {"music:"}},
    {"Mp3ThatIsNotAudio", [](const fs::path& w) { writeFile(w / "data/olv.mp3", randomBytes(200000, 42u)); }, 0,
     {"music_player: not MPEG audio (data/olv.mp3)"}, kScreenshots, {}},
    // Audio of another kind at the MP3's name is refused, not played as the silence of the
    // pseudo frames a decoder finds in it.
    {"WaveAtTheMp3sName", [](const fs::path& w) { writeFile(w / "data/olv.mp3", waveFile(44100)); }, 0,
     {"music_player: a WAV file, not MPEG audio (data/olv.mp3)"}, kScreenshots, {}},
};

// The FS_IMMUTABLE_FL attribute, which keeps even root from adding a file to a directory.
bool setImmutable(const fs::path& dir, bool on)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

// A scratch working directory with a real copy of the build's data directory.
class BadInputRun : public ::testing::TestWithParam<BadInput> {
protected:
    void SetUp() override
    {
        fs::copy(kData, work_ / "data", fs::copy_options::recursive);
    }
    void TearDown() override
    {
        // The scratch directory can only be removed once it is mutable again.
        if (immutable_)
            setImmutable(work_, false);
    }

    // Runs kiro in the working directory; the exit status, or -1 when it had to be killed at
    // the limit. What it said on stderr is kept for err().
    int run() { return run(kRunArgs); }
    int run(const std::vector<std::string>& runArgs)
    {
        ChildProcess kiro(kKiro, work_, runArgs);
        const int status = kiro.wait(kLimitSeconds);
        err_ = kiro.err();
        return status;
    }

    const std::string& err() const { return err_; }

    // The screenshot files in the working directory, and any other file the program left there
    // (the files a row put beside the data, "outside...", are the row's own).
    std::vector<std::string> screenshots() const { return filesLike("screenshot_"); }
    std::vector<std::string> strayFiles() const
    {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(work_)) {
            const std::string name = entry.path().filename().string();
            if (name != "data" && name.rfind("outside", 0) != 0 && name.rfind("screenshot_", 0) != 0)
                stray.push_back(name);
        }
        return stray;
    }

    // What every row must show, whatever it broke.
    void checkCommon(int exitCode, const std::string& stderrText)
    {
        EXPECT_NE(exitCode, -1) << "still running after " << kLimitSeconds << " s: killed\n" << stderrText;
        EXPECT_LT(exitCode, 128) << "ended by a signal\n" << stderrText;
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation fault"})
            EXPECT_EQ(stderrText.find(report), std::string::npos) << stderrText;
        // Every message once: a layer that reloads or a frame that retries must not repeat it.
        std::map<std::string, int> seen;
        for (const std::string& line : ownLines(stderrText)) {
            if (++seen[line] == 2)
                ADD_FAILURE() << "said more than once: " << line;
        }
        for (const std::string& shot : screenshots())
            EXPECT_EQ(fs::file_size(work_ / shot), 18u + 1024u * 768u * 3u) << shot << " is not a whole screenshot";
        EXPECT_TRUE(strayFiles().empty()) << "left behind: " << ::testing::PrintToString(strayFiles());
    }

    const ScratchDirectory scratch_{"kiro-bad-input"};
    const fs::path work_ = scratch_.path();
    bool immutable_ = false;

private:
    std::vector<std::string> filesLike(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string err_;
};

TEST_P(BadInputRun, EndsCleanlyAndSaysWhatWentWrong)
{
    const BadInput& row = GetParam();
    row.breakIt(work_);
    if (::testing::Test::HasFatalFailure())
        return;
    const int exitCode = run();
    const std::string stderrText = err();
    EXPECT_EQ(exitCode, row.exitCode) << stderrText;
    for (const std::string& message : row.says)
        EXPECT_GE(countOf(stderrText, message), 1u) << "missing on stderr: " << message << "\n" << stderrText;
    for (const std::string& message : row.saysNot)
        EXPECT_EQ(countOf(stderrText, message), 0u) << "not expected on stderr: " << message << "\n" << stderrText;
    EXPECT_EQ(screenshots().size(), row.screenshots) << stderrText;
    checkCommon(exitCode, stderrText);
}

// Rows print as their names, which is what ctest lists them under.
void PrintTo(const BadInput& row, std::ostream* out)
{
    *out << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputRun, ::testing::ValuesIn(kRows));

// The untouched data, as the reference every row differs from: the demo runs, says nothing of
// its own and writes every screenshot.
using GoodInputRun = BadInputRun;

TEST_F(GoodInputRun, TheBuildsDataRunsQuietly)
{
    const int exitCode = run();
    const std::string stderrText = err();
    EXPECT_EQ(exitCode, 0) << stderrText;
    const std::vector<std::string> lines = ownLines(stderrText);
    for (const std::string& line : lines) {
        // No display offers a sound card here: the one line about it is expected.
        if (line != "music_player: no audio device, the music plays silently")
            ADD_FAILURE() << "unexpected on stderr: " << line;
    }
    EXPECT_EQ(screenshots().size(), kScreenshots) << stderrText;
    checkCommon(exitCode, stderrText);
}

// Screenshots asked for in a working directory nobody may write to (root included: the
// directory carries the immutable attribute). The demo runs on and says so for each shot; the
// shots asked for are missing, so the run fails.
TEST_F(GoodInputRun, ScreenshotsIntoAnUnwritableWorkingDirectory)
{
    if (!setImmutable(work_, true))
        GTEST_SKIP() << "this file system or process cannot make a directory immutable";
    immutable_ = true;
    std::ofstream probe(work_ / "probe");
    ASSERT_FALSE(probe.is_open()) << "the directory still takes new files";

    const int exitCode = run();
    const std::string stderrText = err();
    EXPECT_EQ(exitCode, 1) << stderrText;
    EXPECT_EQ(countOf(stderrText, "gl_window: cannot write the screenshot into the working directory (screenshot_"),
              kScreenshots)
        << stderrText;
    EXPECT_TRUE(screenshots().empty());
    checkCommon(exitCode, stderrText);
}

// On the real clock the music opens an audio device with the driver SDL picks itself. Without a
// sound card (as on this test machine) the one line about it is all the program says: the audio
// libraries beneath it keep their own complaints to themselves.
TEST_F(GoodInputRun, WithoutASoundCardTheMusicSaysOneLine)
{
    const char* const chosen = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = chosen != nullptr ? chosen : "";
    unsetenv("SDL_AUDIODRIVER");
    // The last half second of the timeline, so that the real clock ends the run soon.
    const int exitCode = run({"--windowed", "--start", "119500"});
    if (chosen != nullptr)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    const std::string stderrText = err();
    EXPECT_EQ(exitCode, 0) << stderrText;
    for (const std::string& line : ownLines(stderrText)) {
        if (line != "music_player: no audio device, the music plays silently")
            ADD_FAILURE() << "unexpected on stderr: " << line;
    }
    checkCommon(exitCode, stderrText);
}

// A screenshot asked for at 0 ms belongs to the demo's first frame: when the loading phase fails
// there is none, and the loading screen is not taken for one.
TEST_F(GoodInputRun, NoScreenshotAtTheStartWhenLoadingFails)
{
    fs::remove(work_ / kPigScene);
    const int exitCode = run({"--windowed", "--offline", "4", "--slice", "500", "--screenshot-at", "0"});
    const std::string stderrText = err();
    EXPECT_EQ(exitCode, 1) << stderrText;
    EXPECT_TRUE(screenshots().empty()) << "a picture of the loading phase was saved";
    checkCommon(exitCode, stderrText);
}

}  // namespace
