// The player's shared state: where the character stands and how it moves. The walk
// writes it; the character model, the cameras, the HUD, the headless mode and the
// sounds read it, so it sits below all of them.
#pragma once

#include <cstdint>
#include <optional>

namespace walk {

// Resource: the player character's place and movement, shared by the walk, the
// cameras, the HUD, the headless mode and the sounds. A fresh one stands at the
// scene origin facing +z.
struct Player {
    std::optional<std::uint16_t>
        move_anim;  // walk::RUN_ANIM or WALK_BACKWARDS_ANIM while moving, none standing
    float x = 0.0f;  // scene position of the feet
    float y = 0.0f;  // the ground height under (x, z) once loaded
    float z = 0.0f;
    float facing = 0.0f;  // radians, 0 faces +z, growing turns left (toward +x); never wrapped
    float move_yaw = 0.0f;  // extra model turn toward the direction of travel, radians
    float model_height = 0.0f;  // height of the spawned character model, 0 before one exists

    bool moving() const { return move_anim.has_value(); }
};

}  // namespace walk
