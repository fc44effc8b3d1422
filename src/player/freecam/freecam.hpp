// The free camera: F10 detaches the game's 3D camera from the character and flies it.
#pragma once

namespace engine {
class World;
}

namespace freecam {

// Resource: the free camera's switch and look; its position is the camera's own transform.
struct FreeCam {
    float yaw = 0.0f;      // about world +Y, radians
    float pitch = 0.0f;    // about the camera's X axis, radians; mouse look keeps it in [-1.55, 1.55]
    float speed = 150.0f;  // yards per second; the wheel keeps it in [5, 5000]
    bool active = false;
};

// Run condition: the free camera flies (false without the resource).
bool on(engine::World& world);
// Run condition: the walk, the footsteps and the orbit camera run (also without the resource).
bool off(engine::World& world);

}  // namespace freecam
