// The movement: keys and the right mouse button move and turn the player over the
// ground and along walls, the camera follows.
#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/geometric.hpp>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/input/input.hpp"
#include "player/freecam/freecam.hpp"
#include "player/viewer/viewer.hpp"
#include "player/walk/walk.hpp"
#include "world/collision/collision.hpp"
#include "world/terrain/terrain.hpp"

namespace walk {

namespace {

using engine::KeyCode;

constexpr float PI = 3.1415927f;
// The most sub-steps one frame's step is cut into; a frame so long that it would need
// more (a stalled game) moves the player this many wall radii and no farther.
constexpr int MAX_SUB_STEPS = 256;

float held(const engine::ButtonInput<KeyCode>& keys, std::initializer_list<KeyCode> any) {
    return keys.any_pressed(any) ? 1.0f : 0.0f;
}

float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// The frame's wishes from the held keys: forward/backward, left/right sideways, turn left/right.
struct Intent {
    float move = 0.0f;
    float side = 0.0f;
    float turn = 0.0f;
    bool steer = false;  // the right mouse button: face away from the camera, turn keys strafe
};

Intent read_intent(engine::World& world) {
    Intent in;
    const auto* keys = world.get_resource<engine::ButtonInput<KeyCode>>();
    const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    if (keys != nullptr) {
        in.move =
            held(*keys, {KeyCode::KeyW, KeyCode::ArrowUp}) - held(*keys, {KeyCode::KeyS, KeyCode::ArrowDown});
        in.side = held(*keys, {KeyCode::KeyQ}) - held(*keys, {KeyCode::KeyE});
        in.turn = held(*keys, {KeyCode::KeyA, KeyCode::ArrowLeft}) -
                  held(*keys, {KeyCode::KeyD, KeyCode::ArrowRight});
    }
    in.steer = buttons != nullptr && buttons->pressed(engine::MouseButton::Right);
    if (in.steer) {
        in.side = sign(in.side + in.turn);
        in.turn = 0.0f;
    }
    return in;
}

// The character model stands where the player does, turned toward its travel, and
// plays the movement's animation while it moves.
void place_models(engine::World& world, const Player& player, bool changed, double now) {
    engine::Transform placed =
        engine::Transform::from_translation(glm::vec3(player.x, player.y, player.z))
            .with_rotation(glm::angleAxis(player.facing + player.move_yaw, glm::vec3(0, 1, 0)));
    for (auto [e, transform, animated] :
         world.query<engine::Mut<engine::Transform>, engine::Opt<engine::Mut<viewer::Animated>>>(
             engine::With<viewer::ModelRoot>{})) {
        transform.write() = placed;
        if (!animated || (!changed && animated->walk.has_value() == player.moving())) {
            continue;
        }
        std::optional<viewer::Playing> override;
        if (player.moving() && animated->skeleton) {
            for (const skeleton::AnimSequence& sequence : animated->skeleton->sequences) {
                if (sequence.id == *player.move_anim && sequence.variation == 0) {
                    override = viewer::Playing{sequence, now};
                    break;
                }
            }
        }
        animated.write().walk = override;
    }
}

// Takes a frame's step in sub-steps no longer than the wall radius, each by the
// candidate rule: a step that short cannot pass a wall, since getting from clear of a
// wall on one side to clear of it on the other takes twice the radius. Frames long
// enough for a longer step come with software rendering, arriving tiles and saved
// shots; a shorter step is taken whole, as one set of candidates. None when not even
// the first sub-step is allowed.
std::optional<glm::vec3> take_step(glm::vec3 step, glm::vec3 from, const terrain::Ground* ground,
                                   const collision::Colliders& colliders) {
    const float length = std::hypot(step.x, step.z);
    int count = 1;
    if (length > WALL_RADIUS) {
        const float longest = WALL_RADIUS * static_cast<float>(MAX_SUB_STEPS);
        if (length > longest) {
            step *= longest / length;
            count = MAX_SUB_STEPS;
        } else {
            count = static_cast<int>(std::ceil(length / WALL_RADIUS));
        }
    }
    const glm::vec3 part = step / static_cast<float>(count);
    std::optional<glm::vec3> at;
    for (int i = 0; i < count; ++i) {
        std::optional<glm::vec3> next = try_step_candidates(
            {glm::vec3(part.x, 0.0f, part.z), glm::vec3(part.x, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, part.z)},
            at.value_or(from), ground, colliders);
        if (!next) {
            break;  // the remaining sub-steps would start here and be refused alike
        }
        at = next;
    }
    return at;
}

}  // namespace

std::optional<glm::vec3> try_step_candidates(const std::array<glm::vec3, 3>& candidates, glm::vec3 from,
                                             const terrain::Ground* ground,
                                             const collision::Colliders& colliders) {
    for (const glm::vec3& c : candidates) {
        glm::vec3 next(from.x + c.x, from.y, from.z + c.z);
        float d = std::hypot(next.x - from.x, next.z - from.z);
        if (d < MIN_STEP) {
            continue;
        }
        std::optional<float> h = ground != nullptr ? ground->height_at(next.x, next.z) : std::nullopt;
        if (h && (*h - from.y) / d > MAX_CLIMB) {
            continue;  // too steep upward; any descent is fine
        }
        if (h) {
            next.y = *h;
        }
        // A character already touching a wall may move anywhere, so it can get free.
        if (collision::blocked(colliders, next, WALL_RADIUS) &&
            !collision::blocked(colliders, from, WALL_RADIUS)) {
            continue;
        }
        return next;
    }
    return std::nullopt;
}

void walk(engine::World& world) {
    const engine::Time& time = world.resource<engine::Time>();
    float dt = time.delta_secs();
    Intent in = read_intent(world);
    const terrain::Ground* ground = world.get_resource<terrain::Ground>();
    static const collision::Colliders NO_WALLS;
    const collision::Colliders* colliders = world.get_resource<collision::Colliders>();
    Player& player = world.resource_mut<Player>().write();
    auto camera = world.single<engine::Mut<viewer::Orbit>>();

    // Turning.
    if (in.steer) {
        if (camera) {
            player.facing = std::get<1>(*camera)->yaw + PI;
        }
    } else if (in.turn != 0.0f) {
        float delta = in.turn * TURN_RATE * dt;
        player.facing += delta;
        if (camera) {
            std::get<1>(*camera).write().yaw += delta;  // the camera stays behind the character
        }
    }

    // Moving; forward and backward together cancel.
    bool moving = in.move != 0.0f || in.side != 0.0f;
    if (moving) {
        float speed = in.move == -1.0f ? BACKWARD_SPEED : RUN_SPEED;
        glm::vec3 direction = glm::angleAxis(player.facing, glm::vec3(0, 1, 0)) *
                              glm::normalize(glm::vec3(in.side, 0.0f, in.move));
        glm::vec3 step = direction * speed * dt;
        glm::vec3 from(player.x, player.y, player.z);
        if (auto to = take_step(step, from, ground, colliders ? *colliders : NO_WALLS)) {
            player.x = to->x;
            player.y = to->y;
            player.z = to->z;
        }
        // Backward travel turns the model the other way, so it never faces the camera.
        player.move_yaw = in.move == -1.0f ? std::atan2(-in.side, 1.0f) : std::atan2(in.side, in.move);
    } else {
        player.move_yaw = 0.0f;
    }

    // On the ground whenever it is there, so a player placed early lands once it arrives.
    if (ground != nullptr) {
        if (std::optional<float> h = ground->height_at(player.x, player.z)) {
            player.y = *h;
        }
    }

    std::uint16_t id = in.move == -1.0f ? WALK_BACKWARDS_ANIM : RUN_ANIM;
    std::optional<std::uint16_t> anim = moving ? std::optional<std::uint16_t>(id) : std::nullopt;
    bool changed = anim != player.move_anim;
    player.move_anim = anim;

    place_models(world, player, changed, time.elapsed_secs_f64());

    if (camera) {
        std::get<1>(*camera).write().target =
            glm::vec3(player.x, player.y + TARGET_HEIGHT * player.model_height, player.z);
    }
}

void WalkPlugin::build(engine::App& app) {
    app.insert_resource(Player{});
    app.add_systems(engine::Update,
                    engine::system(&walk).run_if(&freecam::off).before(&viewer::orbit_camera));
}

}  // namespace walk
