// Text archives: the token grammar, failure handling, record reading, and the writer's round trip.
// Sections: reading (separators, numbers against formatted input, bools, sticky failure, arrays,
// references, records, the nesting bound, buffer edges), then writing (bit-exact floats, refused
// tokens, every record and value through the writer and back), then the binary archive shell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include "scenegraph/archive.h"
#include "scenegraph/database.h"

#include "support/scratch_directory.h"

using namespace KiroSerialize;
using namespace KiroSceneGraph;
namespace fs = std::filesystem;

namespace {

// Copies the bytes into an integer so that comparisons see the exact value: == takes -0.0f and
// 0.0f as equal, their bits differ. memcpy is the defined way to do this; reading through a cast
// pointer is not.
uint32_t bitsOf(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Gives a test its own directory and an empty Database. The Database is one shared instance that
// reference lookups go through, and some tests compare filesOpened() and size() with exact
// numbers, so records left by an earlier test would upset them.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Database::instance()->clear();
    }
    // Runs before the fixture's members are destroyed, so the shared instance is emptied while
    // scratch_ still exists.
    void TearDown() override
    {
        Database::instance()->clear();
    }

    std::string path(const std::string& file) const { return dir_ + "/" + file; }
    // Replaces a file that is already there, which lets a test reuse one name for many inputs.
    // Binary mode keeps "\r\n" and control bytes as given. The temporary stream closes at the end
    // of its statement, so the text is on disk before the path is returned. A subdirectory in the
    // name has to exist beforehand.
    std::string write(const std::string& file, const std::string& text) const
    {
        const std::string p = path(file);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
    // its value from this one.
    const ScratchDirectory scratch_{"kiro-archive"};
    const std::string dir_ = scratch_.path().string();
};

// Reads the token with formatted stream input in the classic locale. The stream counts as
// having read the token only when it took all of it (a number token is a whole token).
template <class T>
bool streamReads(const std::string& token, T* value)
{
    std::istringstream stream(token);
    // The classic locale fixes '.' as the decimal point and has no digit grouping, whatever the
    // global locale is.
    stream.imbue(std::locale::classic());
    T read{};
    stream >> read;
    // Has to be asked before peek(): after a token that ran to the end of the stream, peek() sets
    // the fail bit itself, and good tokens would then count as failed.
    if (stream.fail())
        return false;
    // Catches a token that is a number only at its start: from "1.5x" the stream takes 1.5 and
    // leaves the x. The target is assigned only after this check, so a rejected token leaves it
    // alone.
    if (stream.peek() != std::char_traits<char>::eof())
        return false;
    *value = read;
    return true;
}

// Opens a fresh archive for each call, because a failed read ends an archive for good. Only the
// first token of the file is read; what follows it matters just for how that token ends.
template <class T>
bool archiveReads(const std::string& file, T* value)
{
    TextArchive archive(file, false);
    return archive.read(*value);
}

}  // namespace

TEST_F(ArchiveTest, EverySeparatorKindSplitsTokens)
{
    // The first seven texts hold one kind of separator each, with "\r\n" as a pair. The last two
    // add runs of mixed separators, separators before the first token, and input after the second
    // number.
    const std::string cases[] = {"1 2", "1\n2", "1\t2", "1\r2", "1\r\n2", "1\v2", "1\f2",
                                 " \t\r\n\v\f1 \n\n 2\n", "1\t \r\n\f\v2 trailing"};
    for (const std::string& text : cases) {
        const std::string file = write("ints.txt", text);
        TextArchive archive(file, false);
        int a = 0, b = 0;
        EXPECT_TRUE(archive.read(a)) << testing::PrintToString(text);
        EXPECT_TRUE(archive.read(b)) << testing::PrintToString(text);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
    }
}

TEST_F(ArchiveTest, StringIsAMaximalRunOfNonWhitespaceBytes)
{
    // Bytes such as 0xff, 0x01 and 0x7f are not whitespace, so they stay inside the token although
    // they are not printable.
    const std::string file = write("s.txt", std::string("\n a/B.c\xff\x01\x7fz \t Q"));
    TextArchive archive(file, false);
    // The starting values show two rules: "x" must be replaced rather than appended to, and "keep"
    // must survive the read that finds only the end of the input.
    std::string a = "x", b, c = "keep";
    EXPECT_TRUE(archive.read(a));
    EXPECT_EQ(a, std::string("a/B.c\xff\x01\x7fz"));
    EXPECT_TRUE(archive.read(b));
    EXPECT_EQ(b, "Q");
    EXPECT_FALSE(archive.read(c));
    EXPECT_EQ(c, "keep");
}

TEST_F(ArchiveTest, IntegerTokenReadsAsFloat)
{
    const std::string file = write("f.txt", "3 -2");
    TextArchive archive(file, false);
    float a = 0.0f, b = 0.0f;
    EXPECT_TRUE(archive.read(a));
    EXPECT_TRUE(archive.read(b));
    EXPECT_EQ(a, 3.0f);
    EXPECT_EQ(b, -2.0f);
}

// The expected results are not listed but taken from streamReads, so the test demands agreement
// with formatted input on both acceptance and value. A token such as "16777217", which a float
// cannot hold exactly, must round the same way in both.
TEST_F(ArchiveTest, FloatTokensReadAsFormattedInputReadsThem)
{
    const char* tokens[] = {
        "0", "-0", "+0", "1", "+1.5", "-1.5", ".5", "-.5", "+.5", "5.", "-5.", "1e5", "1E5", "1e+5",
        "1e-5", "1.25e2", "00012.5000", "0.1", "0.2", "1.00000001", "16777217", "3.4028235e38",
        "3.4028236e38", "-3.4028235e38", "1.17549435e-38", "1e-40", "1.4e-45", "7.1e-46", "8e-46",
        "1e-50", "-1e-50", "1e-400", "123456789012345678901234567890",
        "3.14159265358979323846264338327950288419716939937510582097494459", "0.000000000000000000001",
        // Not numbers, or not a number as a whole token.
        "1e", "1e+", "1e-", "e5", ".", "-", "+", "-.", ".e1", "--1", "+-1", "1..2", "1.2.3", "inf",
        "-inf", "nan", "infinity", "0x10", "0x1p3", "1.5x", "1,5", "1e5.5", "true", "3.5e38", "1e39",
        "-1e39", "1e400", "1e99999999999999999999", "1f", "٣"};
    for (const char* token : tokens) {
        // No token in the list reads as -7, so a target that still holds it was not written.
        float expected = -7.0f;
        const bool streamOk = streamReads(token, &expected);
        // Alone in the file, and followed by more input (the reader parses such tokens in
        // place, a token at the very end through its general path).
        for (const std::string& text : {std::string(token), std::string(token) + "\n", std::string(token) + " 1"}) {
            float got = -7.0f;
            const bool archiveOk = archiveReads(write("f.txt", text), &got);
            EXPECT_EQ(archiveOk, streamOk) << testing::PrintToString(text);
            if (archiveOk && streamOk) {
                // Compared by bits so that "-0" has to keep its sign.
                EXPECT_EQ(bitsOf(got), bitsOf(expected)) << token;
            }
            if (!archiveOk) {
                EXPECT_EQ(bitsOf(got), bitsOf(-7.0f)) << token << ": a failed read changed its target";
            }
        }
    }
}

// Draws 40000 tokens from a fixed seed, sorts them by whether the stream takes them, then checks
// the archive against both groups. The valid ones share one archive, which also tests the
// splitting between tokens; the invalid ones need one archive each.
TEST_F(ArchiveTest, RandomFloatTokensMatchFormattedInput)
{
    std::mt19937 rng(1234);
    const std::string alphabet = "0123456789+-.eE";
    std::vector<std::string> valid, invalid;
    std::vector<float> expected;
    for (int i = 0; i < 40000; ++i) {
        std::string token;
        if (i % 2 == 0) {
            // Arbitrary strings over the number alphabet: mostly malformed.
            const int length = 1 + int(rng() % 10);
            for (int k = 0; k < length; ++k)
                token += alphabet[rng() % alphabet.size()];
        } else {
            // Random floats printed with fewer or more digits than they need, and random
            // mantissas with exponents around the edges of the float range.
            float value = 0.0f;
            const uint32_t bits = static_cast<uint32_t>(rng());
            std::memcpy(&value, &bits, sizeof value);
            // An infinity or NaN would print as a word such as "inf", which is not a number token,
            // so 1 takes its place.
            if (!std::isfinite(value))
                value = 1.0f;
            char buffer[64];
            // Odd i reach this point, and i % 4 splits them evenly. Remainder 1 prints the float
            // with 1 to 12 significant digits; remainder 3 builds text such as "12.345e-7" with an
            // exponent from -50 to 49, which lies partly outside the float range at both ends.
            if (i % 4 == 1)
                std::snprintf(buffer, sizeof buffer, "%.*g", 1 + int(rng() % 12), double(value));
            else
                std::snprintf(buffer, sizeof buffer, "%u.%ue%d", unsigned(rng() % 1000), unsigned(rng() % 100000),
                              int(rng() % 100) - 50);
            token = buffer;
        }
        float value = 0.0f;
        if (streamReads(token, &value)) {
            valid.push_back(token);
            expected.push_back(value);
        } else {
            invalid.push_back(token);
        }
    }
    // Keeps the loops below from passing on almost no data, should a change to the generator make
    // nearly all tokens valid or nearly all invalid.
    ASSERT_GT(valid.size(), 20000u);
    ASSERT_GT(invalid.size(), 5000u);

    // Every token the stream takes, read in one pass.
    std::string text;
    for (const std::string& token : valid)
        text += token + "\n";
    TextArchive archive(write("valid.txt", text), false);
    for (size_t i = 0; i < valid.size(); ++i) {
        float got = 0.0f;
        // Stops at the first failure, since the archive refuses all further reads after it and the
        // rest would only repeat the message.
        ASSERT_TRUE(archive.read(got)) << valid[i];
        ASSERT_EQ(bitsOf(got), bitsOf(expected[i])) << valid[i];
    }
    // A sample of those it rejects, each on its own since a failure ends an archive.
    for (size_t i = 0; i < invalid.size(); i += 5) {
        float got = 0.0f;
        EXPECT_FALSE(archiveReads(write("invalid.txt", invalid[i]), &got)) << invalid[i];
    }
}

// Uses the stream as the reference, as the float test does. The limits 2147483647 and -2147483648
// are accepted and the next integer beyond either is not. Size is judged by value, not by digit
// count: the long token of zeros ending in 42 is still 42. From "1.0" or "0x10" the stream takes
// one digit and leaves the rest, so both count as rejected.
TEST_F(ArchiveTest, IntTokensReadAsSigned32BitDecimals)
{
    const char* tokens[] = {"0", "-0", "+0", "7", "+7", "-7", "007", "-007", "2147483647", "-2147483648",
                            "2147483648", "-2147483649", "99999999999999999999", "00000000000000000000042",
                            "+", "-", "--1", "+-1", "1.0", "1e3", "12abc", "0x10", "true", "1,000"};
    for (const char* token : tokens) {
        int expected = -7;
        const bool streamOk = streamReads(token, &expected);
        for (const std::string& text : {std::string(token), std::string(token) + "\t", std::string(token) + " 1"}) {
            // Differs from the value of each token in the list, so an unwanted write shows.
            int got = 12345;
            const bool archiveOk = archiveReads(write("i.txt", text), &got);
            EXPECT_EQ(archiveOk, streamOk) << testing::PrintToString(text);
            if (streamOk && archiveOk) {
                EXPECT_EQ(got, expected) << token;
            }
            if (!archiveOk) {
                EXPECT_EQ(got, 12345) << token;
            }
        }
    }
}

TEST_F(ArchiveTest, BoolIsOnlyTheIntegerZeroOrOne)
{
    struct Case {
        const char* token;
        bool ok;
        bool value;
    };
    // The number decides, not its spelling: "+1" and "00" are accepted as 1 and 0. The integers 2
    // and -1 are refused, and so are the words, though formatted input could be set to take them.
    const Case cases[] = {{"0", true, false}, {"1", true, true}, {"+1", true, true}, {"00", true, false},
                          {"true", false, false}, {"false", false, false}, {"2", false, false},
                          {"-1", false, false}, {"1.0", false, false}, {"T", false, false}};
    for (const Case& c : cases) {
        // Starts from the opposite of the listed value, so an accepted token has to change it. The
        // refused rows list false, so there the variable starts as true and has to stay true.
        bool value = !c.value;
        const bool ok = archiveReads(write("b.txt", c.token), &value);
        EXPECT_EQ(ok, c.ok) << c.token;
        EXPECT_EQ(value, c.ok ? c.value : !c.value) << c.token;
    }
}

// The word "oops" fails the second int read. What follows in the file could be read as an int and
// a string, yet both reads are refused and their targets keep their values, so a caller may run a
// series of reads and ask for the outcome once at the end.
TEST_F(ArchiveTest, FailureIsStickyAndLeavesTargetsUnchanged)
{
    const std::string file = write("x.txt", "5 oops 6 word 7");
    TextArchive archive(file, false);
    int a = 0, b = -1, c = -1;
    std::string s = "kept";
    EXPECT_TRUE(archive.read(a));
    EXPECT_FALSE(archive.read(b));
    EXPECT_TRUE(archive.failed());
    EXPECT_FALSE(archive.read(c));
    EXPECT_FALSE(archive.read(s));
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(s, "kept");
    // close() also reports a failure that happened earlier, not just one from closing.
    EXPECT_FALSE(archive.close());
}

TEST_F(ArchiveTest, WordTrueInABoolFieldFailsTheRestOfTheRecord)
{
    // A node with the word true in its flag: the name is read, everything after keeps its
    // default, and the child that follows is never read.
    const std::string file =
        write("n.txt", "a/N true a/X-Xform null null null 1 a/C 0 null null null null 0");
    Node node;
    TextArchive archive(file, false);
    InputSerializer(archive).read(node);
    EXPECT_TRUE(archive.failed());
    EXPECT_EQ(node.name, "a/N");
    EXPECT_FALSE(node.flag);
    EXPECT_FALSE(node.hasTransform());
    EXPECT_TRUE(node.children.empty());
    // The transform reference comes after the bad flag, so it is not looked up at all.
    EXPECT_EQ(Database::instance()->filesOpened(), 0u);
}

// An array is a count followed by that many elements, and reading adds them to what the vector
// already holds. The same vector is used for all three files to show this: only the file with the
// count 2 changes it, from 5 6 to 5 6 7 8.
TEST_F(ArchiveTest, ArraysAppendAndACountOfZeroLeavesThemAsTheyWere)
{
    std::vector<int> values = {5, 6};
    {
        TextArchive archive(write("a.txt", "0 9"), false);
        InputSerializer(archive).read(values);
        EXPECT_FALSE(archive.failed());
    }
    EXPECT_EQ(values, (std::vector<int>{5, 6}));
    {
        TextArchive archive(write("a.txt", "2 7\n8"), false);
        InputSerializer(archive).read(values);
    }
    EXPECT_EQ(values, (std::vector<int>{5, 6, 7, 8}));
    {
        // A negative count is treated as no elements; the numbers after it do not end up in the
        // vector.
        TextArchive archive(write("a.txt", "-3 1 2 3"), false);
        InputSerializer(archive).read(values);
    }
    EXPECT_EQ(values, (std::vector<int>{5, 6, 7, 8}));
}

// The count is only an upper limit, and the end of the input stops the loop. Reserving memory from
// the count alone would let a few bytes of text ask for two billion elements.
TEST_F(ArchiveTest, CountBeyondTheInputStopsAtItsEnd)
{
    std::vector<int> ints;
    std::vector<Vec3> vecs;
    std::vector<Node> nodes;
    {
        TextArchive archive(write("a.txt", "5 1 2"), false);
        InputSerializer(archive).read(ints);
    }
    EXPECT_EQ(ints, (std::vector<int>{1, 2}));
    {
        // A partly read element is kept; none are made up after the input ends.
        TextArchive archive(write("a.txt", "2147483647 1 2 3 4"), false);
        // The first Vec3 takes 1 2 3. The second gets x = 4, finds no more input, and keeps 0 for
        // y.
        InputSerializer(archive).read(vecs);
    }
    ASSERT_EQ(vecs.size(), 2u);
    EXPECT_EQ(vecs[1].x, 4.0f);
    EXPECT_EQ(vecs[1].y, 0.0f);
    {
        TextArchive archive(write("a.txt", "2000000000 a/N 0 null null null null 0"), false);
        InputSerializer(archive).read(nodes);
    }
    // The one complete node is kept, although the count promised many more.
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "a/N");
}

TEST_F(ArchiveTest, NullReferenceResolvesToNothingAndOpensNoFile)
{
    // A file named like the reference exists: resolving "null" must not read it.
    write("null.txt", "a/null 2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1");
    const std::string file = write("n.txt", "a/N 1 null null null null 0");
    Node node;
    // The record's child count is 0, so this child, present before the read, must still be there
    // afterwards.
    node.children.resize(1);
    TextArchive archive(file, false);
    InputSerializer(archive).read(node);
    EXPECT_TRUE(archive.close());
    EXPECT_EQ(node.name, "a/N");
    EXPECT_TRUE(node.flag);
    EXPECT_FALSE(node.hasTransform() || node.hasMesh() || node.hasLight() || node.hasCamera());
    EXPECT_EQ(node.children.size(), 1u);
    // Counts files opened to resolve references. The node's own file is opened directly by the
    // test and does not count. The size of 0 shows that "null" leaves no entry in the Database
    // either.
    EXPECT_EQ(Database::instance()->filesOpened(), 0u);
    EXPECT_EQ(Database::instance()->size(), 0u);
}

TEST_F(ArchiveTest, TokensAfterTheRecordAreNeverRead)
{
    const std::string file = write("c.txt", "a/Cam 1.5 0.25 10 garbage !!! 1e99999");
    Camera camera;
    TextArchive archive(file, false);
    InputSerializer(archive).read(camera);
    // A camera is four tokens: the name and three parameters. The leftover text includes words
    // that would fail as numbers, so a reader that went on past the record would also set
    // failed().
    EXPECT_EQ(archive.tokenCount(), 4u);
    EXPECT_FALSE(archive.failed());
    EXPECT_EQ(camera.name, "a/Cam");
    EXPECT_EQ(camera.params[0], 1.5f);
    EXPECT_EQ(camera.params[1], 0.25f);
    EXPECT_EQ(camera.params[2], 10.0f);
}

// With no file behind it, the archive gives no tokens and the reads can still be chained. The
// records then show what their constructors set, which is also what a partly read record keeps in
// its remaining fields.
TEST_F(ArchiveTest, MissingPathGivesARecordOfDefaults)
{
    Material material;
    Light light;
    Transform transform;
    Mesh mesh;
    TextArchive archive(path("does/not/exist.txt"), false);
    EXPECT_FALSE(archive.isOpen());
    InputSerializer(archive).read(material).read(light).read(transform).read(mesh);
    EXPECT_EQ(material.name, "Material");
    EXPECT_EQ(material.colours[1].x, 1.0f);
    EXPECT_EQ(material.colours[1].w, 1.0f);
    EXPECT_EQ(material.colours[0].w, 0.0f);
    for (const std::string& slot : material.slots)
        EXPECT_EQ(slot, "null");
    EXPECT_EQ(light.colour.w, 1.0f);
    EXPECT_EQ(light.colour.x, 0.0f);
    EXPECT_EQ(light.intensity, 0.0f);
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this is the identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(transform.matrix[i], (i % 5 == 0) ? 1.0f : 0.0f);
    EXPECT_TRUE(mesh.positions.empty() && mesh.surfaces.empty());
    EXPECT_EQ(archive.fileName(), path("does/not/exist.txt"));
    EXPECT_FALSE(archive.isWriting());
}

TEST_F(ArchiveTest, BoxExampleReadsIntoTheTreeItDescribes)
{
    const std::string box = dir_ + "/Box.dae";
    fs::create_directories(box);
    // The scene line is a name and a node count. A node line is a name, a flag, four references in
    // the order transform, mesh, light, camera, and a child count. Children follow their parent
    // directly, so the 2 on Root's line takes in both Cube and Cam. A reference such as
    // Box.dae/Cube-Xform is found in the file of that name with .txt added.
    write("Box.dae/scene.txt",
          "Box.dae/Scene 1\n"
          "Box.dae/Root 0 null null null null 2\n"
          "Box.dae/Cube 0 Box.dae/Cube-Xform Box.dae/Cube-Mesh null null 0\n"
          "Box.dae/Cam 0 Box.dae/Cam-Xform null null Box.dae/Cam-Camera 0\n");
    write("Box.dae/Cube-Xform.txt", "Box.dae/Cube-Xform 1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1");
    // After the name come 3 positions of three numbers each, then two zero counts for normals and
    // uvs, then 1 surface. The surface is primitive 0, material null, 3 position indices 0 1 2,
    // and two more empty index arrays.
    write("Box.dae/Cube-Mesh.txt", "Box.dae/Cube-Mesh 3 0 0 0 1 0 0 0 1 0 0 0 1 0 null 3 0 1 2 0 0");
    // Laid out in rows, unlike the other transform file, and read the same way, because a newline
    // separates tokens just as a blank does.
    write("Box.dae/Cam-Xform.txt", "Box.dae/Cam-Xform\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 10 1\n");
    write("Box.dae/Cam-Camera.txt", "Box.dae/Cam-Camera\n1.5\n0.25 10");

    Scene scene;
    TextArchive archive(box + "/scene.txt", false);
    InputSerializer(archive).read(scene);
    EXPECT_TRUE(archive.close());

    EXPECT_EQ(scene.name, "Box.dae/Scene");
    ASSERT_EQ(scene.nodes.size(), 1u);
    const Node& root = scene.nodes[0];
    EXPECT_EQ(root.name, "Box.dae/Root");
    EXPECT_FALSE(root.hasTransform() || root.hasMesh() || root.hasLight() || root.hasCamera());
    ASSERT_EQ(root.children.size(), 2u);

    const Node& cube = root.children[0];
    EXPECT_EQ(cube.name, "Box.dae/Cube");
    ASSERT_TRUE(cube.hasTransform() && cube.hasMesh());
    EXPECT_FALSE(cube.hasLight() || cube.hasCamera());
    // The elements 12 to 14 hold the 4 5 6 of the file, since the sixteen numbers are stored in
    // the order they are read.
    EXPECT_EQ(cube.transform->matrix[12], 4.0f);
    EXPECT_EQ(cube.transform->matrix[14], 6.0f);
    ASSERT_EQ(cube.mesh->positions.size(), 3u);
    EXPECT_EQ(cube.mesh->positions[2].y, 1.0f);
    ASSERT_EQ(cube.mesh->surfaces.size(), 1u);
    EXPECT_EQ(cube.mesh->surfaces[0].positionIndices, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(cube.mesh->surfaces[0].material, nullptr);
    EXPECT_TRUE(cube.children.empty());

    const Node& cam = root.children[1];
    EXPECT_EQ(cam.name, "Box.dae/Cam");
    ASSERT_TRUE(cam.hasTransform() && cam.hasCamera());
    EXPECT_FALSE(cam.hasMesh() || cam.hasLight());
    EXPECT_EQ(cam.transform->matrix[14], 10.0f);
    EXPECT_EQ(cam.camera->name, "Box.dae/Cam-Camera");
    EXPECT_EQ(cam.camera->params[0], 1.5f);
    EXPECT_EQ(cam.camera->params[1], 0.25f);
    EXPECT_EQ(cam.camera->params[2], 10.0f);

    EXPECT_TRUE(Database::instance()->fallbacks().empty());
    // Two transforms, one mesh and one camera. The scene file is opened by the test itself and is
    // not counted.
    EXPECT_EQ(Database::instance()->filesOpened(), 4u);
}

TEST_F(ArchiveTest, NestingDeeperThanTheBoundStopsReading)
{
    // Builds a chain in which a node has one child and the last has none, so the text is a
    // complete record at any depth and only the bound can make reading fail.
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "a/N" + std::to_string(i) + " 0 null null null null " + (i + 1 < levels ? "1\n" : "0\n");
        return text;
    };
    // Follows the first child in a loop, which is enough as the chain has no branches.
    auto depthOf = [](const Node& node) {
        int depth = 1;
        for (const Node* n = &node; !n->children.empty(); n = &n->children[0])
            ++depth;
        return depth;
    };
    {
        Node node;
        TextArchive archive(write("deep.txt", nested(kMaxNodeDepth)), false);
        InputSerializer(archive).read(node);
        EXPECT_TRUE(archive.close());
        // The bound is inclusive: a chain of exactly kMaxNodeDepth nodes is read whole and without
        // failure.
        EXPECT_EQ(depthOf(node), kMaxNodeDepth);
    }
    {
        Node node;
        TextArchive archive(write("deep.txt", nested(kMaxNodeDepth + 1)), false);
        InputSerializer(archive).read(node);
        // One level more makes the archive fail, but the levels within the bound remain in the
        // tree.
        EXPECT_FALSE(archive.close());
        EXPECT_EQ(depthOf(node), kMaxNodeDepth);
    }
    {
        // Far beyond any stack: must stop, not crash.
        Node node;
        TextArchive archive(write("deep.txt", nested(200000)), false);
        InputSerializer(archive).read(node);
        EXPECT_FALSE(archive.close());
        EXPECT_EQ(depthOf(node), kMaxNodeDepth);
    }
}

TEST_F(ArchiveTest, TokensAcrossReadBufferBoundariesAndLongTokens)
{
    // Enough numbers that tokens straddle the reader's internal buffer edges, plus one token
    // longer than that buffer.
    std::string text;
    const int count = 200000;
    text += std::to_string(count) + "\n";
    // The numbers run from -3 to 1399990, so token lengths vary, and one separator in three is two
    // bytes long. That shifts where the tokens fall against the buffer edges instead of repeating
    // one alignment.
    for (int i = 0; i < count; ++i)
        text += std::to_string(i * 7 - 3) + (i % 3 ? " " : "\r\n");
    const std::string longToken(700000, 'q');
    text += longToken + " 42";
    TextArchive archive(write("big.txt", text), false);
    std::vector<int> values;
    InputSerializer(archive).read(values);
    // Must hold before the loop, which indexes up to count.
    ASSERT_EQ(values.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(values[i], i * 7 - 3) << i;
    std::string token;
    int last = 0;
    EXPECT_TRUE(archive.read(token));
    EXPECT_EQ(token, longToken);
    EXPECT_TRUE(archive.read(last));
    // The 42 ends with the file, with no separator after it, and directly follows the long token,
    // so it also shows that reading went on at the right place.
    EXPECT_EQ(last, 42);
    EXPECT_FALSE(archive.read(last));
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

namespace {

// Random bits rather than a range of numbers give the whole span of exponents, tiny subnormal
// values and both signs. Infinities and NaNs, about 1 draw in 256, are drawn again, because the
// writer refuses them.
float randomFloat(std::mt19937& rng)
{
    for (;;) {
        const uint32_t bits = static_cast<uint32_t>(rng());
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            return value;
    }
}

// The text in what tells the components apart, as a failure is reported at this line and not at
// the caller's.
void expectSameBits(float a, float b, const char* what)
{
    EXPECT_EQ(bitsOf(a), bitsOf(b)) << what << ": " << a << " vs " << b;
}

void expectSame(const Vec4& a, const Vec4& b)
{
    expectSameBits(a.x, b.x, "x");
    expectSameBits(a.y, b.y, "y");
    expectSameBits(a.z, b.z, "z");
    expectSameBits(a.w, b.w, "w");
}

}  // namespace

TEST_F(ArchiveTest, WrittenFloatsReadBackBitExact)
{
    std::mt19937 rng(99);
    // The fixed values cover the edges that random draws would seldom hit: both zeros, the
    // smallest subnormal of either sign, the smallest normal value, and the largest finite ones.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.1f, 1e-45f, -1e-45f, 1.17549435e-38f, 3.4028235e38f,
                                 -3.4028235e38f, 16777217.0f, 1e20f, 123456.789f, 0.3333333f};
    for (int i = 0; i < 50000; ++i)
        values.push_back(randomFloat(rng));
    const std::string file = path("floats.txt");
    {
        TextArchive archive(file, true);
        EXPECT_TRUE(archive.isWriting());
        for (float v : values)
            EXPECT_TRUE(archive.write(v));
        // Checked inside the block, which also ends the writer's life before the same file is
        // opened for reading.
        EXPECT_TRUE(archive.close());
    }
    TextArchive archive(file, false);
    for (float v : values) {
        float got = 0.0f;
        ASSERT_TRUE(archive.read(got));
        ASSERT_EQ(bitsOf(got), bitsOf(v)) << v;
    }
}

// A string that is empty would vanish between two separators, one with a blank or newline would
// come back as two tokens, and nan or infinity is not a number to the reader. Refusing them at the
// write keeps a file from being misread later.
TEST_F(ArchiveTest, WriterRefusesTokensTheReaderCannotReadBack)
{
    struct Case {
        const char* what;
        bool (*writeBad)(TextArchive&);
    };
    const Case cases[] = {
        {"empty string", [](TextArchive& a) { return a.write(std::string()); }},
        {"blank in string", [](TextArchive& a) { return a.write(std::string("a b")); }},
        {"newline in string", [](TextArchive& a) { return a.write(std::string("a\nb")); }},
        {"nan", [](TextArchive& a) { return a.write(std::nanf("")); }},
        {"infinity", [](TextArchive& a) { return a.write(HUGE_VALF); }},
    };
    for (const Case& c : cases) {
        TextArchive archive(path("bad.txt"), true);
        // A good write first, so that the refusal comes from the bad token and not from the file.
        // The write after it is refused too: failure sticks when writing as it does when reading.
        EXPECT_TRUE(archive.write(1));
        EXPECT_FALSE(c.writeBad(archive)) << c.what;
        EXPECT_FALSE(archive.write(2)) << c.what;
        EXPECT_FALSE(archive.close()) << c.what;
    }
    TextArchive unopenable(path("no/such/dir/x.txt"), true);
    EXPECT_FALSE(unopenable.isOpen());
    EXPECT_FALSE(unopenable.write(1));
    // The record writer reports a path that cannot be opened through its result as well.
    EXPECT_FALSE(writeRecordFile(path("no/such/dir/y.txt"), Camera()));
}

// Builds one of each record, with nodes that refer to them, writes them all, reads only the scene
// back and compares what the references bring in. Most numbers are random bit patterns, so they
// are compared by bits.
TEST_F(ArchiveTest, EveryRecordRoundTripsThroughTheWriter)
{
    std::mt19937 rng(7);
    const std::string db = dir_ + "/Round.dae";
    fs::create_directories(db);
    const std::string scenePath = db + "/scene.txt";

    Material material;
    material.name = "Round.dae/Mat";
    for (Vec4& colour : material.colours)
        colour = Vec4(randomFloat(rng), randomFloat(rng), randomFloat(rng), randomFloat(rng));
    material.scalar = randomFloat(rng);
    // Slots 0, 3, 6 and so on hold the word "null", so empty and named slots are mixed.
    for (int i = 0; i < Material::kSlotCount; ++i)
        material.slots[i] = i % 3 ? "slot" + std::to_string(i) + ".jpg" : "null";

    Mesh mesh;
    mesh.name = "Round.dae/Body-Mesh";
    for (int i = 0; i < 300; ++i) {
        mesh.positions.emplace_back(randomFloat(rng), randomFloat(rng), randomFloat(rng));
        mesh.normals.emplace_back(randomFloat(rng), randomFloat(rng), randomFloat(rng));
        mesh.uvs.emplace_back(randomFloat(rng), randomFloat(rng));
    }
    for (int s = 0; s < 3; ++s) {
        Surface surface;
        // Gives the primitives 0, 3 and 7. The surfaces also differ in what they leave out:
        // surface 1 has no material, surface 2 no normal indices, and only surface 0 has uv
        // indices, so empty arrays stand between filled ones.
        surface.primitive = s == 2 ? 7 : s * 3;
        surface.material = s == 1 ? nullptr : &material;
        for (int i = 0; i < 60; ++i) {
            surface.positionIndices.push_back(int(rng() % 300));
            if (s != 2)
                surface.normalIndices.push_back(int(rng() % 300));
            // Gives 0 down to -299: an index is stored as a plain signed integer and must come
            // back with its sign.
            if (s == 0)
                surface.uvIndices.push_back(-int(rng() % 300));
        }
        mesh.surfaces.push_back(surface);
    }

    Transform transform;
    transform.name = "Round.dae/Body-Xform";
    for (float& element : transform.matrix.m)
        element = randomFloat(rng);

    Light light;
    light.name = "Round.dae/Lamp";
    light.firstInt = -12;
    light.colour = Vec4(0.5f, 0.25f, 0.125f, 1.0f);
    light.intensity = 2.5f;
    light.secondFloat = -1e-30f;
    light.lastInt = 2147483647;

    Camera camera;
    camera.name = "Round.dae/Camera-Camera";
    camera.params[0] = 49.13434f;
    camera.params[1] = 0.1f;
    camera.params[2] = -0.0f;

    Scene scene;
    scene.name = "Round.dae/Scene";
    Node root;
    root.name = "Round.dae/Root";
    root.flag = true;
    Node body;
    body.name = "Round.dae/Body";
    // A node only points to its resources, so the local records have to outlive the writing of the
    // scene.
    body.transform = &transform;
    body.mesh = &mesh;
    Node lamp;
    lamp.name = "Round.dae/LampNode";
    lamp.light = &light;
    lamp.camera = &camera;
    Node leaf;
    leaf.name = "Round.dae/Leaf";
    // Children are stored by value, so a node must be finished before it is added to its parent.
    // Hence the order leaf, lamp, root, scene.
    lamp.children.push_back(leaf);
    root.children = {body, lamp};
    scene.nodes = {root, Node()};
    scene.nodes[1].name = "Round.dae/Second";

    // resourcePath turns the scene's path and a record's name into the file where the reader will
    // look for it. The scene file holds only the names, so all five resource files must be there
    // before the scene is read back.
    ASSERT_TRUE(writeRecordFile(Database::resourcePath(scenePath, material.name), material));
    ASSERT_TRUE(writeRecordFile(Database::resourcePath(scenePath, mesh.name), mesh));
    ASSERT_TRUE(writeRecordFile(Database::resourcePath(scenePath, transform.name), transform));
    ASSERT_TRUE(writeRecordFile(Database::resourcePath(scenePath, light.name), light));
    ASSERT_TRUE(writeRecordFile(Database::resourcePath(scenePath, camera.name), camera));
    ASSERT_TRUE(writeRecordFile(scenePath, scene));

    Scene read;
    {
        TextArchive archive(scenePath, false);
        InputSerializer(archive).read(read);
        EXPECT_TRUE(archive.close());
    }
    EXPECT_TRUE(Database::instance()->fallbacks().empty());
    EXPECT_EQ(read.name, scene.name);
    ASSERT_EQ(read.nodes.size(), 2u);
    // A second node at the top level shows that the reader finds where the nested first one ends.
    EXPECT_EQ(read.nodes[1].name, "Round.dae/Second");
    const Node& rroot = read.nodes[0];
    EXPECT_EQ(rroot.name, root.name);
    EXPECT_TRUE(rroot.flag);
    ASSERT_EQ(rroot.children.size(), 2u);
    const Node& rbody = rroot.children[0];
    const Node& rlamp = rroot.children[1];
    ASSERT_EQ(rlamp.children.size(), 1u);
    EXPECT_EQ(rlamp.children[0].name, "Round.dae/Leaf");
    EXPECT_FALSE(rlamp.flag);

    ASSERT_TRUE(rbody.hasTransform() && rbody.hasMesh());
    EXPECT_FALSE(rbody.hasLight() || rbody.hasCamera());
    EXPECT_EQ(rbody.transform->name, transform.name);
    for (int i = 0; i < 16; ++i)
        expectSameBits(rbody.transform->matrix[i], transform.matrix[i], "matrix");

    const Mesh& rmesh = *rbody.mesh;
    EXPECT_EQ(rmesh.name, mesh.name);
    ASSERT_EQ(rmesh.positions.size(), mesh.positions.size());
    ASSERT_EQ(rmesh.normals.size(), mesh.normals.size());
    ASSERT_EQ(rmesh.uvs.size(), mesh.uvs.size());
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        expectSameBits(rmesh.positions[i].x, mesh.positions[i].x, "px");
        expectSameBits(rmesh.positions[i].y, mesh.positions[i].y, "py");
        expectSameBits(rmesh.positions[i].z, mesh.positions[i].z, "pz");
        expectSameBits(rmesh.normals[i].z, mesh.normals[i].z, "nz");
        expectSameBits(rmesh.uvs[i].x, mesh.uvs[i].x, "u");
        expectSameBits(rmesh.uvs[i].y, mesh.uvs[i].y, "v");
    }
    ASSERT_EQ(rmesh.surfaces.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(rmesh.surfaces[s].primitive, mesh.surfaces[s].primitive);
        EXPECT_EQ(rmesh.surfaces[s].positionIndices, mesh.surfaces[s].positionIndices);
        EXPECT_EQ(rmesh.surfaces[s].normalIndices, mesh.surfaces[s].normalIndices);
        EXPECT_EQ(rmesh.surfaces[s].uvIndices, mesh.surfaces[s].uvIndices);
    }
    // The null material of surface 1 comes back as null and not as a default material.
    EXPECT_EQ(rmesh.surfaces[1].material, nullptr);
    ASSERT_NE(rmesh.surfaces[0].material, nullptr);
    // Surfaces 0 and 2 name the same material, and both must point to one shared object and not to
    // two equal copies.
    EXPECT_EQ(rmesh.surfaces[0].material, rmesh.surfaces[2].material);
    const Material& rmat = *rmesh.surfaces[0].material;
    EXPECT_EQ(rmat.name, material.name);
    for (int i = 0; i < 4; ++i)
        expectSame(rmat.colours[i], material.colours[i]);
    expectSameBits(rmat.scalar, material.scalar, "scalar");
    for (int i = 0; i < Material::kSlotCount; ++i)
        EXPECT_EQ(rmat.slots[i], material.slots[i]);

    ASSERT_TRUE(rlamp.hasLight() && rlamp.hasCamera());
    EXPECT_EQ(rlamp.light->name, light.name);
    EXPECT_EQ(rlamp.light->firstInt, light.firstInt);
    expectSame(rlamp.light->colour, light.colour);
    expectSameBits(rlamp.light->intensity, light.intensity, "intensity");
    expectSameBits(rlamp.light->secondFloat, light.secondFloat, "secondFloat");
    EXPECT_EQ(rlamp.light->lastInt, light.lastInt);
    EXPECT_EQ(rlamp.camera->name, camera.name);
    for (int i = 0; i < 3; ++i)
        expectSameBits(rlamp.camera->params[i], camera.params[i], "camera");
}

TEST_F(ArchiveTest, ValuesAndArraysRoundTripOneByOne)
{
    const std::string file = path("values.txt");
    const Vec2 v2(0.25f, -7.5f);
    const Vec3 v3(1e-3f, 2e10f, -0.0f);
    const Vec4 v4(1, 2, 3, 4);
    Matrix4 m;
    m[12] = 1.5f;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and the
    // minus sign would be applied only after that.
    const std::vector<int> ints = {0, -1, 2147483647, -2147483647 - 1};
    const std::vector<Vec2> vec2s = {v2, Vec2(1, 1)};
    const std::vector<Vec3> vec3s = {v3};
    {
        TextArchive archive(file, true);
        // The serializers are temporaries; the position in the file belongs to the archive, so
        // each new one carries on where the last stopped. The reading side below must ask for the
        // same types in the same order, as the file holds no type information.
        OutputSerializer(archive).write("tok").write(-5).write(2.5f).write(true).write(false);
        OutputSerializer(archive).write(v2).write(v3).write(v4).write(m).write(ints).write(vec2s).write(vec3s);
        // An empty vector is written as its count 0 alone, and a null reference as the word null,
        // which is read back below as an ordinary string.
        OutputSerializer(archive).write(std::vector<int>()).writeReference(nullptr);
        EXPECT_TRUE(archive.close());
    }
    std::string s, ref;
    int i = 0;
    float f = 0;
    // Set to the opposite of the values expected, so that a read that does nothing is noticed.
    bool t = false, fl = true;
    Vec2 r2;
    Vec3 r3;
    Vec4 r4;
    Matrix4 rm;
    std::vector<int> rints, rempty;
    std::vector<Vec2> rvec2s;
    std::vector<Vec3> rvec3s;
    TextArchive archive(file, false);
    InputSerializer(archive).read(s).read(i).read(f).read(t).read(fl).read(r2).read(r3).read(r4).read(rm);
    InputSerializer(archive).read(rints).read(rvec2s).read(rvec3s).read(rempty).read(ref);
    EXPECT_TRUE(archive.close());
    EXPECT_EQ(s, "tok");
    EXPECT_EQ(i, -5);
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(t);
    EXPECT_FALSE(fl);
    EXPECT_EQ(r2.x, v2.x);
    EXPECT_EQ(r2.y, v2.y);
    EXPECT_EQ(r3.y, v3.y);
    // Checked by bits because EXPECT_EQ on the floats would also accept a zero that had lost its
    // sign.
    EXPECT_EQ(bitsOf(r3.z), bitsOf(-0.0f));
    expectSame(r4, v4);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(rm[k], m[k]);
    EXPECT_EQ(rints, ints);
    ASSERT_EQ(rvec2s.size(), 2u);
    EXPECT_EQ(rvec2s[0].y, -7.5f);
    ASSERT_EQ(rvec3s.size(), 1u);
    EXPECT_EQ(rvec3s[0].y, 2e10f);
    EXPECT_TRUE(rempty.empty());
    EXPECT_EQ(ref, "null");
}

// Uses no fixture, as nothing here touches the Database. Opening for writing creates the file, and
// with nothing written it stays at 0 bytes; such an empty file can still be opened for reading.
TEST(BinaryArchiveTest, OpensWithItsModesAndHasNoData)
{
    const ScratchDirectory scratch("kiro-binary-archive");
    const std::string file = (scratch / "empty.bin").string();
    {
        // The block destroys the writer before the file is measured, so nothing can still be held
        // back in a buffer.
        KiroSerialize::BinaryArchive writer(file, true);
        EXPECT_TRUE(writer.isOpen());
        EXPECT_TRUE(writer.isWriting());
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    {
        KiroSerialize::BinaryArchive reader(file, false);
        EXPECT_TRUE(reader.isOpen());
        EXPECT_EQ(reader.fileName(), file);
    }
    fs::remove(file);
    // With the file removed, opening for reading fails and does not create it anew.
    KiroSerialize::BinaryArchive missing(file, false);
    EXPECT_FALSE(missing.isOpen());
}
