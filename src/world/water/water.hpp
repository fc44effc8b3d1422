// Liquid materials: one standard material per liquid kind, tinted from the sky and
// animated with 30 texture frames per kind.
//
// The materials exist from start-up, plain and untextured; `WaterPlugin` starts the
// frames thread at once, and each kind's frames start to play as soon as they arrive
// (15 frames a second, a two-second loop). A kind whose frames fail keeps its plain
// tint. When the loaded sky arrives, `tint` recolours water and ocean.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/assets/image.hpp"
#include "engine/core/color.hpp"
#include "engine/render/material.hpp"
#include "base/pending.hpp"
#include "world/sky/sky.hpp"

namespace water {

// The liquid kind of a liquid surface, as the map chunk's flags give it.
enum class LiquidKind : std::uint8_t { Water = 0, Ocean = 1, Magma = 2, Slime = 3 };

inline constexpr std::uint8_t LIQUID_KIND_COUNT = 4;
inline constexpr std::uint32_t FRAME_COUNT = 30;
inline constexpr float FRAMES_PER_SECOND = 15.0f;

// The kind's frame file for frame index 0..29 (files are numbered from 1).
std::string frame_path(std::uint8_t kind, std::uint32_t index);

// The kind's 30 frames in order, or the first frame's error. Water and ocean frames
// come back as grey levels from their alpha. Blocking; call it on a loader thread.
tl::expected<std::vector<engine::Image>, std::string> load_frames(std::uint8_t kind);

// Every whole RGBA texel (all mip levels) to (g, g, g, 255), g = 150 + alpha × 105 / 255.
void to_grey_levels(engine::Image& image);

// The base colour of the kind's material under `sky`.
engine::Color tint_color(std::uint8_t kind, const lighting::Sky& sky);

// The frame shown `elapsed` seconds into the run: 15 a second, looping every 30.
std::uint32_t frame_index(float elapsed);

// Resource: the liquid materials and, per kind whose frames have arrived, its frames.
struct WaterMaterials {
    std::map<std::uint8_t, engine::Handle<engine::StandardMaterial>>
        materials;  // all four kinds from start-up
    std::map<std::uint8_t, std::vector<engine::Handle<engine::Image>>> frames;  // by kind, in frame order

    // The kind's material. Every kind 0..3 has one from start-up on; any other value
    // gets the water material, so a stray kind still draws as a liquid.
    engine::Handle<engine::StandardMaterial> material(std::uint8_t kind) const;
};

// One kind's decoded frames, handed from the frames thread to `receive_frames`.
struct FrameBatch {
    std::uint8_t kind = 0;
    std::vector<engine::Image> frames;
};

// Resource: the frames thread's hand-over cell.
struct Pending {
    pending::Cell<FrameBatch> cell;
};

// Makes the four liquid materials (kinds 0..3, tinted from the default sky) in the
// world's standard-material store.
std::map<std::uint8_t, engine::Handle<engine::StandardMaterial>> make_materials(engine::World& world);

// Body of the frames thread: loads each kind in turn and hands over those that load;
// a kind that fails prints "[water] {} frames: {}".
void frames_thread(pending::Cell<FrameBatch> cell);

// Start-up system: inserts WaterMaterials with the four materials and no frames.
void setup(engine::World& world);
// Update system: adds arrived frames to the image store and records them.
void receive_frames(engine::World& world);
// Update system: shows the current frame on every kind that has frames.
void animate(engine::World& world);
// On demand, with the new sky: recolours every liquid material.
void tint(engine::World& world, lighting::Sky sky);

// Starts the frames thread (one counted load) and registers the water systems.
class WaterPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::water::WaterPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace water
