// The HUD readout: a small box in the top right corner showing where the player
// (or, while flying, the free camera) stands in the game world's own coordinates,
// and which way the camera looks as a compass direction with degrees.
#pragma once

#include <string>
#include <string_view>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/app/plugin.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace hud {

// Marker of the readout's text entity.
struct Readout {};

// The view direction of a rotation as compass degrees in [0, 360): 0 looks along
// scene +z (north), 90 along scene -x (east), growing clockwise seen from above.
float heading_degrees(const glm::quat& rotation);

// The compass name of a heading: "N", "NE", ... "NW", each covering 45 degrees
// centred on its direction; a boundary belongs to the next name clockwise.
std::string_view compass_name(float degrees);

// The readout for a scene position and a camera rotation.
std::string readout_text(glm::vec3 scene, const glm::quat& camera_rotation);

// Start-up system: the box with its empty text.
void spawn(engine::World& world);
// Update system: rewrites the text every frame (unchanged without exactly one orbit camera).
void update(engine::World& world);

class HudPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::hud::HudPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace hud
