// Database: sharing by name, the file path rule, type ids, fallbacks to defaults, insert and clear.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenegraph/archive.h"
#include "scenegraph/database.h"

#include "support/scratch_directory.h"
#include "support/log_recorder.h"

using namespace KiroSceneGraph;
namespace fs = std::filesystem;

namespace {

// Database is one object for the whole process, so the fixture empties it before and after each
// test. That lets tests check exact values of filesOpened(), size() and fallbacks() whatever order
// they run in.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // write() creates files but no directories. A test that uses a directory other than
        // Man.dae has to create it first.
        fs::create_directories(dir_ + "/Man.dae");
        // No test here writes this file. get() uses the referring path only to work out which
        // directory to look in.
        referrer_ = dir_ + "/Man.dae/scene.txt";
        db()->clear();
    }
    void TearDown() override
    {
        db()->clear();
    }

    static Database* db() { return Database::instance(); }
    void write(const std::string& file, const std::string& text) const
    {
        // The temporary stream is closed at the end of the statement, so the whole text is on disk
        // before a following get() opens the file.
        std::ofstream(dir_ + "/" + file, std::ios::binary) << text;
    }

    // Must stay declared before dir_, which is initialised from it: members are built in
    // declaration order.
    const ScratchDirectory scratch_{"kiro-database"};
    const std::string dir_ = scratch_.path().string();
    std::string referrer_;
};

}  // namespace

TEST_F(DatabaseTest, TwoReferencesShareOneObjectAndOneFileOpen)
{
    // A transform record is its name and sixteen matrix numbers. The translation sits in elements
    // 12 to 14, so 7 8 9 makes matrix[13] equal to 8.
    write("Man.dae/Body-Xform.txt", "Man.dae/Body-Xform 1 0 0 0 0 1 0 0 0 0 1 0 7 8 9 1");
    Resource* first = db()->get(referrer_, "Man.dae/Body-Xform", kTypeTransform);
    // The second reference comes from another record of the same directory.
    Resource* second = db()->get(dir_ + "/Man.dae/other.txt", "Man.dae/Body-Xform", kTypeTransform);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // One open for two get() calls: the second finds the name already filed and never reaches the
    // disk.
    EXPECT_EQ(db()->filesOpened(), 1u);
    EXPECT_EQ(first->type(), kTypeTransform);
    EXPECT_EQ(static_cast<Transform*>(first)->matrix[13], 8.0f);
    EXPECT_TRUE(db()->contains("Man.dae/Body-Xform"));
    EXPECT_EQ(db()->find("Man.dae/Body-Xform"), first);
    EXPECT_TRUE(db()->fallbacks().empty());
}

TEST_F(DatabaseTest, NullNameGivesNullForEveryTypeIdAndOpensNothing)
{
    // A readable record with this very name is put in place, so an open would succeed. The zero
    // counts below therefore show that the word "null" is answered before a path is tried.
    write("Man.dae/null.txt", "null 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    for (int typeId = -1; typeId <= 10; ++typeId)
        EXPECT_EQ(db()->get(referrer_, "null", typeId), nullptr) << typeId;
    EXPECT_EQ(db()->filesOpened(), 0u);
    EXPECT_EQ(db()->size(), 0u);
}

TEST_F(DatabaseTest, TypeIdsOfNoSharedResourceGiveNullAndOpenNothing)
{
    // The file exists, so the null results come from the type id and not from a missing record. An
    // unusable id is also not a fallback: nothing is listed for it.
    write("Man.dae/Thing.txt", "Man.dae/Thing 0 null null null null 0");
    for (int typeId : {5, 7, 8, 0, 9, -3, 1000}) {
        EXPECT_EQ(db()->get(referrer_, "Man.dae/Thing", typeId), nullptr) << typeId;
    }
    EXPECT_EQ(db()->filesOpened(), 0u);
    EXPECT_FALSE(db()->contains("Man.dae/Thing"));
    EXPECT_TRUE(db()->fallbacks().empty());
}

TEST_F(DatabaseTest, PathRule)
{
    struct Case {
        const char* referrer;
        const char* name;
        const char* path;
    };
    // The directory is the referring path up to its last slash, or the whole path if it has none.
    // The name loses everything up to its first slash, if it has one, and gains ".txt". So
    // "/abs/dir/x.txt" with "a/b/c" gives "/abs/dir" and "b/c", joined as "/abs/dir/b/c.txt".
    const Case cases[] = {
        {"data/ManScattered.dae/scene.txt", "ManScattered.dae/Camera-Camera", "data/ManScattered.dae/Camera-Camera.txt"},
        {"data/ManScattered.dae/scene.txt", "Lamp", "data/ManScattered.dae/Lamp.txt"},
        {"data/Pig.dae/Body-Mesh.txt", "Pig.dae/Skin", "data/Pig.dae/Skin.txt"},
        {"scene.txt", "Pig.dae/Skin", "scene.txt/Skin.txt"},
        {"scene.txt", "Skin", "scene.txt/Skin.txt"},
        {"/abs/dir/x.txt", "a/b/c", "/abs/dir/b/c.txt"},
        {"dir/", "a/b", "dir/b.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Database::resourcePath(c.referrer, c.name), c.path) << c.referrer << " " << c.name;
}

TEST_F(DatabaseTest, NameWithoutSlashIsLookedForInTheReferringDirectory)
{
    // After the name come the first integer (7), four colour numbers (0.5 0.5 0.5 1) and the
    // intensity (2).
    write("Man.dae/Lamp.txt", "Lamp 7 0.5 0.5 0.5 1 2 0 0");
    Resource* lamp = db()->get(referrer_, "Lamp", kTypeLight);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(static_cast<Light*>(lamp)->firstInt, 7);
    EXPECT_EQ(static_cast<Light*>(lamp)->intensity, 2.0f);
    EXPECT_EQ(db()->find("Lamp"), lamp);
}

TEST_F(DatabaseTest, ReferringFileWithoutSlashServesWholeAsTheDirectory)
{
    // The referring name "scene" with no slash: the resource is looked for in ./scene/.
    const fs::path saved = fs::current_path();
    // The working directory belongs to the whole process. It is put back straight after the load
    // and before the assertions, because a failing ASSERT leaves the test at once and later tests
    // would run in the scratch directory.
    fs::current_path(dir_);
    fs::create_directories("scene");
    write("scene/Cam.txt", "x/Cam 1 2 3");
    // "x/Cam" loses "x/" and "scene" is kept whole, which gives the relative path scene/Cam.txt.
    Resource* camera = db()->get("scene", "x/Cam", kTypeCamera);
    fs::current_path(saved);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(static_cast<Camera*>(camera)->params[2], 3.0f);
    EXPECT_TRUE(db()->fallbacks().empty());
}

TEST_F(DatabaseTest, MissingFileGivesDefaultsAndASecondReferenceLoadsAgain)
{
    LogRecorder logged;
    Resource* first = db()->get(referrer_, "Man.dae/Gone", kTypeMaterial);
    Resource* second = db()->get(referrer_, "Man.dae/Gone", kTypeMaterial);
    const std::string messages = logged.text();

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The requested name is never filed, so the second get() finds nothing under it and tries the
    // file again. filesOpened() counts these failed attempts too, hence 2.
    EXPECT_NE(first, second);
    EXPECT_EQ(db()->filesOpened(), 2u);
    const Material* material = static_cast<Material*>(second);
    EXPECT_EQ(material->name, "Material");
    EXPECT_EQ(material->diffuseMap(), "null");
    // The first default is filed under its default name; the second finds that name taken.
    EXPECT_EQ(db()->find("Material"), first);
    EXPECT_FALSE(db()->contains("Man.dae/Gone"));

    const std::string path = dir_ + "/Man.dae/Gone.txt";
    // The list holds a path once, however many references fell back on it: two loads, one entry.
    ASSERT_EQ(db()->fallbacks().size(), 1u);
    EXPECT_EQ(db()->fallbacks()[0], path);
    EXPECT_NE(messages.find("database: "), std::string::npos) << messages;
    EXPECT_NE(messages.find("(" + path + ")"), std::string::npos) << messages;
    // The first and the last occurrence are at the same place, so there is exactly one line. The
    // check above has already ruled out that there is none.
    EXPECT_EQ(messages.find("database: "), messages.rfind("database: ")) << "reported twice: " << messages;
}

// Out of file descriptors, a record that is there is not "missing": the line gives the cause,
// and a reference made once descriptors are free again reads the record.
TEST_F(DatabaseTest, ARecordThatCannotBeOpenedForWantOfDescriptorsSaysSo)
{
    write("Man.dae/Skin.txt", "Man.dae/Skin 1 0 0 0 0 1 0 0 0 0 1 0 7 8 9 1");
    // Another record read first: UndefinedBehaviorSanitizer checks the type of each object it
    // has not seen before through a pipe of its own, which a full table cannot give it (it then
    // reports a false fault); one read of the same kinds before lets it know them.
    write("Man.dae/Seen.txt", "Man.dae/Seen 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    ASSERT_NE(db()->get(referrer_, "Man.dae/Seen", kTypeTransform), nullptr);
    LogRecorder logged;
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    // A table a little larger than what is open now, then filled up to its end.
    const int highest = ::dup(0);
    ASSERT_GE(highest, 0);
    ::close(highest);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old soft limit can be
    // restored later without extra rights.
    rlimit small = previous;
    // dup() returns the lowest free number, and the limit is one above the highest number allowed.
    // If dup() gave 5, the limit becomes 21 and descriptors 5 to 20 remain for the loop below to
    // use up.
    small.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    std::vector<int> held;
    for (int fd; (fd = ::dup(0)) >= 0;)
        held.push_back(fd);
    // errno is saved at once, since the calls that follow may overwrite it. The later check for
    // EMFILE proves that dup() stopped because the table was full and not for another reason.
    const int exhausted = errno;
    Resource* starved = db()->get(referrer_, "Man.dae/Skin", kTypeTransform);
    for (int fd : held)
        ::close(fd);
    // Descriptors and limit are given back before the log is read and before the assertions, so
    // that a failing check does not leave the process unable to open files.
    setrlimit(RLIMIT_NOFILE, &previous);
    const std::string messages = logged.text();

    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_NE(starved, nullptr);
    const std::string path = dir_ + "/Man.dae/Skin.txt";
    // The whole text is compared, so this also checks that the failed load wrote one line and
    // nothing else.
    EXPECT_EQ(messages, "database: cannot open the file: " + std::string(std::strerror(EMFILE)) +
                            ", Man.dae/Skin left at defaults (" + path + ")\n");
    EXPECT_EQ(messages.find("missing"), std::string::npos) << messages;
    // With the database empty and descriptors free, the next get() has to open the file itself.
    // The 8 it reads back was never in the defaulted object.
    db()->clear();
    Resource* read = db()->get(referrer_, "Man.dae/Skin", kTypeTransform);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(static_cast<Transform*>(read)->matrix[13], 8.0f);
}

TEST_F(DatabaseTest, RecordCutShortIsAFallbackToo)
{
    write("Man.dae/Half.txt", "Man.dae/Half 1 0 0");
    const LogRecorder quiet;  // what this load says is expected: kept out of the output
    Resource* half = db()->get(referrer_, "Man.dae/Half", kTypeTransform);
    ASSERT_NE(half, nullptr);
    // The file holds only elements 0 to 2. Element 5 is 1 on the diagonal of the identity, so it
    // comes from the defaults and not from the record.
    EXPECT_EQ(static_cast<Transform*>(half)->matrix[5], 1.0f);
    ASSERT_EQ(db()->fallbacks().size(), 1u);
    EXPECT_EQ(db()->fallbacks()[0], dir_ + "/Man.dae/Half.txt");
}

TEST_F(DatabaseTest, NameFiledWithAnotherTypeGivesNull)
{
    write("Man.dae/Shared.txt", "Man.dae/Shared 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    Resource* transform = db()->get(referrer_, "Man.dae/Shared", kTypeTransform);
    ASSERT_NE(transform, nullptr);
    // The name is already filed as a transform. The type mismatch gives null without a second
    // read, as the single open below shows, so a caller that casts the result by type id does not
    // get an object of the wrong class.
    EXPECT_EQ(db()->get(referrer_, "Man.dae/Shared", kTypeMesh), nullptr);
    EXPECT_EQ(db()->get(referrer_, "Man.dae/Shared", kTypeCamera), nullptr);
    EXPECT_EQ(db()->filesOpened(), 1u);
}

TEST_F(DatabaseTest, ResourceIsFiledUnderTheNameInItsOwnRecord)
{
    // The file name and the name inside the record differ on purpose. Lookup goes by the requested
    // name and filing by the record's name, so a request for Alias never finds the filed object.
    write("Man.dae/Alias.txt", "Man.dae/Real 1 2 3");
    Resource* first = db()->get(referrer_, "Man.dae/Alias", kTypeCamera);
    Resource* second = db()->get(referrer_, "Man.dae/Alias", kTypeCamera);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(db()->find("Man.dae/Real"), first);
    EXPECT_FALSE(db()->contains("Man.dae/Alias"));
    // Real is already taken when the second object is loaded, so the first stays filed. The second
    // is still handed out with the values from the file.
    EXPECT_NE(first, second);
    EXPECT_EQ(static_cast<Camera*>(second)->params[1], 2.0f);
    EXPECT_EQ(db()->filesOpened(), 2u);
}

TEST_F(DatabaseTest, MeshResolvesItsMaterialsRelativeToItsOwnFile)
{
    fs::create_directories(dir_ + "/Other");
    // One position (0 0 0), no normals, no uvs, then two surfaces. Each surface is a primitive
    // number, a material name and three index counts, all zero here.
    write("Other/Body-Mesh.txt", "Other/Body-Mesh 1 0 0 0 0 0 2 0 Other/Skin 0 0 0 3 Other/Skin 0 0 0");
    // Seventeen numbers (four colours of four and one more), then eight slots. The checks below
    // read slot 0 as the diffuse map, 3 as the emission map, 5 as the vertex shader and 6 as the
    // fragment shader.
    write("Other/Skin.txt", "Other/Skin 0 0 0 0 1 1 1 1 0 0 0 0 0 0 0 0 0 skin.jpg null null glow.jpg null a.vp a.fp null");
    Resource* resource = db()->get(dir_ + "/Other/scene.txt", "Other/Body-Mesh", kTypeMesh);
    ASSERT_NE(resource, nullptr);
    const Mesh* mesh = static_cast<Mesh*>(resource);
    ASSERT_EQ(mesh->surfaces.size(), 2u);
    ASSERT_NE(mesh->surfaces[0].material, nullptr);
    EXPECT_EQ(mesh->surfaces[0].material, mesh->surfaces[1].material);
    EXPECT_EQ(mesh->surfaces[1].primitive, 3);
    const Material* skin = mesh->surfaces[0].material;
    EXPECT_EQ(skin->diffuseMap(), "skin.jpg");
    EXPECT_EQ(skin->emissionMap(), "glow.jpg");
    EXPECT_EQ(skin->glslVertex(), "a.vp");
    EXPECT_EQ(skin->glslFragment(), "a.fp");
    EXPECT_EQ(db()->find("Other/Skin"), skin);
    // One open for the mesh and one for Skin. The second surface gets the material that the first
    // one caused to be loaded.
    EXPECT_EQ(db()->filesOpened(), 2u);
    EXPECT_TRUE(db()->fallbacks().empty());
}

TEST_F(DatabaseTest, InsertKeepsTheFirstAndClearEmpties)
{
    auto* a = new Camera();
    a->params[0] = 1.0f;
    auto* b = new Camera();
    // A true result means the database has taken the object over, so the test does not delete it.
    // After a false result the caller still owns what it passed.
    EXPECT_TRUE(db()->insert("x/Cam", a));
    EXPECT_FALSE(db()->insert("x/Cam", b));
    EXPECT_EQ(db()->find("x/Cam"), a);
    EXPECT_FALSE(db()->insert("x/Other", nullptr));
    EXPECT_FALSE(db()->contains("x/Other"));
    delete b;   // not filed: still the caller's

    write("Man.dae/T.txt", "Man.dae/T 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    EXPECT_NE(db()->get(referrer_, "Man.dae/T", kTypeTransform), nullptr);
    // The two entries are x/Cam, filed by hand, and Man.dae/T, filed by get(). Neither refused
    // insert left an entry.
    EXPECT_EQ(db()->size(), 2u);
    db()->clear();
    EXPECT_EQ(db()->size(), 0u);
    EXPECT_FALSE(db()->contains("x/Cam"));
    EXPECT_EQ(db()->find("Man.dae/T"), nullptr);
    EXPECT_EQ(db()->filesOpened(), 0u);
    // After clearing, a reference loads the file again.
    EXPECT_NE(db()->get(referrer_, "Man.dae/T", kTypeTransform), nullptr);
    EXPECT_EQ(db()->filesOpened(), 1u);
}

TEST_F(DatabaseTest, ResourceDefaults)
{
    Material material;
    // This is why a material whose file is missing ends up filed as "Material": a default keeps
    // its own name, not the one asked for.
    EXPECT_EQ(material.name, "Material");
    EXPECT_EQ(material.type(), kTypeMaterial);
    EXPECT_EQ(material.colours[1].x, 1.0f);
    EXPECT_EQ(material.colours[1].y, 1.0f);
    EXPECT_EQ(material.colours[1].z, 1.0f);
    EXPECT_EQ(material.colours[1].w, 1.0f);
    EXPECT_EQ(material.colours[3].w, 0.0f);
    // An empty slot holds the word "null", the same word get() answers with a null pointer, and
    // not an empty string.
    for (const std::string& slot : material.slots)
        EXPECT_EQ(slot, "null");
    Light light;
    EXPECT_EQ(light.name, "");
    EXPECT_EQ(light.colour.w, 1.0f);
    EXPECT_EQ(light.intensity, 0.0f);
    EXPECT_EQ(Transform().type(), kTypeTransform);
    EXPECT_EQ(Mesh().type(), kTypeMesh);
    EXPECT_EQ(Light().type(), kTypeLight);
    EXPECT_EQ(Camera().type(), kTypeCamera);
    EXPECT_EQ(Scene().type(), kTypeScene);
    EXPECT_EQ(Node().type(), kTypeNode);
}

TEST_F(DatabaseTest, NodeCopyIsDeepAndSharesResources)
{
    // Nodes point to resources without owning them. This transform is on the stack and is declared
    // first, so it outlives the nodes that refer to it.
    Transform transform;
    Node child;
    child.name = "a/Child";
    child.transform = &transform;
    Node parent;
    parent.name = "a/Parent";
    parent.children.push_back(child);
    // The children are held by value and are copied with the node, while the resource pointers are
    // copied as pointers. Renaming a child in the copy must not reach the original.
    Node copy = parent;
    copy.children[0].name = "a/Changed";
    EXPECT_EQ(parent.children[0].name, "a/Child");
    EXPECT_EQ(copy.children[0].transform, &transform);
    EXPECT_NE(&copy.children[0], &parent.children[0]);
}

TEST_F(DatabaseTest, NameThatLeavesItsDirectoryIsNotOpened)
{
    // A record file one level up that a ".." name would reach.
    write("Secret-Xform.txt", "Man.dae/../Secret-Xform 1 0 0 0 0 1 0 0 0 0 1 0 7 8 9 1");
    // Three names climb with "..", one has a slash right after its directory part and one has
    // nothing after it. The first would become Man.dae/../Secret-Xform.txt, which is the file
    // written above. Its matrix[13] is 8, so reading 0 shows that defaults were returned.
    for (const char* name : {"Man.dae/../Secret-Xform", "Other.dae/../../Secret-Xform", "Man.dae/a/../../Secret-Xform",
                             "Man.dae//etc/passwd", "Man.dae/"}) {
        Resource* resource = db()->get(referrer_, name, kTypeTransform);
        ASSERT_NE(resource, nullptr) << name;
        EXPECT_EQ(static_cast<Transform*>(resource)->matrix[13], 0.0f) << name;
    }
    EXPECT_EQ(db()->filesOpened(), 0u);
    EXPECT_EQ(db()->fallbacks().size(), 5u);
    // Dots inside a component are ordinary names.
    EXPECT_TRUE(Database::staysInItsDirectory("Pig.dae/Body..Left"));
    EXPECT_TRUE(Database::staysInItsDirectory("Pig.dae/a/b"));
    EXPECT_FALSE(Database::staysInItsDirectory("Pig.dae/a/.."));
}

TEST_F(DatabaseTest, ManyMissingResourcesAreListedQuicklyAndToldInAFewLines)
{
    constexpr size_t kMissing = 200000;
    LogRecorder logged;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kMissing; ++i)
        db()->get(referrer_, "Man.dae/Gone" + std::to_string(i), kTypeMaterial);
    // Called by hand because no scene load runs here. It writes the single line that counts the
    // fallbacks not told one by one.
    db()->reportUntoldFallbacks(referrer_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<std::string> lines = logged.lines();

    // A second or two here (printed, not checked: the machine may be busy; the benchmark
    // BM_DatabaseManyMissingResources fits the growth). Comparing each path with every one listed
    // before takes many minutes and runs into the test's time limit.
    std::printf("database: %zu missing resources listed in %.1f s\n", kMissing, seconds);
    // The paths are all different, so the list has one entry for each, in the order they were
    // reported; the last one is checked by its index.
    ASSERT_EQ(db()->fallbacks().size(), kMissing);
    EXPECT_EQ(db()->fallbacks()[kMissing - 1], dir_ + "/Man.dae/Gone" + std::to_string(kMissing - 1) + ".txt");
    // One line for each fallback up to the limit, plus the summary line for the rest.
    ASSERT_EQ(lines.size(), Database::kFallbackLinesPerLoad + 1);
    EXPECT_EQ(lines[0], "database: missing resource file, Man.dae/Gone0 left at defaults (" + dir_ + "/Man.dae/Gone0.txt)");
    const std::string last = std::to_string(Database::kFallbackLinesPerLoad - 1);
    EXPECT_EQ(lines[Database::kFallbackLinesPerLoad - 1],
              "database: missing resource file, Man.dae/Gone" + last + " left at defaults (" + dir_ + "/Man.dae/Gone" +
                  last + ".txt)");
    EXPECT_EQ(lines.back(), "database: " + std::to_string(kMissing - Database::kFallbackLinesPerLoad) +
                                " more fallbacks to defaults not told (" + referrer_ + ")");
}

TEST_F(DatabaseTest, FallbackReportsAreToldOncePerPathAndCountedAfterTheLimit)
{
    LogRecorder logged;
    // Every path reported twice: the second report of a path adds nothing.
    for (size_t i = 0; i < Database::kFallbackLinesPerLoad + 2; ++i) {
        db()->reportFallback("thing missing", "p" + std::to_string(i));
        db()->reportFallback("thing missing", "p" + std::to_string(i));
    }
    db()->reportUntoldFallbacks("scene A");
    // Nothing untold: no summary line. The next load tells its first fallbacks again.
    db()->reportUntoldFallbacks("scene B");
    // p0 is still on the list from the first load, so it adds neither a line nor an entry. q is
    // new and is told, because the previous summary started the count of lines afresh.
    db()->reportFallback("thing missing", "p0");
    db()->reportFallback("other thing missing", "q");
    db()->reportUntoldFallbacks("scene C");
    const std::vector<std::string> lines = logged.lines();

    // The limit plus two p paths and q make limit + 3 entries. The lines are one fewer: the limit,
    // one summary for scene A, and q.
    EXPECT_EQ(db()->fallbacks().size(), Database::kFallbackLinesPerLoad + 3);
    ASSERT_EQ(lines.size(), Database::kFallbackLinesPerLoad + 2);
    EXPECT_EQ(lines[0], "database: thing missing (p0)");
    EXPECT_EQ(lines[Database::kFallbackLinesPerLoad - 1],
              "database: thing missing (p" + std::to_string(Database::kFallbackLinesPerLoad - 1) + ")");
    EXPECT_EQ(lines[Database::kFallbackLinesPerLoad], "database: 2 more fallbacks to defaults not told (scene A)");
    EXPECT_EQ(lines.back(), "database: other thing missing (q)");

    // clear() forgets what was reported.
    db()->clear();
    logged.clear();
    db()->reportFallback("thing missing", "p0");
    EXPECT_EQ(logged.text(), "database: thing missing (p0)\n");
    EXPECT_EQ(db()->fallbacks().size(), 1u);
}

TEST_F(DatabaseTest, AForgottenDirectoryIsReadAgainWhileWhatWasHandedOutLivesOn)
{
    fs::create_directories(dir_ + "/Pig.dae");
    write("Man.dae/Body-Xform.txt", "Man.dae/Body-Xform 1 0 0 0 0 1 0 0 0 0 1 0 7 8 9 1");
    write("Pig.dae/Tail-Xform.txt", "Pig.dae/Tail-Xform 1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1");
    auto* const body = static_cast<Transform*>(db()->get(referrer_, "Man.dae/Body-Xform", kTypeTransform));
    auto* const tail =
        static_cast<Transform*>(db()->get(dir_ + "/Pig.dae/scene.txt", "Pig.dae/Tail-Xform", kTypeTransform));
    db()->get(referrer_, "Man.dae/Missing-Xform", kTypeTransform);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(tail, nullptr);
    ASSERT_EQ(db()->fallbacks().size(), 1u);

    // The file is changed before the directory is forgotten, so the x translation tells the two
    // reads apart: 7 in the old object, 4 in a fresh one.
    write("Man.dae/Body-Xform.txt", "Man.dae/Body-Xform 1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1");
    EXPECT_EQ(db()->forgetDirectory(dir_ + "/Man.dae"), 2u);
    EXPECT_FALSE(db()->contains("Man.dae/Body-Xform"));
    EXPECT_TRUE(db()->contains("Pig.dae/Tail-Xform"));
    EXPECT_TRUE(db()->fallbacks().empty()) << "the fallback of a forgotten file is told again";
    // What scenes still hold stays readable.
    EXPECT_EQ(body->matrix[12], 7.0f);

    // The count is taken here and compared as a difference, so the check holds whether or not
    // forgetting a directory changes the counter.
    const uint64_t opened = db()->filesOpened();
    auto* const again = static_cast<Transform*>(db()->get(referrer_, "Man.dae/Body-Xform", kTypeTransform));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, body);
    EXPECT_EQ(again->matrix[12], 4.0f);
    EXPECT_EQ(db()->filesOpened(), opened + 1);
    // The same pointer as before: a forgotten Man.dae leaves the entries of Pig.dae filed.
    EXPECT_EQ(db()->get(dir_ + "/Pig.dae/scene.txt", "Pig.dae/Tail-Xform", kTypeTransform), tail);
    LogRecorder logged;
    // The path was taken off the fallback list together with its directory, so the same missing
    // file writes a line again.
    db()->get(referrer_, "Man.dae/Missing-Xform", kTypeTransform);
    EXPECT_NE(logged.text().find("Missing-Xform"), std::string::npos);
}
