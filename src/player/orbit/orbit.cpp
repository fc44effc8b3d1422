/*
 * Keeps the camera's placement as a small state of target, distance and two angles, and derives
 * the Transform from it anew each frame. Input goes through apply_orbit_input into the Orbit, and
 * orbit_transform then turns the result into a pose. Nothing is read back from the Transform, so a
 * pose written by another system is replaced on the next run.
 */
#include "player/orbit/orbit.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/ecs/world.hpp"
#include "engine/input/input.hpp"

namespace viewer {

namespace {

Orbit drag(Orbit orbit, glm::vec2 motion) {
    orbit.yaw -= motion.x * ORBIT_DRAG_RATE;
    orbit.pitch = std::clamp(orbit.pitch - motion.y * ORBIT_DRAG_RATE, -ORBIT_PITCH_LIMIT, ORBIT_PITCH_LIMIT);
    return orbit;
}

}  // namespace

glm::quat yaw_pitch_rotation(float yaw, float pitch) {
    // Pitch applies first, about the camera's own X axis, then yaw about the world's vertical. The
    // reverse order would tilt the horizon.
    return glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0));
}

engine::Transform orbit_transform(const Orbit& orbit) {
    glm::quat rotation = yaw_pitch_rotation(orbit.yaw, orbit.pitch);
    // The camera looks along its local -Z, so it stands at +Z from the target. With the default
    // state the offset is about (0, 0.4, -3.98): slightly above, looking towards +z.
    glm::vec3 at = orbit.target + rotation * glm::vec3(0.0f, 0.0f, orbit.distance);
    return engine::Transform::from_translation(at).looking_at(orbit.target, glm::vec3(0, 1, 0));
}

Orbit apply_orbit_input(Orbit orbit, bool left_held, bool right_held, glm::vec2 motion, float wheel) {
    // Each held button turns once, so both together turn twice as fast.
    if (left_held) {
        orbit = drag(orbit, motion);
    }
    if (right_held) {
        orbit = drag(orbit, motion);
    }
    // Skipping a zero wheel leaves a distance set elsewhere unclamped. One step from 4 yards gives
    // 3.6, and one step back from there gives 4 again.
    if (wheel != 0.0f) {
        orbit.distance = std::clamp(orbit.distance * std::pow(ORBIT_ZOOM_BASE, wheel), ORBIT_MIN_DISTANCE,
                                    ORBIT_MAX_DISTANCE);
    }
    return orbit;
}

void orbit_camera(engine::World& world) {
    const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    const auto* motion = world.get_resource<engine::AccumulatedMouseMotion>();
    const auto* scroll = world.get_resource<engine::AccumulatedMouseScroll>();
    bool left = buttons != nullptr && buttons->pressed(engine::MouseButton::Left);
    bool right = buttons != nullptr && buttons->pressed(engine::MouseButton::Right);
    glm::vec2 delta = motion != nullptr ? motion->delta : glm::vec2(0.0f);
    float wheel = scroll != nullptr ? scroll->delta.y : 0.0f;
    bool input = left || right || wheel != 0.0f;

    for (auto [e, orbit, transform] : world.query<engine::Mut<Orbit>, engine::Mut<engine::Transform>>()) {
        if (input) {
            orbit.write() = apply_orbit_input(*orbit, left, right, delta, wheel);
        }
        // Reads the Orbit after the write above, so input shows in the same frame, and a target
        // changed elsewhere moves the camera even without input.
        transform.write() = orbit_transform(*orbit);
    }
}

}  // namespace viewer
