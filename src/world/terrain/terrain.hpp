// Terrain: the nine tiles of the zone, from ADT files to entities.
//
// Each tile is built on its own counted thread (`tile_thread` -> `build_tile`): chunk
// meshes with their alpha maps and ground records, the tile's layer textures, the
// legacy liquid surfaces merged per kind, the resolved model placements and every
// model the tile places. The result, a plain `TileData` without engine handles, is
// appended to `Pending`; `spawn_terrain` takes finished tiles, oldest first, as long as the
// frame's engine::LoadBudget lasts (at least one a frame), and turns them into assets and
// entities, registering each model once for the whole zone.
// `Ground::height_at` answers the walk's ground-height queries.
//
// This header is the module's face: the hand-over, the spawning and the plugin. The
// tile builder is in tile.hpp, the chunk building it uses in chunk.hpp, the material
// in material.hpp. Scene axes and the scene origin: world/scene/scene.hpp; the ground
// records and height queries: world/ground/ground.hpp.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/pending.hpp"
#include "engine/app/app.hpp"
#include "engine/render/material.hpp"
#include "world/collision/collision.hpp"
#include "world/model/model.hpp"
#include "world/terrain/material.hpp"
#include "world/terrain/tile.hpp"

namespace terrain {

// Resource: the hand-over list between the tile threads and `spawn_terrain`.
struct Pending {
    pending::Cell<TileData> tiles;
};

// ---------------------------------------------------------------- spawning

// Resource: each layer texture's image, by path, shared by every tile that uses it.
struct LayerTextures {
    std::unordered_map<std::string, engine::Handle<engine::Image>> by_path;
};

// A spawned placement whose walls are still to go into collision::Colliders.
struct WaitingWalls {
    std::string model;  // normalized path
    engine::Transform transform;
    std::optional<collision::WallInsertion> insertion;  // once begun
};

// Resource: every model registered so far, by normalized path, and the placements
// spawned so far. A path is registered once, by the first tile that brings it.
struct DoodadModels {
    std::unordered_map<std::string, ModelAssets> models;
    std::unordered_set<std::uint64_t> placed;  // ModelPlacement keys
    std::deque<WaitingWalls> walls;  // oldest first, one going in at a time
};

// Spawns the sub-meshes of `model` under `root`, and its world-object doodads of set 0
// or `doodad_set` whose models are registered, each with its own sub-meshes.
void spawn_model_children(engine::Commands& commands, engine::Entity root, const ModelAssets& model,
                          std::uint64_t doodad_set, const DoodadModels& models);

// The material a liquid surface of `kind` is drawn with.
engine::Handle<engine::StandardMaterial> liquid_material(engine::World& world, std::uint8_t kind);

// Update system: spawns finished tiles oldest first, at least one a frame and more while
// the frame's engine::LoadBudget lasts (without one, every finished tile); then inserts
// spawned placements' walls, a collision::WallInsertion step at a time, the same way.
void spawn_terrain(engine::World& world);

// Starts the nine tile threads, registers the terrain material and its shader, inserts
// `Pending`, `Ground`, `DoodadModels`, `LayerTextures` and `collision::Colliders`, adds
// `spawn_terrain`.
class TerrainPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::terrain::TerrainPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace terrain
