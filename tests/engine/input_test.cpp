// Keyboard and mouse state as systems see it, frame by frame.
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/ecs/events.hpp"
#include "engine/input/input.hpp"

namespace engine {
namespace {

// Feeds input events into an App with InputPlugin and reads the resulting state resources after
// each app.update(). Events sent between two updates belong to one frame, so the number and place
// of the update calls decide what counts as just pressed, held or summed. A test that expects a
// mark or a sum to clear runs another update without sending new events.
App input_app() {
    App app;
    app.add_plugins(InputPlugin{});
    return app;
}

// Looks the resource up again on each call, so a check reads the state left by the latest update.
const ButtonInput<KeyCode>& keys(App& app) { return app.world().resource<ButtonInput<KeyCode>>(); }

TEST(InputTest, KeyIsJustPressedForOneFrameAndHeldUntilReleased) {
    App app = input_app();
    app.world().send_event(KeyboardInput{KeyCode::F10, true});
    app.update();
    EXPECT_TRUE(keys(app).just_pressed(KeyCode::F10));
    EXPECT_TRUE(keys(app).pressed(KeyCode::F10));
    app.update();
    EXPECT_FALSE(keys(app).just_pressed(KeyCode::F10));
    EXPECT_TRUE(keys(app).pressed(KeyCode::F10));
    // Key repeat sends more presses of a held key: not a new press.
    app.world().send_event(KeyboardInput{KeyCode::F10, true});
    app.update();
    EXPECT_FALSE(keys(app).just_pressed(KeyCode::F10));
    app.world().send_event(KeyboardInput{KeyCode::F10, false});
    app.update();
    EXPECT_TRUE(keys(app).just_released(KeyCode::F10));
    EXPECT_FALSE(keys(app).pressed(KeyCode::F10));
}

TEST(InputTest, PressAndReleaseInOneFrameCountsAsAPress) {
    App app = input_app();
    app.world().send_event(KeyboardInput{KeyCode::F10, true});
    // The release wins for the held state, but it must not erase the press mark, or a quick tap
    // within a slow frame would be lost.
    app.world().send_event(KeyboardInput{KeyCode::F10, false});
    app.update();
    EXPECT_TRUE(keys(app).just_pressed(KeyCode::F10));
    EXPECT_FALSE(keys(app).pressed(KeyCode::F10));
}

// The headless walk presses W from a system; it stays held on later frames.
TEST(InputTest, KeyPressedByTheProgramStaysHeld) {
    App app = input_app();
    app.update();
    // Sets the state directly, without an event. The next update clears the just-pressed mark but
    // must leave the key held, since no release was sent.
    app.world().resource_mut<ButtonInput<KeyCode>>().write().press(KeyCode::KeyW);
    for (int i = 0; i < 3; ++i) {
        app.update();
        EXPECT_TRUE(keys(app).pressed(KeyCode::KeyW));
        EXPECT_FALSE(keys(app).just_pressed(KeyCode::KeyW));
    }
}

TEST(InputTest, LosingFocusReleasesHeldKeys) {
    App app = input_app();
    app.world().send_event(KeyboardInput{KeyCode::KeyW, true});
    app.update();
    // No release event is sent for KeyW. The focus event alone has to end the hold, and it reports
    // the key as just released like a normal release.
    app.world().send_event(KeyboardFocusLost{});
    app.update();
    EXPECT_FALSE(keys(app).pressed(KeyCode::KeyW));
    EXPECT_TRUE(keys(app).just_released(KeyCode::KeyW));
}

TEST(InputTest, MouseMotionAndWheelAreSummedPerFrame) {
    App app = input_app();
    app.world().send_event(MouseMotion{{3, -1}});
    app.world().send_event(MouseMotion{{2, 4}});
    app.world().send_event(MouseWheel{MouseScrollUnit::Pixel, {0, 15}});
    app.world().send_event(MouseWheel{MouseScrollUnit::Pixel, {0, 15}});
    app.world().send_event(MouseButtonInput{MouseButton::Right, true});
    app.update();
    // Motion adds up per axis: 3 + 2 = 5 and -1 + 4 = 3. The two wheel steps of 15 below make 30
    // in the same way.
    EXPECT_EQ(app.world().resource<AccumulatedMouseMotion>().delta, glm::vec2(5, 3));
    const auto& scroll = app.world().resource<AccumulatedMouseScroll>();
    EXPECT_EQ(scroll.delta, glm::vec2(0, 30));
    EXPECT_EQ(scroll.unit, MouseScrollUnit::Pixel);
    EXPECT_TRUE(app.world().resource<ButtonInput<MouseButton>>().just_pressed(MouseButton::Right));
    // A frame without mouse events: the sums fall back to zero, while the button stays held
    // because it is state and not a per-frame amount.
    app.update();
    EXPECT_EQ(app.world().resource<AccumulatedMouseMotion>().delta, glm::vec2(0, 0));
    EXPECT_EQ(app.world().resource<AccumulatedMouseScroll>().delta, glm::vec2(0, 0));
    EXPECT_TRUE(app.world().resource<ButtonInput<MouseButton>>().pressed(MouseButton::Right));
}

}  // namespace
}  // namespace engine
