// The free camera: its switch on F10, its label, mouse look, wheel speed and flight.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <glm/gtc/epsilon.hpp>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/input/input.hpp"
#include "engine/ui/ui.hpp"
#include "player/freecam/freecam.hpp"
#include "player/orbit/orbit.hpp"

namespace {

using engine::KeyCode;

// The tests drive the free camera through whole engine frames. A fixture builds an app on a manual
// clock and queues key, button, motion and wheel events in the world; the next update consumes
// them, and the test reads back the FreeCam resource, the label and the camera's transform. A key
// stays held across frames until its release is sent, so presses and releases need their own place
// in the order. The orbit camera runs beside it only while the free camera is off, so both take
// turns writing the same transform.
bool near(glm::vec3 a, glm::vec3 b, float eps = 1e-3f) { return glm::all(glm::epsilonEqual(a, b, eps)); }

TEST(FreeCamState, ConditionsWithoutAndWithTheResource) {
    engine::World world;
    // A world without the resource counts as off, so systems gated on these conditions work
    // without the plugin.
    EXPECT_FALSE(freecam::on(world));
    EXPECT_TRUE(freecam::off(world));
    world.insert_resource(freecam::FreeCam{});
    EXPECT_FALSE(freecam::on(world));
    world.resource_mut<freecam::FreeCam>().write().active = true;
    EXPECT_TRUE(freecam::on(world));
    EXPECT_FALSE(freecam::off(world));
}

TEST(FreeCamState, LabelShowsTheRoundedSpeedWhileFlying) {
    freecam::FreeCam cam;
    EXPECT_EQ(freecam::label_text(cam), "");
    cam.active = true;
    EXPECT_EQ(freecam::label_text(cam), "Free camera (F10 to leave), 150 yd/s");
    // 179.6 must round to 180; cutting off the fraction would show 179.
    cam.speed = 179.6f;
    EXPECT_EQ(freecam::label_text(cam), "Free camera (F10 to leave), 180 yd/s");
}

// A game with the free camera, the input and a clock stepping 1/10 s per frame.
class FreeCamGame : public ::testing::Test {
protected:
    void SetUp() override {
        app.insert_resource(engine::FrameClock{clock});
        app.add_plugins(engine::TimePlugin{}, engine::InputPlugin{}, freecam::FreeCamPlugin{});
        // Without this condition the orbit would rewrite the transform on every frame and undo the
        // flight. It is also what puts the camera back after leaving.
        app.add_systems(engine::Update, engine::system(&viewer::orbit_camera).run_if(&freecam::off));
        camera = app.world().spawn(viewer::Orbit{}, engine::Transform{});
        frame();  // start-up: the label
    }
    void frame() {
        // The clock moves before the update so that this frame sees the 0.1 s step: at 150 yd/s it
        // flies 15 yd.
        clock->advance_ns(100'000'000);
        app.update();
    }
    void send(KeyCode key, bool pressed) { app.world().send_event(engine::KeyboardInput{key, pressed}); }
    // Takes two frames, with the release in its own, so that the next tap counts as a new press.
    void tap_f10() {
        send(KeyCode::F10, true);
        frame();
        send(KeyCode::F10, false);
        frame();
    }
    const freecam::FreeCam& cam() { return app.world().resource<freecam::FreeCam>(); }
    freecam::FreeCam& cam_mut() { return app.world().resource_mut<freecam::FreeCam>().write(); }
    std::string label() {
        auto one = app.world().single<engine::ui::Text>(engine::With<freecam::Label>{});
        // Unless exactly one label exists, a marker text comes back, so the comparison fails
        // readably instead of dereferencing an empty result.
        return one ? std::get<1>(*one).value : "<no single label>";
    }
    const engine::Transform& transform() { return *app.world().get<engine::Transform>(camera); }

    // Shared with the app's FrameClock, so advancing it here advances the app's time.
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    engine::App app;
    engine::Entity camera;
};

TEST_F(FreeCamGame, F10TogglesOnEachPressOnlyAndTakesTheOrbitsLook) {
    EXPECT_EQ(label(), "");
    send(KeyCode::F10, true);
    frame();
    EXPECT_TRUE(cam().active);
    EXPECT_EQ(label(), "Free camera (F10 to leave), 150 yd/s");
    // The orbit's default: yaw pi, pitch -0.1 (a yaw of pi comes back as +-pi).
    EXPECT_NEAR(std::abs(cam().yaw), 3.1415927f, 1e-4f);
    EXPECT_NEAR(cam().pitch, -0.1f, 1e-4f);
    frame();  // still held: no second toggle
    frame();
    EXPECT_TRUE(cam().active);
    send(KeyCode::F10, false);
    frame();
    tap_f10();
    EXPECT_FALSE(cam().active);
    EXPECT_EQ(label(), "");
}

TEST_F(FreeCamGame, FliesDiagonallyAtItsSpeedAndBoosted) {
    tap_f10();
    // Set after the tap, because switching on copies the orbit's look over these values. With both
    // at zero, forward is -z and right is +x.
    cam_mut().yaw = 0.0f;
    cam_mut().pitch = 0.0f;
    glm::vec3 start = transform().translation;
    send(KeyCode::KeyW, true);
    send(KeyCode::KeyD, true);
    frame();
    glm::vec3 moved = transform().translation - start;
    EXPECT_NEAR(glm::length(moved), 15.0f, 1e-3f);  // 150 yd/s for 0.1 s, not 1.41 times that
    EXPECT_TRUE(near(moved, glm::vec3(15.0f, 0.0f, -15.0f) / std::sqrt(2.0f)));
    // W and D are still held, so only the boost changes: five times 15 yd is 75.
    send(KeyCode::ShiftLeft, true);
    start = transform().translation;
    frame();
    EXPECT_NEAR(glm::length(transform().translation - start), 75.0f, 1e-2f);
}

TEST_F(FreeCamGame, ForwardFollowsThePitchAndSpaceRisesStraightUp) {
    tap_f10();
    cam_mut().yaw = 0.0f;
    cam_mut().pitch = -1.55f;
    glm::vec3 start = transform().translation;
    send(KeyCode::KeyW, true);
    frame();
    glm::vec3 moved = transform().translation - start;
    // At pitch -1.55 the drop is 15 * sin(1.55), about 14.997 yd.
    EXPECT_LT(moved.y, -14.9f);  // looking steeply down, forward is mostly down
    // Both events reach the same frame, so only Space acts there. It rises along the world's y
    // although the view still points down.
    send(KeyCode::KeyW, false);
    send(KeyCode::Space, true);
    start = transform().translation;
    frame();
    EXPECT_TRUE(near(transform().translation - start, {0.0f, 15.0f, 0.0f}));
}

TEST_F(FreeCamGame, WheelChangesSpeedWithinLimitsAndRewritesTheLabel) {
    tap_f10();
    struct Case {
        float speed;
        float wheel;
        float expected;
    };
    // One line is a factor of 1.2: 150 becomes 180, 4500 would become 5400 and stops at 5000, and
    // 6 falls below the lower limit and stops at 5.
    const Case cases[] = {{150.0f, 1.0f, 180.0f}, {4500.0f, 1.0f, 5000.0f}, {6.0f, -3.0f, 5.0f}};
    for (const Case& c : cases) {
        cam_mut().speed = c.speed;
        app.world().send_event(engine::MouseWheel{engine::MouseScrollUnit::Line, {0.0f, c.wheel}});
        frame();
        EXPECT_NEAR(cam().speed, c.expected, 1e-2f) << c.speed;
    }
    EXPECT_EQ(label(), "Free camera (F10 to leave), 5 yd/s");
    // Switching off and on keeps the speed.
    tap_f10();
    tap_f10();
    EXPECT_NEAR(cam().speed, 5.0f, 1e-4f);
}

TEST_F(FreeCamGame, BothButtonsLookAtTheSingleRate) {
    tap_f10();
    cam_mut().yaw = 0.0f;
    cam_mut().pitch = 0.0f;
    app.world().send_event(engine::MouseButtonInput{engine::MouseButton::Left, true});
    app.world().send_event(engine::MouseButtonInput{engine::MouseButton::Right, true});
    // The rate is 0.004 per unit, not doubled for two buttons: 10 gives yaw -0.04, while 1000
    // would give pitch -4 and is held at -1.55.
    app.world().send_event(engine::MouseMotion{{10.0f, 1000.0f}});
    frame();
    EXPECT_FLOAT_EQ(cam().yaw, -0.04f);
    EXPECT_FLOAT_EQ(cam().pitch, -1.55f);
    EXPECT_TRUE(near(transform().rotation * glm::vec3(0, 0, -1),
                     viewer::yaw_pitch_rotation(-0.04f, -1.55f) * glm::vec3(0, 0, -1), 1e-5f));
}

TEST_F(FreeCamGame, LeavingPutsTheCameraBackOnItsOrbit) {
    // A copy, since transform() returns a reference into the world that the flight changes.
    engine::Transform orbiting = transform();
    tap_f10();
    send(KeyCode::KeyW, true);
    frame();
    EXPECT_NE(transform().translation, orbiting.translation);
    send(KeyCode::KeyW, false);
    tap_f10();
    // Exact equality holds because the orbit rebuilds the transform from its own state, which
    // flying leaves alone.
    EXPECT_EQ(transform(), orbiting);
}

TEST(FreeCamWithoutCamera, F10StillSwitchesAndNothingMoves) {
    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::InputPlugin{}, freecam::FreeCamPlugin{});
    app.update();
    app.world().send_event(engine::KeyboardInput{KeyCode::F10, true});
    app.world().send_event(engine::KeyboardInput{KeyCode::KeyW, true});
    app.update();
    EXPECT_TRUE(app.world().resource<freecam::FreeCam>().active);
    // With no orbit camera there is no look to take over, so yaw keeps its default.
    EXPECT_EQ(app.world().resource<freecam::FreeCam>().yaw, 0.0f);
}

}  // namespace
