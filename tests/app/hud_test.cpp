// The HUD's part in the window procedure, without a window: F1 shows and hides it and goes no
// further, a key marked as the HUD's stops there while it is shown, everything else passes on;
// and the picture the engine is asked for again while it is shown and once after it was hidden.
#include <gtest/gtest.h>

#include "app/hud.h"
#include "app/window_proc.h"
#include "engine/demo_engine.h"

namespace {

using platform::EventType;
using platform::Key;

platform::Event keyEvent(EventType type, Key key, bool repeat = false, bool takenByHud = false)
{
    platform::Event event;
    event.type = type;
    event.key = key;
    event.repeat = repeat;
    event.takenByHud = takenByHud;
    return event;
}

TEST(Hud, F1ReleasedTogglesItAndEveryF1EventIsTheHuds)
{
    struct Case {
        platform::Event event;
        bool shownBefore;
        bool taken;
        bool shownAfter;
    };
    const Case cases[] = {
        {keyEvent(EventType::KeyUp, Key::F1), false, true, true},
        {keyEvent(EventType::KeyUp, Key::F1), true, true, false},
        {keyEvent(EventType::KeyDown, Key::F1), false, true, false},
        {keyEvent(EventType::KeyDown, Key::F1, true), true, true, true},
        {keyEvent(EventType::KeyUp, Key::F1, false, true), true, true, false},
        {keyEvent(EventType::KeyUp, Key::Space, false, true), true, true, true},
        {keyEvent(EventType::KeyDown, Key::Escape, false, true), true, true, true},
        // Hidden, the HUD takes nothing but F1, whatever the event says.
        {keyEvent(EventType::KeyUp, Key::Space, false, true), false, false, false},
        {keyEvent(EventType::KeyUp, Key::Space), true, false, true},
        {keyEvent(EventType::KeyUp, Key::F11), true, false, true},
        {keyEvent(EventType::Quit, Key::Unknown), true, false, true},
        {keyEvent(EventType::Other, Key::Unknown, false, true), true, false, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Hud hud;
        hud.setShown(c.shownBefore);
        EXPECT_EQ(hud.takesEvent(c.event), c.taken) << "case " << i;
        EXPECT_EQ(hud.shown(), c.shownAfter) << "case " << i;
    }
}

TEST(Hud, KeysItTakesNeverReachTheWindowProcedure)
{
    DemoEngine engine;
    Hud hud;
    setKeyTargets({&engine, nullptr, nullptr, &hud});
    demoWindowProc(keyEvent(EventType::KeyUp, Key::F1));
    EXPECT_TRUE(hud.shown());
    demoWindowProc(keyEvent(EventType::KeyUp, Key::Space, false, true));
    EXPECT_FALSE(demoPaused()) << "a Space the HUD took paused the demo";
    demoWindowProc(keyEvent(EventType::KeyUp, Key::Escape, false, true));
    EXPECT_EQ(engine.state(), DemoEngine::Created) << "an Escape the HUD took stopped the demo";
    demoWindowProc(keyEvent(EventType::KeyUp, Key::Space));
    EXPECT_TRUE(demoPaused()) << "a Space of the demo's did not reach the window procedure";
    demoWindowProc(keyEvent(EventType::KeyUp, Key::F1));
    EXPECT_FALSE(hud.shown());
    demoWindowProc(keyEvent(EventType::KeyUp, Key::Escape));
    EXPECT_EQ(engine.state(), DemoEngine::Stopped);
    setKeyTargets({});
}

TEST(Hud, WantsThePictureAgainWhileShownAndOnceAfterItWasHidden)
{
    Hud hud;
    EXPECT_FALSE(hud.wantsPicture());
    hud.setShown(true);
    EXPECT_TRUE(hud.wantsPicture());
    hud.draw(DemoFrame{1000, 0, false});
    EXPECT_TRUE(hud.wantsPicture());
    hud.setShown(false);
    EXPECT_TRUE(hud.wantsPicture()) << "the HUD would stay on a paused picture";
    hud.draw(DemoFrame{1000, 0, true});
    EXPECT_FALSE(hud.wantsPicture());
    // Without a backend no ImGui frame is ever made.
    EXPECT_EQ(hud.framesMade(), 0u);
}

}  // namespace
