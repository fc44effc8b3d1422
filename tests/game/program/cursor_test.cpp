// The cursor's drag state machine with injected input.
#include "program/cursor.hpp"

#include "engine/input/input.hpp"
#include "engine/window/window.hpp"

#include <gtest/gtest.h>

namespace {

using cursor::DragAction;
using cursor::DragInput;
using cursor::DragState;
using Kind = cursor::DragAction::Kind;

// Input for the frame in which a button goes down: just_pressed and held are both set, because the
// press frame already counts as held. The position is in physical pixels of a 1920 by 1080 window.
DragInput press_at(glm::vec2 at, glm::vec2 motion = {0, 0}) {
    DragInput in;
    in.just_pressed = true;
    in.held = true;
    in.motion = motion;
    in.cursor = at;
    in.window_size = {1920, 1080};
    return in;
}

// Leaves the cursor unset, so a drag under way can only be driven by motion, not by where the
// pointer is.
DragInput hold(glm::vec2 motion) {
    DragInput in;
    in.held = true;
    in.motion = motion;
    in.window_size = {1920, 1080};
    return in;
}

// Sets neither held nor a cursor, so a position to restore has to come from what DragState kept at
// the press.
DragInput release() {
    DragInput in;
    in.window_size = {1920, 1080};
    return in;
}

// The limit is exclusive: the steps of 3 and 1 add up to 4.0, which is still a click, so the
// release has nothing to restore.
TEST(CursorDrag, ShortClickNeverGrabsNorMovesTheCursor) {
    DragState s;
    EXPECT_EQ(cursor::step_drag(s, press_at({100, 100})).kind, Kind::None);
    EXPECT_EQ(cursor::step_drag(s, hold({3, 0})).kind, Kind::None);
    EXPECT_EQ(cursor::step_drag(s, hold({0, 1})).kind, Kind::None);  // exactly 4.0
    EXPECT_EQ(cursor::step_drag(s, release()).kind, Kind::None);
    EXPECT_FALSE(s.active);
}

// No single step of 0.1 comes near the limit, so the path length must be carried in DragState from
// frame to frame.
TEST(CursorDrag, GrabsInTheFrameThePathPassesFour) {
    DragState s;
    cursor::step_drag(s, press_at({10, 10}));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(cursor::step_drag(s, hold({0.1f, 0})).kind, Kind::None) << i;
    }
    EXPECT_EQ(cursor::step_drag(s, hold({0.1f, 0})).kind, Kind::Grab);  // 4.1
    EXPECT_EQ(cursor::step_drag(s, hold({50, 0})).kind, Kind::None);  // grabbed once only
}

// Motion that arrives together with the press counts too: (3, 4.1) is about 5.08 long, past four
// without any later frame.
TEST(CursorDrag, JerkInThePressFrameGrabsAtOnce) {
    DragState s;
    EXPECT_EQ(cursor::step_drag(s, press_at({10, 10}, {3, 4.1f})).kind, Kind::Grab);
}

TEST(CursorDrag, ReleaseRestoresThePressPositionInLogicalPixels) {
    DragState s;
    DragInput press = press_at({300, 150}, {10, 0});
    press.scale_factor = 1.5f;
    // The press at (300, 150) with scale 1.5 becomes (200, 100). The release input doesn't carry
    // that scale, so the press frame's scale has to be the one used.
    EXPECT_EQ(cursor::step_drag(s, press).kind, Kind::Grab);
    DragAction a = cursor::step_drag(s, release());
    EXPECT_EQ(a.kind, Kind::Release);
    EXPECT_FLOAT_EQ(a.restore.x, 200);
    EXPECT_FLOAT_EQ(a.restore.y, 100);
    EXPECT_FALSE(s.grabbed);
    EXPECT_EQ(cursor::step_drag(s, release()).kind, Kind::None);
}

// held stands for either button, so the drag lasts until both are up. The second press at (900,
// 900) must not replace the stored (50, 60).
TEST(CursorDrag, SecondButtonNeitherRestartsNorEndsTheDrag) {
    DragState s;
    cursor::step_drag(s, press_at({50, 60}, {5, 0}));  // left down, grabbed
    DragInput right = press_at({900, 900}, {1, 0});  // right goes down while left is held
    EXPECT_EQ(cursor::step_drag(s, right).kind, Kind::None);
    EXPECT_EQ(cursor::step_drag(s, hold({1, 0})).kind, Kind::None);  // left up, right held
    DragAction a = cursor::step_drag(s, release());
    EXPECT_EQ(a.kind, Kind::Release);
    EXPECT_FLOAT_EQ(a.restore.x, 50);
    EXPECT_FLOAT_EQ(a.restore.y, 60);
}

// Valid positions run from 0 up to but not including the window size, so x 1920 and y 1080 are
// already outside. No cursor at all counts as outside as well.
TEST(CursorDrag, PressesOutsideTheWindowAreIgnored) {
    struct Case {
        std::optional<glm::vec2> at;
    } cases[] = {{glm::vec2(1920, 10)}, {glm::vec2(10, 1080)}, {glm::vec2(-1, 10)}, {std::nullopt}};
    for (const Case& c : cases) {
        DragState s;
        // This motion is about 14.1 long and would grab at once, so a result of None can only come
        // from the position.
        DragInput in = press_at({0, 0}, {10, 10});
        in.cursor = c.at;
        EXPECT_EQ(cursor::step_drag(s, in).kind, Kind::None);
        EXPECT_FALSE(s.active);
        EXPECT_EQ(cursor::step_drag(s, release()).kind, Kind::None);
    }
}

}  // namespace

namespace {

// The system on a world: injected button and motion resources, one primary window.
class CursorCapture : public ::testing::Test {
protected:
    // The input resources are inserted by hand, so each test decides what the system sees. With
    // scale 2, the physical cursor (400, 300) is (200, 150) in logical pixels.
    void SetUp() override {
        app.insert_resource(engine::ButtonInput<engine::MouseButton>{});
        app.insert_resource(engine::AccumulatedMouseMotion{});
        engine::Window w;
        w.resolution = {2000, 1000, 2.0f};
        w.physical_cursor_position = glm::vec2(400, 300);
        window = app.world().spawn(w, engine::PrimaryWindow{});
        app.add_plugins(cursor::CursorPlugin{});
    }
    // The motion is overwritten, not added to, so each call gives the whole movement of its frame.
    void frame(bool press, bool hold, glm::vec2 motion) {
        auto buttons = app.world().resource_mut<engine::ButtonInput<engine::MouseButton>>();
        buttons.write().clear();
        if (press || hold) {
            buttons.write().press(engine::MouseButton::Left);
        } else {
            buttons.write().release(engine::MouseButton::Left);
        }
        app.world().resource_mut<engine::AccumulatedMouseMotion>().write().delta = motion;
        app.update();
    }
    const engine::Window& win() { return *app.world().get<engine::Window>(window); }

    engine::App app;
    engine::Entity window;
};

TEST_F(CursorCapture, LocksDuringADragAndRestoresTheCursorAfter) {
    frame(true, true, {0, 0});
    EXPECT_EQ(win().cursor_options.grab_mode, engine::CursorGrabMode::None);
    frame(false, true, {6, 0});
    EXPECT_EQ(win().cursor_options.grab_mode, engine::CursorGrabMode::Locked);
    EXPECT_FALSE(win().cursor_options.visible);
    // Moves the pointer away during the drag, to logical (500, 250), so the position checked below
    // can't simply be left over from the press.
    app.world().get_mut<engine::Window>(window).write().physical_cursor_position = glm::vec2(1000, 500);
    frame(false, false, {0, 0});
    EXPECT_EQ(win().cursor_options.grab_mode, engine::CursorGrabMode::None);
    EXPECT_TRUE(win().cursor_options.visible);
    ASSERT_TRUE(win().cursor_position());
    EXPECT_FLOAT_EQ(win().cursor_position()->x, 200);  // logical press position
    EXPECT_FLOAT_EQ(win().cursor_position()->y, 150);
    EXPECT_TRUE(win().cursor_warp_requested);
}

// The press is inside the window and its motion far exceeds four, so only the second primary
// window keeps the cursor from being locked.
TEST_F(CursorCapture, DoesNothingWithTwoPrimaryWindows) {
    app.world().spawn(engine::Window{}, engine::PrimaryWindow{});
    frame(true, true, {50, 0});
    EXPECT_EQ(win().cursor_options.grab_mode, engine::CursorGrabMode::None);
}

}  // namespace
