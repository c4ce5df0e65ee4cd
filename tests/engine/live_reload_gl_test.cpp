// Live reload inside a running engine: real layers (the blur lines through a shader manager of
// the test's own, a picture overlay, the pig scene) drawn by a DemoEngine with the program's own
// frame hooks, while the test rewrites their files in a scratch data directory the way editors
// save them (a new file renamed over the old one). The clock stands still, so every picture of
// a layer is the same until its content changes.
//
// Each test waits for what it expects (a picture, an error) round by round with a limit far
// above any machine's need, and checks what must hold exactly: the reload is taken in before the
// first picture drawn after it was noticed, that picture shows it, and the one before does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/demo_run.h"
#include "app/hud.h"
#include "app/live_instrument.h"
#include "app/window_proc.h"
#include "controllers/controller.h"
#include "effects/layer_background.h"
#include "effects/layer_blurlines.h"
#include "effects/layer_pig1.h"
#include "engine/demo_engine.h"
#include "engine/live_reload.h"
#include "render/shader.h"
#include "render/texture.h"
#include "scenegraph/database.h"
#include "scenegraph/fx_scene.h"
#include "services/timer.h"
#include "support/demo_data_fixture.h"
#include "support/gl_fixture.h"
#include "support/scratch_directory.h"
#include "support/log_recorder.h"

namespace {

namespace fs = std::filesystem;

// Far above what any machine needs to see a change: only a reload that never comes reaches it.
constexpr auto kLimit = std::chrono::seconds(60);

const char* const kGreen = "void main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n";
// Line 3 does not compile.
const char* const kBroken = "void main()\n{\n    gl_FragColor = vec4(1.0) +;\n}\n";

// Writes a new file beside path and renames it over path, as vim and most IDEs save.
void saveByRename(const fs::path& path, const std::string& text)
{
    const fs::path fresh = path.string() + ".new";
    std::ofstream(fresh, std::ios::binary) << text;
    fs::rename(fresh, path);
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What a picture showed: a hash of the whole frame and the pixel at the centre.
struct Shown {
    uint64_t index = 0;
    bool held = false;
    uint64_t hash = 0;
    uint8_t centre[4] = {};

    bool green() const { return centre[0] == 0 && centre[1] == 255 && centre[2] == 0; }
};

uint64_t hashOf(const std::vector<uint8_t>& pixels)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : pixels)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

std::vector<Shown>* shownPictures = nullptr;

void readFrame(void*, const DemoFrame& frame)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(GLTest::kWidth) * GLTest::kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLTest::kWidth, GLTest::kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    Shown shown;
    shown.index = frame.index;
    shown.held = frame.held;
    shown.hash = hashOf(pixels);
    const size_t centre = (static_cast<size_t>(GLTest::kHeight / 2) * GLTest::kWidth + GLTest::kWidth / 2) * 4;
    for (int c = 0; c < 4; ++c)
        shown.centre[c] = pixels[centre + static_cast<size_t>(c)];
    shownPictures->push_back(shown);
}

// Runs one step of the test at the start of every round and hands the engine the events the
// step queued; presents nothing (the pictures are read where the frame hooks read them).
class ScriptedHost final : public DemoHost {
public:
    bool pollEvent(platform::Event* event) override
    {
        if (!pumping_) {
            pumping_ = true;
            ++round;
            step();
        }
        if (!events.empty()) {
            *event = events.front();
            events.erase(events.begin());
            return true;
        }
        pumping_ = false;
        return false;
    }
    void present(platform::WindowHandle) override {}
    void sleep(unsigned) override {}

    std::function<void()> step;
    std::vector<platform::Event> events;
    int round = 0;

private:
    bool pumping_ = false;
};

class LiveReloadTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The window's projection, as the demo draws.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, static_cast<double>(kWidth) / kHeight, static_cast<double>(0.1f), 100.0);
        glMatrixMode(GL_MODELVIEW);
        fs::create_directories(dir / "dof");
        for (const char* name : {"standard.vp", "animByUv.vp", "animByUv.fp", "dof/blur1.fp", "dof/blur2.fp"})
            fs::copy_file(fs::path(KIRO_DATA_DIR) / name, dir / name);
        shaders.setDataDirectory(dir.string());
        auto* music = new MusicController();
        music->set(0.5f);
        controllers.add(music);
        engine.setControllers(&controllers);
        engine.setHost(&host);
        engine.setClock(&clock);
        shownPictures = &shown;
    }
    void TearDown() override
    {
        setLiveReloadTarget(nullptr);
        setKeyTargets({});
        live.stop();
        engine.setFrameHooks({});
        shownPictures = nullptr;
        KiroSceneGraph::Database::instance()->clear();
        KiroSceneGraph::Database::instance()->setDataDirectory("data");
        GLTest::TearDown();
    }

    // Loads the engine, starts the live reload on the directory (the scratch one unless told
    // otherwise; one that does not exist leaves it without a watch), installs the frame hooks of
    // the live reload as an instrument (and the HUD after it, when given) with the test's frame
    // reader, and runs until the step stops the engine or the limit passes.
    void run(const fs::path& watched = {})
    {
        ASSERT_TRUE(engine.load(nullptr, nullptr));
        const fs::path directory = watched.empty() ? dir : watched;
        EXPECT_EQ(live.start(&engine, directory.string(), &shaders), fs::is_directory(directory));
        instruments.add(&liveRounds);
        if (hud != nullptr)
            instruments.add(hud);
        DemoFrameHooks hooks = instruments.frameHooks();
        hooks.frameDrawn = readFrame;
        engine.setFrameHooks(hooks);
        const std::function<void()> step = host.step;
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        host.step = [this, step, deadline] {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the limit passed before the test saw what it waits for";
                engine.stop();
                return;
            }
            step();
        };
        engine.run(nullptr);
    }

    // The picture drawn as index, not held; null when there is none.
    const Shown* picture(uint64_t index) const
    {
        for (const Shown& s : shown) {
            if (s.index == index && !s.held)
                return &s;
        }
        return nullptr;
    }

    const ScratchDirectory scratch{"kiro-live"};
    const fs::path dir = scratch.path();
    ShaderManager shaders;
    ControllerList controllers;
    ManualClock clock;
    ScriptedHost host;
    DemoEngine engine;
    LiveReload live;
    LiveReloadInstrument liveRounds{&live};
    Hud* hud = nullptr;                 // after the live reload, as in the program's runs
    InstrumentList instruments;
    std::vector<Shown> shown;
};

TEST_F(LiveReloadTest, AShaderChangedOnDiskShowsInTheFirstPictureAfterItWasNoticed)
{
    Layer_BlurLines lines(53595766u, &shaders);
    engine.addLayer(&lines, "blurlines");
    engine.addEntry("blurlines", 0, 0, 1000000);
    GLSL_Shader* const program = shaders.get("standard.vp", "dof/blur2.fp");
    host.step = [&] {
        if (host.round == 3)
            saveByRename(dir / "dof/blur2.fp", kGreen);
        if (!shown.empty() && shown.back().green())
            engine.stop();
    };
    LogRecorder logged;
    run();
    const std::string err = logged.text();

    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().green()) << "the new blur shader never showed";
    EXPECT_EQ(live.reloads(), 1u);
    EXPECT_EQ(live.lastReloadError(), "");
    EXPECT_EQ(err.find("shader:"), std::string::npos) << err;
    EXPECT_NE(err.find("live_reload: shader reloaded (" + (dir / "dof/blur2.fp").string() + ")"), std::string::npos) << err;
    // Rebuilt in place: the manager's object, which the blur pass holds, now runs the new program.
    EXPECT_EQ(shaders.get("standard.vp", "dof/blur2.fp"), program);
    EXPECT_EQ(program->generation(), 1u);

    const Shown* const first = picture(live.lastReloadPicture());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->green()) << "the first picture drawn after the reload still shows the old shader";
    ASSERT_GT(live.lastReloadPicture(), 0u);
    const Shown* const before = picture(live.lastReloadPicture() - 1);
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->green());
    EXPECT_EQ(before->hash, shown.front().hash) << "the still clock should keep the picture the same until the change";
}

TEST_F(LiveReloadTest, ABrokenShaderKeepsTheLastGoodProgramAndSaysSoOnceUntilFixed)
{
    Layer_BlurLines lines(53595766u, &shaders);
    engine.addLayer(&lines, "blurlines");
    engine.addEntry("blurlines", 0, 0, 1000000);
    GLSL_Shader* const program = shaders.get("standard.vp", "dof/blur2.fp");
    const GLhandleARB good = program->program();
    uint64_t brokenAt = 0;
    std::string errorWhileBroken;
    std::string hudWhileBroken;
    // The HUD is told the standing error as an instrument of the run, after the live reload.
    Hud shownErrors;
    shownErrors.followReloads(&live);
    hud = &shownErrors;
    host.step = [&] {
        if (host.round == 3)
            saveByRename(dir / "dof/blur2.fp", kBroken);
        if (brokenAt == 0 && !live.lastReloadError().empty()) {
            brokenAt = engine.picturesDrawn();
            errorWhileBroken = live.lastReloadError();
            hudWhileBroken = shownErrors.reloadError();
        }
        // A few pictures with the broken file in place, then the fix.
        if (brokenAt != 0 && engine.picturesDrawn() == brokenAt + 3)
            saveByRename(dir / "dof/blur2.fp", kGreen);
        if (!shown.empty() && shown.back().green())
            engine.stop();
    };
    LogRecorder logged;
    run();
    const std::string err = logged.text();

    ASSERT_NE(brokenAt, 0u) << "the broken file was never reported\n" << err;
    const std::string where = (dir / "dof/blur2.fp").string() + ":3: ";
    EXPECT_EQ(errorWhileBroken.rfind("live_reload: " + where, 0), 0u) << errorWhileBroken;
    EXPECT_EQ(logged.count(where), 1u) << "told once while broken\n" << err;
    EXPECT_NE(err.find(errorWhileBroken + "\n"), std::string::npos) << "the kept error is the line told\n" << err;
    // The pictures drawn while the file was broken are the old ones, from the old program.
    for (const Shown& s : shown) {
        if (s.index < brokenAt + 3) {
            EXPECT_EQ(s.hash, shown.front().hash) << "picture " << s.index;
        }
    }
    EXPECT_NE(program->program(), good) << "the fixed file was built into a new program";
    EXPECT_TRUE(shown.back().green());
    EXPECT_EQ(live.lastReloadError(), "") << "a good reload clears the error";
    EXPECT_EQ(hudWhileBroken, errorWhileBroken) << "the HUD did not show the error";
    EXPECT_EQ(shownErrors.reloadError(), "") << "the HUD still shows a fixed error";
    hud = nullptr;
}

// A fragment shader deleted, then its program's vertex shader saved: the reload of that program
// fails with one line naming the missing file, and the last good program keeps drawing.
TEST_F(LiveReloadTest, AProgramWhoseFragmentShaderIsGoneIsNotRebuiltWithoutIt)
{
    Layer_BlurLines lines(53595766u, &shaders);
    engine.addLayer(&lines, "blurlines");
    engine.addEntry("blurlines", 0, 0, 1000000);
    GLSL_Shader* const program = shaders.get("standard.vp", "dof/blur2.fp");
    ASSERT_NE(program, nullptr);
    const GLhandleARB good = program->program();
    uint64_t failedAt = 0;
    host.step = [&] {
        if (host.round == 3) {
            fs::remove(dir / "dof/blur2.fp");
            saveByRename(dir / "standard.vp", fileText(dir / "standard.vp") + "\n// saved again\n");
        }
        if (failedAt == 0 && live.reloads() > 0)
            failedAt = engine.picturesDrawn();
        if (failedAt != 0 && engine.picturesDrawn() >= failedAt + 3)
            engine.stop();
    };
    LogRecorder logged;
    run();
    const std::string err = logged.text();

    ASSERT_NE(failedAt, 0u) << err;
    const std::string missing = (dir / "dof/blur2.fp").string();
    EXPECT_EQ(logged.count("live_reload: " + missing + ": "), 1u) << err;
    EXPECT_EQ(logged.count("shader: "), 0u) << "the reload tells the failure, the shader module nothing more\n" << err;
    EXPECT_EQ(live.lastReloadError().rfind("live_reload: " + missing + ": ", 0), 0u) << live.lastReloadError();
    EXPECT_EQ(err.find("live_reload: shader reloaded"), std::string::npos) << "a failed reload told as done\n" << err;
    EXPECT_EQ(program->program(), good);
    for (const Shown& s : shown)
        EXPECT_EQ(s.hash, shown.front().hash) << "picture " << s.index;
}

// The data directory is followed by its name: moved aside and replaced by a copy, or removed
// and made again, the new one is taken in whole (one line) and watched from then on; the old
// one, where it is still about, is not.
TEST_F(LiveReloadTest, ADataDirectoryReplacedAtItsNameIsTakenInAndWatched)
{
    Layer_BlurLines lines(53595766u, &shaders);
    engine.addLayer(&lines, "blurlines");
    engine.addEntry("blurlines", 0, 0, 1000000);
    ASSERT_TRUE(engine.load(nullptr, nullptr));
    const fs::path aside = dir.string() + "-aside";
    const std::function<void()> replacements[] = {
        [&] {
            fs::rename(dir, aside);
            fs::copy(aside, dir, fs::copy_options::recursive);
        },
        [&] {
            const fs::path copy = dir.string() + "-copy";
            fs::copy(dir, copy, fs::copy_options::recursive);
            fs::remove_all(dir);
            fs::rename(copy, dir);
        },
    };
    for (const std::function<void()>& replace : replacements) {
        SCOPED_TRACE(&replace - replacements);
        LiveReload watcher;
        ASSERT_TRUE(watcher.start(&engine, dir.string(), &shaders));
        replace();
        saveByRename(dir / "dof/blur2.fp", kGreen);
        if (fs::exists(aside))
            saveByRename(aside / "dof/blur1.fp", kBroken);
        LogRecorder logged;
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (watcher.reloads() == 0 && std::chrono::steady_clock::now() < deadline)
            watcher.update();
        const std::string err = logged.text();
        EXPECT_EQ(watcher.reloads(), 1u) << err;
        EXPECT_EQ(err.rfind("live_reload: everything reloaded", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

        // A save in the new directory is taken in as any other.
        saveByRename(dir / "dof/blur2.fp", std::string(kGreen) + "// again\n");
        logged.clear();
        while (watcher.reloads() == 1 && std::chrono::steady_clock::now() < deadline)
            watcher.update();
        const std::string again = logged.text();
        EXPECT_EQ(again, "live_reload: shader reloaded (" + (dir / "dof/blur2.fp").string() + ")\n");
        watcher.stop();
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    // The layer is the test's own: the engine unloads it before it goes.
    engine.stop();
}

TEST_F(LiveReloadTest, WhilePausedAReloadDrawsThePausedMomentAgainAndStaysPaused)
{
    Layer_BlurLines lines(53595766u, &shaders);
    engine.addLayer(&lines, "blurlines");
    engine.addEntry("blurlines", 0, 0, 1000000);
    uint64_t drawnWhenPaused = 0;
    host.step = [&] {
        if (host.round == 3) {
            engine.setPaused(true);
            drawnWhenPaused = engine.picturesDrawn();
        }
        if (host.round == 5)
            saveByRename(dir / "dof/blur2.fp", kGreen);
        if (!shown.empty() && shown.back().green())
            engine.stop();
    };
    run();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().green());
    EXPECT_TRUE(shown.back().held) << "the new picture is the held one, not a new frame";
    EXPECT_EQ(engine.picturesDrawn(), drawnWhenPaused) << "no frame was drawn while paused";
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    // One held picture for the one reload.
    size_t held = 0;
    for (const Shown& s : shown)
        held += s.held ? 1 : 0;
    EXPECT_EQ(held, 1u);
}

TEST_F(LiveReloadTest, APictureReplacedOnDiskShowsTheNewPictureInTheSameTexture)
{
    const fs::path picturePath = dir / "overlay.jpg";
    fs::copy_file(fs::path(KIRO_DATA_DIR) / "creds.jpg", picturePath);
    // What the other picture looks like through the same layer, drawn once beforehand.
    uint64_t expected = 0;
    {
        GL_TextureContainer textures;
        Layer_Background reference((fs::path(KIRO_DATA_DIR) / "greets.jpg").string(), false);
        ASSERT_TRUE(reference.load(&textures, &controllers));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glPushMatrix();
        reference.render(0.0f);
        glPopMatrix();
        std::vector<uint8_t> pixels = readPixels(0, 0, kWidth, kHeight);
        expected = hashOf(pixels);
    }
    Layer_Background overlay(picturePath.string(), false);
    engine.addLayer(&overlay, "overlay");
    engine.addEntry("overlay", 0, 0, 1000000);
    GLuint name = 0;
    GLuint nameAfter = 0;
    host.step = [&] {
        if (host.round == 2) {
            name = overlay.texture()->name();
            saveByRename(picturePath, fileText(fs::path(KIRO_DATA_DIR) / "greets.jpg"));
        }
        if (!shown.empty() && shown.back().hash == expected) {
            nameAfter = overlay.texture()->name();
            engine.stop();
        }
    };
    LogRecorder logged;
    run();
    const std::string err = logged.text();
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.front().hash, expected) << "the two pictures look alike";
    EXPECT_EQ(shown.back().hash, expected) << "the new picture never showed\n" << err;
    EXPECT_EQ(nameAfter, name) << "uploaded into the same texture";
    const Shown* const first = picture(live.lastReloadPicture());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->hash, expected);
    EXPECT_NE(err.find("live_reload: picture reloaded (" + picturePath.string() + ")"), std::string::npos) << err;
}

TEST_F(LiveReloadTest, F5ReloadsWhatChangedWhileNobodyWatched)
{
    Layer_BlurLines lines(53595766u, &shaders);
    engine.addLayer(&lines, "blurlines");
    engine.addEntry("blurlines", 0, 0, 1000000);
    engine.setWindowProc(demoWindowProc);
    setKeyTargets({&engine, nullptr, nullptr});
    setLiveReloadTarget(&live);
    host.step = [&] {
        if (host.round == 2) {
            // Written before anything watches the directory: only F5 takes it in.
            std::ofstream(dir / "dof/blur2.fp", std::ios::binary | std::ios::trunc) << kGreen;
        }
        if (host.round == 6) {
            ASSERT_FALSE(shown.back().green());
            host.events.push_back({platform::EventType::KeyDown, platform::Key::F5, false});
            host.events.push_back({platform::EventType::KeyUp, platform::Key::F5, false});
        }
        if (!shown.empty() && shown.back().green())
            engine.stop();
    };
    // The live reload runs without a watch: started on a directory that is not there.
    LogRecorder logged;
    run(dir / "nothing-here");
    EXPECT_FALSE(live.watching());
    const std::string err = logged.text();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().green());
    EXPECT_EQ(live.reloads(), 1u);
    const Shown* const first = picture(live.lastReloadPicture());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->green());
    EXPECT_NE(err.find("live_reload: everything reloaded, 3 of 3 programs"), std::string::npos) << err;
}

TEST_F(LiveReloadTest, ASceneRecordChangedOnDiskLoadsTheScenesLayerAgain)
{
    fs::copy(fs::path(KIRO_DATA_DIR) / "Pig.dae", dir / "Pig.dae", fs::copy_options::recursive);
    fs::copy_file(fs::path(KIRO_DATA_DIR) / "piggy.jpg", dir / "piggy.jpg");
    KiroSceneGraph::Database::instance()->clear();
    KiroSceneGraph::Database::instance()->setDataDirectory(dir.string());
    Layer_Pig1 pig;
    engine.addLayer(&pig, "pig1");
    engine.addEntry("pig1", 0, 0, 1000000);
    const fs::path record = dir / "Pig.dae/ZBrushPolyMesh3D_defa-Transform.txt";
    const KiroSceneGraph::Transform* before = nullptr;
    const KiroSceneGraph::Transform* after = nullptr;
    float baseX = 0.0f;
    uint32_t timeBefore = 0;
    uint32_t timeAfter = 0;
    host.step = [&] {
        if (host.round == 3) {
            before = pig.meshNode()->transform->transform();
            timeBefore = engine.frameTime();
            saveByRename(record, "Pig.dae/ZBrushPolyMesh3D_defa-Transform\n1 0 0 0\n0 1 0 0\n0 0 1 0\n1.5 0 -0.25 1\n");
        }
        if (live.reloads() > 0 && engine.picturesDrawn() > live.lastReloadPicture()) {
            after = pig.meshNode() != nullptr ? pig.meshNode()->transform->transform() : nullptr;
            baseX = pig.baseMatrix()[12];
            timeAfter = engine.frameTime();
            engine.stop();
        }
    };
    LogRecorder logged;
    run();
    const std::string err = logged.text();
    ASSERT_EQ(live.reloads(), 1u) << err;
    ASSERT_NE(after, nullptr) << "the layer holds no scene after the reload";
    EXPECT_NE(after, before) << "the record was read again, not taken from the cache";
    EXPECT_FLOAT_EQ(baseX, 1.5f);
    EXPECT_EQ(timeAfter, timeBefore) << "the timeline stays where it was";
    const Shown* const first = picture(live.lastReloadPicture());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->hash, shown.front().hash) << "the moved pig does not show";
    EXPECT_EQ(picture(live.lastReloadPicture() - 1)->hash, shown.front().hash);
    EXPECT_NE(err.find("live_reload: scene reloaded, 1 layer (" + dir.string() + "/Pig.dae)"), std::string::npos) << err;
    EXPECT_EQ(live.lastReloadError(), "");
}

// Each reload of a scene, by a changed record or by F5, frees the resources of the scene it
// replaced: the Database owns as many after ten reloads as after the first load.
TEST_F(LiveReloadTest, SceneReloadsFreeTheResourcesTheyReplace)
{
    fs::copy(fs::path(KIRO_DATA_DIR) / "Pig.dae", dir / "Pig.dae", fs::copy_options::recursive);
    fs::copy_file(fs::path(KIRO_DATA_DIR) / "piggy.jpg", dir / "piggy.jpg");
    KiroSceneGraph::Database* const database = KiroSceneGraph::Database::instance();
    database->clear();
    database->setDataDirectory(dir.string());
    Layer_Pig1 pig;
    engine.addLayer(&pig, "pig1");
    engine.addEntry("pig1", 0, 0, 1000000);
    ASSERT_TRUE(engine.load(nullptr, nullptr));
    ASSERT_TRUE(live.start(&engine, dir.string(), &shaders));
    const size_t loaded = database->ownedResources();
    ASSERT_GT(loaded, 3u) << "the pig scene holds a mesh, its material, transforms";

    LogRecorder logged;
    for (int reload = 0; reload < 10; ++reload) {
        SCOPED_TRACE(reload);
        const KiroSceneGraph::Transform* const before = pig.meshNode()->transform->transform();
        if (reload % 2 == 0)
            EXPECT_TRUE(live.reloadFiles({"Pig.dae/ZBrushPolyMesh3D_defa-Transform.txt"}));
        else
            EXPECT_TRUE(live.reloadAll());
        ASSERT_NE(pig.meshNode(), nullptr);
        EXPECT_NE(pig.meshNode()->transform->transform(), before) << "the record was not read again";
        EXPECT_EQ(database->ownedResources(), loaded);
    }
    const std::string err = logged.text();
    EXPECT_EQ(err.find("layer failed to reload"), std::string::npos) << err;
    // The layer is the test's own: the engine unloads it before it goes.
    engine.stop();
}

}  // namespace
