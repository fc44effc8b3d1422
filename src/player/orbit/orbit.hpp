// The orbit camera: the game's one 3D camera circles a target on the character,
// turned by mouse drags and zoomed by the wheel.
#pragma once

#include <glm/vec3.hpp>

#include "engine/core/transform.hpp"

namespace engine {
class World;
}

namespace viewer {

// Component on the 3D camera: what it circles and from where.
struct Orbit {
    glm::vec3 target{0.0f, 1.0f, 0.0f};  // scene point looked at
    float distance = 4.0f;  // from the target, yards
    float yaw = 3.1415927f;  // about world +Y, radians; not wrapped
    float pitch = -0.1f;  // about the camera's X axis; negative puts the camera above
};

// Mouse input changes the state only within these limits; other writers' values are used as they are.
inline constexpr float ORBIT_PITCH_LIMIT = 1.5f;
inline constexpr float ORBIT_MIN_DISTANCE = 0.3f;
inline constexpr float ORBIT_MAX_DISTANCE = 50.0f;
// Radians per unit of raw mouse motion, and the zoom factor per wheel step.
inline constexpr float ORBIT_DRAG_RATE = 0.008f;
inline constexpr float ORBIT_ZOOM_BASE = 0.9f;

// The rotation of Euler angles yaw (about Y), then pitch (about X), no roll.
glm::quat yaw_pitch_rotation(float yaw, float pitch);

// Where the camera stands for this state, looking at the target with +Y up.
engine::Transform orbit_transform(const Orbit& orbit);

// The state after one frame's input: each held button (left, then right) turns by
// `motion` once, a wheel delta `wheel` zooms. Pure.
Orbit apply_orbit_input(Orbit orbit, bool left_held, bool right_held, glm::vec2 motion, float wheel);

// Update system (while the free camera is off): turns mouse drags and the wheel into
// the Orbit, then places every orbiting camera, input or not.
void orbit_camera(engine::World& world);

}  // namespace viewer
