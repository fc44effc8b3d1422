// The walk in a world built here: flat ground, a slope too steep to climb, a wall,
// the zone's edge, turning with the camera and the movement's animation.
#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/input/input.hpp"
#include "player/freecam/freecam.hpp"
#include "player/viewer/viewer.hpp"
#include "player/walk/walk.hpp"
#include "world/collision/collision.hpp"
#include "world/terrain/terrain.hpp"

namespace {

using engine::KeyCode;
constexpr float PI = 3.1415927f;
constexpr float CHUNK = 8 * terrain::CELL;  // 33.33 units

using Height = std::function<float(float x, float z)>;

// One map chunk whose column 0 lies at scene x `origin_x` and row 0 at scene z
// `origin_z`, with the ground height h(x, z) at every grid vertex.
terrain::GroundChunk chunk(float origin_x, float origin_z, const Height& h) {
    terrain::GroundChunk c;
    c.origin_x = origin_x;
    c.origin_z = origin_z;
    for (int r = 0; r <= 8; ++r) {
        for (int col = 0; col <= 8; ++col) {
            c.heights[r * 17 + col] = h(origin_x - col * terrain::CELL, origin_z - r * terrain::CELL);
        }
        for (int col = 0; r < 8 && col < 8; ++col) {
            c.heights[r * 17 + 9 + col] =
                h(origin_x - (col + 0.5f) * terrain::CELL, origin_z - (r + 0.5f) * terrain::CELL);
        }
    }
    return c;
}

// Ground over x and z from -33.3 to 33.3 (four chunks meeting at the origin).
terrain::Ground ground(const Height& h) {
    terrain::Ground g;
    for (float ox : {0.0f, CHUNK}) {
        for (float oz : {0.0f, CHUNK}) {
            g.chunks.push_back(chunk(ox, oz, h));
        }
    }
    return g;
}

Height flat(float height) {
    return [height](float, float) { return height; };
}

// A wall across the x axis at z = `at`, from x -50 to 50 and from y -10 to 10.
collision::Colliders wall_across_z(float at) {
    collision::Colliders colliders;
    std::vector<collision::WallTriangle> triangles = {
        {-50, -10, at, 50, -10, at, 50, 10, at},
        {-50, -10, at, 50, 10, at, -50, 10, at},
    };
    collision::insert_wall_triangles(colliders, triangles, engine::Transform{});
    return colliders;
}

// A game with the walk, its camera and a clock stepping 1/10 s per frame.
class WalkGame : public ::testing::Test {
protected:
    void SetUp() override {
        app.insert_resource(engine::FrameClock{clock});
        app.add_plugins(engine::TimePlugin{}, engine::InputPlugin{}, walk::WalkPlugin{});
        app.insert_resource(ground(flat(2.0f)));
        app.insert_resource(collision::Colliders{});
        app.add_systems(engine::Update, engine::system(&viewer::orbit_camera).run_if(&freecam::off));
        camera = app.world().spawn(viewer::Orbit{}, engine::Transform{});
        app.update();  // the first frame has no time
    }
    // Holds `keys` for `seconds` (in frames of 0.1 s), then lets them go.
    void hold(std::initializer_list<KeyCode> keys, float seconds, bool right_button = false) {
        for (KeyCode k : keys) {
            app.world().send_event(engine::KeyboardInput{k, true});
        }
        if (right_button) {
            app.world().send_event(engine::MouseButtonInput{engine::MouseButton::Right, true});
        }
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 10)); ++i) {
            clock->advance_ns(100'000'000);
            app.update();
        }
        for (KeyCode k : keys) {
            app.world().send_event(engine::KeyboardInput{k, false});
        }
        if (right_button) {
            app.world().send_event(engine::MouseButtonInput{engine::MouseButton::Right, false});
        }
    }
    void frame() {
        clock->advance_ns(100'000'000);
        app.update();
    }
    // Holds `key` for one frame of `seconds`.
    void one_frame(KeyCode key, double seconds) {
        app.world().send_event(engine::KeyboardInput{key, true});
        clock->advance_ns(static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
        app.update();
        app.world().send_event(engine::KeyboardInput{key, false});
    }
    walk::Player& player() { return app.world().resource_mut<walk::Player>().bypass_change_detection(); }
    const viewer::Orbit& orbit() { return *app.world().get<viewer::Orbit>(camera); }
    glm::vec3 at() { return {player().x, player().y, player().z}; }

    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    engine::App app;
    engine::Entity camera;
};

TEST_F(WalkGame, RunsForwardWalksBackAndStrafesDiagonallyAtRunSpeed) {
    struct Case {
        std::initializer_list<KeyCode> keys;
        float facing;
        glm::vec3 moved;
        float move_yaw;
        std::optional<std::uint16_t> anim;
    };
    const float d = 7.0f / std::sqrt(2.0f);
    const Case cases[] = {
        {{KeyCode::KeyW}, 0.0f, {0, 0, 7.0f}, 0.0f, walk::RUN_ANIM},
        {{KeyCode::ArrowUp}, PI / 2, {7.0f, 0, 0}, 0.0f, walk::RUN_ANIM},
        {{KeyCode::KeyS}, 0.0f, {0, 0, -4.5f}, 0.0f, walk::WALK_BACKWARDS_ANIM},
        {{KeyCode::KeyW, KeyCode::KeyQ}, 0.0f, {d, 0, d}, PI / 4, walk::RUN_ANIM},
        {{KeyCode::KeyQ}, 0.0f, {7.0f, 0, 0}, PI / 2, walk::RUN_ANIM},
        {{KeyCode::KeyE}, 0.0f, {-7.0f, 0, 0}, -PI / 2, walk::RUN_ANIM},
        {{KeyCode::KeyS, KeyCode::KeyQ},
         0.0f,
         {4.5f / std::sqrt(2.0f), 0, -4.5f / std::sqrt(2.0f)},
         -PI / 4,
         walk::WALK_BACKWARDS_ANIM},
        {{KeyCode::KeyW, KeyCode::KeyS}, 0.0f, {0, 0, 0}, 0.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        player() = walk::Player{};
        player().y = 2.0f;  // on the ground already, so the first step is not a climb
        player().facing = c.facing;
        glm::vec3 start = at();
        for (KeyCode k : c.keys) {
            app.world().send_event(engine::KeyboardInput{k, true});
        }
        for (int i = 0; i < 10; ++i) {
            frame();
        }
        glm::vec3 moved = at() - start;
        EXPECT_NEAR(moved.x, c.moved.x, 1e-3f) << static_cast<int>(*c.keys.begin());
        EXPECT_NEAR(moved.z, c.moved.z, 1e-3f) << static_cast<int>(*c.keys.begin());
        EXPECT_FLOAT_EQ(player().y, 2.0f);
        EXPECT_NEAR(player().move_yaw, c.move_yaw, 1e-6f);
        EXPECT_EQ(player().move_anim, c.anim);
        for (KeyCode k : c.keys) {
            app.world().send_event(engine::KeyboardInput{k, false});
        }
        frame();
        EXPECT_EQ(player().move_anim, std::nullopt);
        EXPECT_EQ(player().move_yaw, 0.0f);
    }
}

TEST_F(WalkGame, TurnKeysTurnPlayerAndCameraHalfATurnPerSecond) {
    float yaw = orbit().yaw;
    hold({KeyCode::KeyA}, 1.0f);
    EXPECT_NEAR(player().facing, PI, 1e-4f);
    EXPECT_NEAR(orbit().yaw, yaw + PI, 1e-4f);
    EXPECT_EQ(at(), glm::vec3(0.0f, 2.0f, 0.0f));
    hold({KeyCode::ArrowRight}, 0.5f);
    EXPECT_NEAR(player().facing, PI / 2, 1e-4f);
}

TEST_F(WalkGame, RightButtonFacesAwayFromTheCameraAndTurnKeysStrafe) {
    app.world().get_mut<viewer::Orbit>(camera).write().yaw = PI;
    hold({KeyCode::KeyA}, 1.0f, true);
    EXPECT_NEAR(player().facing, 2 * PI, 1e-5f);  // camera yaw + pi
    EXPECT_NEAR(orbit().yaw, PI, 1e-6f);  // the camera did not turn
    EXPECT_NEAR(player().x, 7.0f, 1e-3f);  // sideways left of a character facing +z is +x
    EXPECT_NEAR(player().z, 0.0f, 1e-3f);
    EXPECT_NEAR(player().move_yaw, PI / 2, 1e-6f);
}

TEST_F(WalkGame, CameraTargetFollowsAtEightTenthsOfTheModelHeight) {
    player().model_height = 2.0f;
    hold({KeyCode::KeyW}, 0.5f);
    EXPECT_NEAR(orbit().target.z, 3.5f, 1e-4f);
    EXPECT_FLOAT_EQ(orbit().target.y, 2.0f + 1.6f);
    // The orbit camera placed itself from that target in the same frame.
    EXPECT_EQ(*app.world().get<engine::Transform>(camera), viewer::orbit_transform(orbit()));
}

TEST_F(WalkGame, TooSteepSlopeStopsTheStepButItsFlatPartSlides) {
    // Flat up to the grid line z = CELL, then rising 3 units per unit toward +z; flat along x.
    app.insert_resource(
        ground([](float, float z) { return z > terrain::CELL ? 2.0f + 3.0f * (z - terrain::CELL) : 2.0f; }));
    hold({KeyCode::KeyW}, 1.0f);
    EXPECT_NEAR(player().z, 4.2f, 1e-3f);  // the step onto the foot of the slope, no further
    EXPECT_NEAR(player().y, 2.0f + 3.0f * (4.2f - terrain::CELL), 1e-3f);
    float z = player().z;
    player().facing = PI / 4;  // diagonally into the slope: the x part slides
    hold({KeyCode::KeyW}, 1.0f);
    EXPECT_NEAR(player().x, 7.0f * std::sin(PI / 4), 1e-3f);
    EXPECT_NEAR(player().z, z, 1e-4f);
    // Going down any slope is fine.
    app.insert_resource(ground([](float, float z) { return 20.0f * z; }));
    player() = walk::Player{};
    player().facing = PI;  // toward -z: downhill
    hold({KeyCode::KeyW}, 0.5f);
    EXPECT_NEAR(player().z, -3.5f, 1e-3f);
    EXPECT_NEAR(player().y, -70.0f, 0.01f);
}

TEST_F(WalkGame, WallStopsTheStepAndSlidingFollowsIt) {
    app.insert_resource(wall_across_z(2.6f));
    hold({KeyCode::KeyW}, 1.0f);
    EXPECT_NEAR(player().z, 2.1f, 1e-4f);  // 2.8 would be 0.2 from the wall
    float z = player().z;
    player().facing = PI / 4;  // along and into the wall: the x part slides
    hold({KeyCode::KeyW}, 0.5f);
    EXPECT_NEAR(player().x, 3.5f * std::sin(PI / 4), 1e-3f);
    EXPECT_NEAR(player().z, z, 1e-4f);
}

TEST_F(WalkGame, LongFramesStopAtTheWallAndSlideAlongIt) {
    const collision::Colliders wall = wall_across_z(2.6f);
    app.insert_resource(wall_across_z(2.6f));
    // A frame at 60 per second is one step, exactly the candidate rule's.
    frame();  // on the ground
    const glm::vec3 from = at();
    one_frame(KeyCode::KeyW, 1.0 / 60);
    const float step = 7.0f * app.world().resource<engine::Time>().delta_secs();
    EXPECT_EQ(at(), walk::try_step_candidates({glm::vec3(0, 0, step), glm::vec3(0), glm::vec3(0, 0, step)},
                                              from, app.world().get_resource<terrain::Ground>(), wall));
    for (double seconds : {0.5, 2.0}) {
        SCOPED_TRACE(seconds);
        // Straight at the wall 2.6 ahead: up to it, never through it.
        player() = walk::Player{};
        frame();
        one_frame(KeyCode::KeyW, seconds);
        EXPECT_GT(player().z, 1.8f);
        EXPECT_LT(player().z, 2.6f);
        EXPECT_FALSE(collision::blocked(wall, at(), walk::WALL_RADIUS));
        // Along and into it: the rest of the step slides.
        player() = walk::Player{};
        player().facing = PI / 4;
        frame();
        one_frame(KeyCode::KeyW, seconds);
        EXPECT_NEAR(player().x, 7.0f * static_cast<float>(seconds) * std::sin(PI / 4), 1e-3f);
        EXPECT_LT(player().z, 2.6f);
        EXPECT_FALSE(collision::blocked(wall, at(), walk::WALL_RADIUS));
    }
}

TEST_F(WalkGame, PlayerAlreadyTouchingAWallMayMoveAnywhere) {
    app.insert_resource(wall_across_z(0.3f));  // 0.3 away: touching at radius 0.4
    player().facing = PI / 2;  // along the wall, staying as near
    hold({KeyCode::KeyW}, 0.1f);
    EXPECT_NEAR(player().x, 0.7f, 1e-4f);
    player().facing = 0.0f;  // and even through it
    hold({KeyCode::KeyW}, 0.1f);
    EXPECT_NEAR(player().z, 0.7f, 1e-4f);
}

TEST_F(WalkGame, BeyondTheGroundKeepsTheLastHeightAndStepsFreely) {
    player().z = 30.0f;
    frame();
    EXPECT_FLOAT_EQ(player().y, 2.0f);
    hold({KeyCode::KeyW}, 2.0f);  // past the edge at 33.3
    EXPECT_NEAR(player().z, 44.0f, 1e-3f);
    EXPECT_FLOAT_EQ(player().y, 2.0f);
    EXPECT_TRUE(std::isfinite(player().x));
}

TEST_F(WalkGame, NoGroundYetThenLandsWhenItArrives) {
    app.world().remove_resource<terrain::Ground>();
    player().y = 0.0f;
    hold({KeyCode::KeyW}, 0.2f);
    EXPECT_EQ(player().y, 0.0f);
    app.insert_resource(ground(flat(-5.0f)));
    frame();
    EXPECT_FLOAT_EQ(player().y, -5.0f);
}

TEST_F(WalkGame, FreeCameraStopsTheWalk) {
    app.insert_resource(freecam::FreeCam{0, 0, 150, true});
    hold({KeyCode::KeyW}, 0.5f);
    EXPECT_EQ(player().z, 0.0f);
}

TEST_F(WalkGame, WithTwoCamerasNeitherIsTouched) {
    viewer::Orbit before = orbit();
    engine::Entity other = app.world().spawn(viewer::Orbit{}, engine::Transform{});
    hold({KeyCode::KeyA, KeyCode::KeyW}, 0.5f);
    EXPECT_NEAR(player().facing, PI / 2, 1e-4f);
    EXPECT_EQ(orbit().yaw, before.yaw);
    EXPECT_EQ(orbit().target, before.target);
    EXPECT_EQ(app.world().get<viewer::Orbit>(other)->target, viewer::Orbit{}.target);
}

TEST_F(WalkGame, ModelFollowsTurnedTowardItsTravelWithTheMovementsAnimation) {
    auto skeleton = std::make_shared<skeleton::Skeleton>();
    skeleton->sequences = {{0, 0, 0, 1000}, {5, 1, 0, 500}, {5, 0, 500, 900}, {13, 0, 900, 1200}};
    viewer::Animated animated;
    animated.skeleton = skeleton;
    engine::Entity model = app.world().spawn(viewer::ModelRoot{}, engine::Transform{}, animated);
    player().facing = 0.5f;
    app.world().send_event(engine::KeyboardInput{KeyCode::KeyS, true});
    app.world().send_event(engine::KeyboardInput{KeyCode::KeyQ, true});
    frame();
    const engine::Transform* placed = app.world().get<engine::Transform>(model);
    EXPECT_EQ(placed->translation, at());
    glm::quat expected = glm::angleAxis(0.5f - PI / 4, glm::vec3(0, 1, 0));
    EXPECT_NEAR(std::abs(glm::dot(placed->rotation, expected)), 1.0f, 1e-6f);
    const viewer::Animated* playing = app.world().get<viewer::Animated>(model);
    ASSERT_TRUE(playing->walk.has_value());
    EXPECT_EQ(playing->walk->sequence, (skeleton::AnimSequence{13, 0, 900, 1200}));
    double started = playing->walk->start;
    EXPECT_NEAR(started, app.world().resource<engine::Time>().elapsed_secs_f64(), 1e-9);

    app.world().send_event(engine::KeyboardInput{KeyCode::KeyS, false});
    frame();  // now running sideways: the run's base variation
    EXPECT_EQ(app.world().get<viewer::Animated>(model)->walk->sequence,
              (skeleton::AnimSequence{5, 0, 500, 900}));

    // A model respawned while moving gets its override at once.
    app.world().get_mut<viewer::Animated>(model).write().walk.reset();
    frame();
    EXPECT_TRUE(app.world().get<viewer::Animated>(model)->walk.has_value());

    app.world().send_event(engine::KeyboardInput{KeyCode::KeyQ, false});
    frame();
    EXPECT_FALSE(app.world().get<viewer::Animated>(model)->walk.has_value());
}

TEST_F(WalkGame, ModelWithoutTheMovementsSequenceKeepsItsOwnAnimation) {
    auto skeleton = std::make_shared<skeleton::Skeleton>();
    skeleton->sequences = {{0, 0, 0, 1000}, {5, 2, 0, 500}};
    viewer::Animated animated;
    animated.skeleton = skeleton;
    engine::Entity model = app.world().spawn(viewer::ModelRoot{}, engine::Transform{}, animated);
    hold({KeyCode::KeyW}, 0.3f);
    EXPECT_FALSE(app.world().get<viewer::Animated>(model)->walk.has_value());
    EXPECT_NEAR(app.world().get<engine::Transform>(model)->translation.z, 2.1f, 1e-4f);
}

TEST(WalkSteps, ShortStepsAreNotTakenAndCandidatesGoInOrder) {
    collision::Colliders none;
    glm::vec3 from(1.0f, 0.0f, 1.0f);
    EXPECT_EQ(
        walk::try_step_candidates({glm::vec3(1e-7f, 0, 0), glm::vec3(0), glm::vec3(0)}, from, nullptr, none),
        std::nullopt);
    auto first = walk::try_step_candidates(
        {glm::vec3(0.5f, 0, 0.5f), glm::vec3(0.5f, 0, 0), glm::vec3(0, 0, 0.5f)}, from, nullptr, none);
    EXPECT_EQ(first, glm::vec3(1.5f, 0.0f, 1.5f));
}

}  // namespace
