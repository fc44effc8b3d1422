// The free camera: F10 detaches the game's 3D camera from the character and flies
// it over the zone with mouse look, keys and a wheel-controlled speed; F10 again
// hands it back to the orbit camera. While it flies, the walk, the footsteps and
// the orbit camera stand still (the run conditions `on` and `off`).
#pragma once

#include <string>

#include "engine/app/plugin.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace freecam {

// Resource: the free camera's switch and look; its position is the camera's own transform.
struct FreeCam {
    float yaw = 0.0f;  // about world +Y, radians
    float pitch = 0.0f;  // about the camera's X axis, radians; mouse look keeps it in [-1.55, 1.55]
    float speed = 150.0f;  // yards per second; the wheel keeps it in [5, 5000]; kept across switches
    bool active = false;
};

// Marker of the label's text entity.
struct Label {};

inline constexpr float LOOK_RATE = 0.004f;  // radians per unit of raw mouse motion
inline constexpr float PITCH_LIMIT = 1.55f;
inline constexpr float WHEEL_FACTOR = 1.2f;  // speed factor per wheel step
inline constexpr float MIN_SPEED = 5.0f;
inline constexpr float MAX_SPEED = 5000.0f;
inline constexpr float BOOST = 5.0f;  // with a Shift key held

// Run condition: the free camera flies (false without the resource).
bool on(engine::World& world);
// Run condition: the walk, the footsteps and the orbit camera run (also without the resource).
bool off(engine::World& world);

// The label's text: the speed while flying, empty otherwise.
std::string label_text(const FreeCam& cam);

// Start-up system: the empty label near the bottom left corner.
void spawn_label(engine::World& world);
// Update system: F10 (its press, not its holding) switches the free camera and takes
// the look from the orbiting camera.
void toggle(engine::World& world);
// Update system while on: mouse look, wheel speed and flight of the orbiting camera.
void fly(engine::World& world);

class FreeCamPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::freecam::FreeCamPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace freecam
