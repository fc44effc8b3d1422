// Sky, sun, ambient light and fog of the zone, coloured from the game's light tables.
//
// `LightingPlugin` starts the sky thread at once; until its colours arrive (and for
// good when the tables can't be read) the scene uses the built-in default sky. At
// start-up `setup` places the sun and a vertex-coloured dome of radius 900 that
// `follow_camera` keeps centred on the one 3D camera; `setup_camera` gives every new
// 3D camera its fog, tonemapping and exposure; `apply_sky` recolours everything once
// the loaded sky arrives and has the water re-tinted.
//
// Camera reach: the engine's default far plane is 1000 scene units, beyond the
// dome's 900, so the dome is never clipped; anything farther than 900 lies behind
// the dome and is hidden by it whatever the fog end is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "data/dbc/dbc.hpp"
#include "engine/app/app.hpp"
#include "engine/core/color.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/mesh.hpp"
#include "world/sky/sky.hpp"
#include "base/pending.hpp"

namespace lighting {

inline constexpr float SKY_DOME_RADIUS = 900.0f;  // scene units
inline constexpr std::uint32_t INT_BAND_STRIDE = 18;
inline constexpr std::uint32_t FLOAT_BAND_STRIDE = 6;

// Resource: where the sky thread leaves the loaded sky, at most once.
struct Pending {
    pending::Cell<Sky> cell;
};

// Marker of the sun entity (with a directional light and a transform).
struct Sun {};
// Marker of the sky dome entity (with its mesh, material and transform).
struct SkyDome {};

// Reads the light tables and picks the zone's light: the nearest local light whose
// radius reaches the scene origin, else the map's default light. Blocking; prints
// "[lighting] light params {}".
tl::expected<Sky, std::string> load_sky();

// The light's parameters id from the "light" table, or "no light for Kalimdor".
tl::expected<std::uint32_t, std::string> pick_light_params(const dbc::Dbc& light);

// The sky of a parameters id from the integer (colour) and float (fog) band tables.
Sky sky_from_bands(std::uint32_t params, const dbc::Dbc& int_bands, const dbc::Dbc& float_bands);

// A band's value at the fixed time 1440: the last key not later than it, else the
// first key. None when the band has no row, no keys or too few cells for its keys.
std::optional<std::uint32_t> band_value(std::uint32_t params, const dbc::Dbc& table, std::uint32_t stride,
                                        std::uint32_t band);

// 0x00RRGGBB (top byte ignored) as an opaque sRGB colour.
engine::Color band_color(std::uint32_t value);

// Body of the sky thread: loads the sky and stores it in `cell`, or prints
// "[lighting] failed to load sky colours: {}" and stores nothing.
void sky_thread(pending::Cell<Sky> cell);

// Dome colour at height y of the unit sphere, between the sky's colour stops.
engine::Color dome_color(const Sky& sky, float y);
// The unit-sphere dome: 33 rings of 33 points with linear vertex colours, 2048 triangles.
engine::Mesh build_sky_dome(const Sky& sky);
// A camera's distance fog from the sky (colour entry 7, linear from fog_start to fog_end).
engine::DistanceFog sky_fog(const Sky& sky);

// Start-up system: spawns the sun and the dome from the current sky.
void setup(engine::World& world);
// Update system: applies the loaded sky once it arrives.
void apply_sky(engine::World& world);
// Update system: fog, no tonemapping and exposure 0 for every newly added 3D camera.
void setup_camera(engine::World& world);
// Update system: centres the dome on the camera when there is exactly one 3D camera.
void follow_camera(engine::World& world);

// Starts the sky thread (one counted load), inserts the default sky, clear colour and
// ambient light, and registers the four systems.
class LightingPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::lighting::LightingPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace lighting
