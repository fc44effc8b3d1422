// The orbit camera: where it stands for a state, and how drags and the wheel change it.
#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/epsilon.hpp>

#include "engine/app/app.hpp"
#include "engine/core/transform.hpp"
#include "engine/input/input.hpp"
#include "player/orbit/orbit.hpp"

namespace {

// The orbit camera is tested in the order its data flows. Buttons, motion and wheel turn one Orbit
// state into the next, a pure function turns that state into a Transform, and the orbit_camera
// system does both in one frame of an app. The Transform is derived and rewritten every frame, so
// lasting changes belong in the Orbit. Angles are in radians, and a negative pitch puts the camera
// above its target.
bool near(glm::vec3 a, glm::vec3 b, float eps = 1e-4f) { return glm::all(glm::epsilonEqual(a, b, eps)); }

TEST(OrbitTransform, DefaultStandsBehindAndAboveLookingAlongPlusZ) {
    engine::Transform t = viewer::orbit_transform(viewer::Orbit{});
    // The default state is target (0, 1, 0), distance 4, yaw pi and pitch -0.1. Sin(pi) removes
    // the x offset, cos(pi) puts the camera on the -z side, and the negative pitch lifts it by 4 *
    // sin(0.1), about 0.4.
    EXPECT_TRUE(near(t.translation, {0.0f, 1.0f + 4.0f * std::sin(0.1f), -4.0f * std::cos(0.1f)}));
    EXPECT_NEAR(t.translation.y, 1.4f, 0.01f);
    EXPECT_NEAR(t.translation.z, -3.98f, 0.01f);
    glm::vec3 to_target = glm::normalize(glm::vec3(0, 1, 0) - t.translation);
    EXPECT_TRUE(near(t.forward(), to_target));
    EXPECT_NEAR(t.up().x, 0.0f, 1e-5f);  // no roll
    EXPECT_EQ(t.scale, glm::vec3(1.0f));
}

TEST(OrbitTransform, FollowsTheFormulaForAnyState) {
    // The values are target, distance, yaw and pitch. The positive pitch puts this camera below
    // its target: y is 2 - 10 * sin(0.4), about -1.89.
    viewer::Orbit orbit{{3.0f, 2.0f, -1.0f}, 10.0f, 0.7f, 0.4f};
    engine::Transform t = viewer::orbit_transform(orbit);
    glm::vec3 expected = orbit.target + 10.0f * glm::vec3(std::cos(0.4f) * std::sin(0.7f), -std::sin(0.4f),
                                                          std::cos(0.4f) * std::cos(0.7f));
    EXPECT_TRUE(near(t.translation, expected));
    EXPECT_TRUE(near(t.forward(), glm::normalize(orbit.target - expected)));
}

TEST(OrbitTransform, ZeroDistanceLooksAlongMinusZ) {
    // At distance 0 the camera stands on its target, so the direction between the two is a zero
    // vector that cannot be normalized. The view must still be defined, and -z is also what yaw 0
    // and pitch 0 mean at other distances.
    viewer::Orbit orbit{{1.0f, 2.0f, 3.0f}, 0.0f, 0.0f, 0.0f};
    engine::Transform t = viewer::orbit_transform(orbit);
    EXPECT_TRUE(near(t.translation, orbit.target));
    EXPECT_TRUE(near(t.forward(), {0, 0, -1}));
}

TEST(OrbitInput, DragTurnsOncePerHeldButton) {
    viewer::Orbit start{{0, 0, 0}, 4.0f, 1.0f, 0.0f};
    glm::vec2 motion{10.0f, 5.0f};
    // One button turns 0.008 per unit of motion: 10 gives 0.08 of yaw and 5 gives 0.04 of pitch.
    viewer::Orbit one = viewer::apply_orbit_input(start, true, false, motion, 0.0f);
    EXPECT_FLOAT_EQ(one.yaw, 1.0f - 0.08f);  // dragging right lowers yaw
    EXPECT_FLOAT_EQ(one.pitch, -0.04f);  // dragging down lowers pitch: the camera rises
    viewer::Orbit right = viewer::apply_orbit_input(start, false, true, motion, 0.0f);
    EXPECT_EQ(right.yaw, one.yaw);
    // Each held button applies the motion once, so two of them double the turn to 0.16 and 0.08.
    viewer::Orbit both = viewer::apply_orbit_input(start, true, true, motion, 0.0f);
    EXPECT_FLOAT_EQ(both.yaw, 1.0f - 0.16f);
    EXPECT_FLOAT_EQ(both.pitch, -0.08f);
    viewer::Orbit none = viewer::apply_orbit_input(start, false, false, motion, 0.0f);
    EXPECT_EQ(none.yaw, 1.0f);
    EXPECT_EQ(none.distance, 4.0f);
}

TEST(OrbitInput, PitchStaysWithinItsLimits) {
    struct Case {
        float pitch;
        float motion_y;
        float expected;
    };
    // Pitch is held within -1.5 and 1.5 after the motion is applied: -1.49 - 10 * 0.008 is -1.57
    // and becomes -1.5. The last case has no motion, yet the held button alone is enough to apply
    // the limit.
    const Case cases[] = {
        {-1.5f, 100.0f, -1.5f}, {1.5f, -100.0f, 1.5f}, {-1.49f, 10.0f, -1.5f},
        {0.0f, -1000.0f, 1.5f}, {3.0f, 0.0f, 1.5f},  // set outside by another writer: the next drag brings it
                                                     // back
    };
    for (const Case& c : cases) {
        viewer::Orbit orbit{{0, 0, 0}, 4.0f, 0.0f, c.pitch};
        EXPECT_FLOAT_EQ(viewer::apply_orbit_input(orbit, true, false, {0.0f, c.motion_y}, 0.0f).pitch,
                        c.expected)
            << c.pitch << " " << c.motion_y;
    }
}

TEST(OrbitInput, WheelZoomsWithinItsLimits) {
    struct Case {
        float distance;
        float wheel;
        float expected;
    };
    // Each line multiplies the distance by 0.9, and fractions work as powers: half a line gives
    // sqrt(0.9). The result is held within 0.3 and 50: 0.31 * 0.9 is 0.279 and becomes 0.3, and 49
    // / 0.9^5 is about 83 and becomes 50.
    const Case cases[] = {
        {4.0f, 1.0f, 3.6f},         {0.31f, 1.0f, 0.3f},
        {4.0f, -1.0f, 4.0f / 0.9f}, {4.0f, 30.0f, 0.3f},  // pixel deltas are used as they come
        {49.0f, -5.0f, 50.0f},      {4.0f, 0.5f, 4.0f * std::sqrt(0.9f)},
    };
    for (const Case& c : cases) {
        viewer::Orbit orbit{{0, 0, 0}, c.distance, 0.0f, 0.0f};
        EXPECT_NEAR(viewer::apply_orbit_input(orbit, false, false, {}, c.wheel).distance, c.expected, 1e-5f)
            << c.distance << " " << c.wheel;
    }
    // Values set beyond the limits by others stay until the wheel moves.
    viewer::Orbit far{{0, 0, 0}, 80.0f, 0.0f, 0.0f};
    EXPECT_EQ(viewer::apply_orbit_input(far, true, false, {1.0f, 0.0f}, 0.0f).distance, 80.0f);
}

class OrbitSystem : public ::testing::Test {
protected:
    void SetUp() override {
        app.add_plugins(engine::InputPlugin{});
        app.add_systems(engine::Update, &viewer::orbit_camera);
    }
    engine::App app;
};

TEST_F(OrbitSystem, PlacesTheCameraEveryFrameAndFollowsTheTarget) {
    engine::Entity camera = app.world().spawn(viewer::Orbit{}, engine::Transform{});
    app.update();
    EXPECT_EQ(*app.world().get<engine::Transform>(camera), viewer::orbit_transform(viewer::Orbit{}));
    // Only the target changes; the camera moves because the next frame derives its transform anew.
    app.world().get_mut<viewer::Orbit>(camera).write().target = {5.0f, 1.0f, 5.0f};
    app.update();
    EXPECT_NEAR(app.world().get<engine::Transform>(camera)->translation.x, 5.0f, 1e-5f);
}

TEST_F(OrbitSystem, AppliesTheFramesDragAndWheel) {
    engine::Entity camera = app.world().spawn(viewer::Orbit{}, engine::Transform{});
    // The press, the motion and the wheel all arrive in one frame, and the drag counts although
    // the button went down in that same frame.
    app.world().send_event(engine::MouseButtonInput{engine::MouseButton::Left, true});
    app.world().send_event(engine::MouseMotion{{10.0f, 0.0f}});
    app.world().send_event(engine::MouseWheel{engine::MouseScrollUnit::Line, {0.0f, 1.0f}});
    app.update();
    const viewer::Orbit* orbit = app.world().get<viewer::Orbit>(camera);
    EXPECT_FLOAT_EQ(orbit->yaw, 3.1415927f - 0.08f);
    EXPECT_FLOAT_EQ(orbit->distance, 3.6f);
    // The transform matches the changed state, so input is applied before the camera is placed,
    // with no frame of delay.
    EXPECT_EQ(*app.world().get<engine::Transform>(camera), viewer::orbit_transform(*orbit));
}

TEST_F(OrbitSystem, NothingToDoWithoutACamera) {
    // This entity has a Transform but no Orbit, so the system must leave it alone.
    engine::Entity other = app.world().spawn(engine::Transform::from_xyz(1, 2, 3));
    app.update();
    EXPECT_EQ(*app.world().get<engine::Transform>(other), engine::Transform::from_xyz(1, 2, 3));
}

}  // namespace
