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
// Scene axes: a game-world position (X, Y, Z) lies at scene
// (Y - 832.463, Z - 1326.41, X - 10311.3), scene y being up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "engine/app/app.hpp"
#include "engine/assets/image.hpp"
#include "engine/core/transform.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "qel_adt/records.hpp"
#include "shell/pending.hpp"
#include "world/collision/collision.hpp"
#include "world/terrain/model.hpp"

namespace terrain {

// ---------------------------------------------------------------- scene constants

inline constexpr float CELL = 100.0f / 24.0f;  // one cell of a map chunk, 4.1666665 units
inline constexpr float ORIGIN_X = 10311.3f;  // game X of the scene origin (scene z)
inline constexpr float ORIGIN_Y = 832.463f;  // game Y of the scene origin (scene x)
inline constexpr float ORIGIN_Z = 1326.41f;  // game Z of the scene origin (scene y)
inline constexpr float MIRROR = 17066.666f;  // placements are mirrored against 32 tiles

// The zone: tiles x 29..31 by y 11..13 of this map.
inline constexpr std::string_view MAP_NAME = "kalimdor";
inline constexpr std::uint32_t FIRST_TILE_X = 29, LAST_TILE_X = 31;
inline constexpr std::uint32_t FIRST_TILE_Y = 11, LAST_TILE_Y = 13;

// A world object's placement key is its unique id plus this, keeping it apart from doodads.
inline constexpr std::uint64_t WMO_KEY_OFFSET = std::uint64_t{1} << 32;

// ---------------------------------------------------------------- ground height

// The ground of one map chunk, as height queries see it.
struct GroundChunk {
    std::array<float, 145> heights{};  // scene y per grid vertex, in MCVT order (rows of 9 outer + 8 inner)
    float origin_z = 0.0f;  // scene z of vertex row 0 (the chunk's edge of largest z)
    float origin_x = 0.0f;  // scene x of vertex column 0 (the chunk's edge of largest x)
    std::uint32_t area_id = 0;
};

// Resource: the ground of every map chunk spawned so far, in arrival order.
struct Ground {
    std::vector<GroundChunk> chunks;

    // The ground's scene y under scene (x, z), on the triangles the chunk mesh draws;
    // none when no chunk covers the point. The first matching chunk wins.
    std::optional<float> height_at(float x, float z) const;
};

// ---------------------------------------------------------------- tile results

// One map chunk ready to spawn.
struct TerrainChunk {
    engine::Mesh mesh;  // 145 vertices, uv in cells (0..8)
    engine::Image alpha;  // 64 x 64 blend weights of layers 2..4 in R, G, B
    std::vector<std::uint32_t> layers;  // 1..4 indices into the tile's textures, base first
};

// A model placed by the tile, in scene space.
struct ModelPlacement {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 translation{0.0f};
    glm::vec3 scale{1.0f};  // the same factor on all three axes
    std::uint64_t key = 0;  // unique id (+ 2^32 for a world object)
    std::uint64_t doodad_set = 0;  // world objects only; 0 for doodads
    std::string model;  // normalized model path

    // Scale, then rotate, then translate.
    engine::Transform transform() const { return engine::Transform{translation, rotation, scale}; }
};

inline constexpr std::size_t LIQUID_KINDS = 4;

// The merged liquid surface of one kind in one tile.
struct LiquidMesh {
    std::uint8_t kind = 0;  // a water::LiquidKind value
    engine::Mesh mesh;
};

// Everything one tile brings; plain data, built on the tile's thread.
struct TileData {
    std::vector<TerrainChunk> chunks;  // one per qualifying map chunk, file order
    std::vector<engine::Image> textures;  // the tile's distinct layer textures
    std::vector<std::string> texture_paths;  // their normalized paths, same order
    std::vector<GroundChunk> ground;  // same order as `chunks`
    std::vector<ModelPlacement> placements;  // doodads, then world objects, file order
    std::vector<std::pair<std::string, LoadedModel>> models;  // each distinct path that loaded, load order
    std::vector<LiquidMesh> liquids;  // at most one per kind
};

// Resource: the hand-over list between the tile threads and `spawn_terrain`.
struct Pending {
    pending::Cell<TileData> tiles;
};

// ---------------------------------------------------------------- chunk building

// Scene-space height of each grid vertex: `position[2] + h - 1326.41`.
std::array<float, 145> offset_heights(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt);

// The ground record of a qualifying chunk.
GroundChunk build_ground_chunk(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt);

// The 145-vertex chunk mesh with its hole cells left out.
engine::Mesh build_chunk_mesh(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt,
                              const qel_adt::McnrChunk& mcnr);

// The used layers' indices into the tile texture-id list: each of the first four layers'
// texture id is looked up in `tile_ids` and appended when new.
std::vector<std::uint32_t> texture_indices(std::vector<std::uint32_t>& tile_ids,
                                           std::span<const qel_adt::MclyLayer> layers);

// The 64 x 64 alpha map: layers 2, 3 and 4 of `used` into R, G and B, each read as an
// uncompressed 4-bit map at its MCAL offset (a map that does not fit leaves its channel 0).
engine::Image build_alpha_map(std::span<const qel_adt::MclyLayer> used, std::span<const std::uint8_t> mcal);

// Collects the liquid surfaces of one kind over a tile's chunks.
class LiquidAccumulator {
public:
    // Adds the chunk's 9 x 9 liquid vertices and the triangles of its shown tiles.
    void add_chunk(const qel_adt::McnkHeader& header, const qel_adt::MclqChunk& mclq);
    bool has_triangles() const { return !indices_.empty(); }
    // The merged surface, normals all up.
    engine::Mesh build_mesh() const;

private:
    std::vector<glm::vec3> positions_;
    std::vector<glm::vec2> uvs_;
    std::vector<std::uint32_t> indices_;
};

// The liquid kind from MCNK flags: 0x08 Ocean, else 0x10 Magma, else 0x20 Slime, else Water.
std::uint8_t liquid_kind(std::uint32_t mcnk_flags);

// ---------------------------------------------------------------- placements

// Scene position of a placement's stored (mirrored) position.
glm::vec3 placement_translation(const std::array<float, 3>& position);
// Ry(r[1]) * Rx(r[0]) * Rz(r[2]), angles in degrees, as a normalized quaternion.
glm::quat placement_rotation(const std::array<float, 3>& rotation);

// Offsets of names in a zero-separated name block: each name's byte offset to its path.
std::unordered_map<std::uint32_t, std::string> name_offsets(const std::vector<std::string>& names);

// Stable sort putting every ".wmo" path before every other path.
void sort_models_wmo_first(std::vector<std::string>& paths);

// Reads one model file: a ".wmo" path as a world object, any other as a doodad.
using ModelLoader = std::function<tl::expected<LoadedModel, std::string>(std::string_view path)>;

// Loads every distinct model of `placements` once (world objects first), then the doodad
// models the world objects bring in. A model that fails is reported with
// "[terrain] model {}: {}" and left out.
std::vector<std::pair<std::string, LoadedModel>> load_models(const std::vector<ModelPlacement>& placements,
                                                             ModelLoader load_wmo, ModelLoader load_m2);

// ---------------------------------------------------------------- tile builder

using Error = std::string;

// The files several tiles need (layer textures, models), read and decoded once for
// all the zone's tile threads: the first thread to ask loads a file while the others
// wait for it, and each gets its own copy of the result, failures included.
class SharedLoads {
public:
    tl::expected<engine::Image, Error> texture(const std::string& path);
    tl::expected<LoadedModel, Error> model(std::string_view path, const ModelLoader& load);

private:
    template <class T>
    using Slot = std::shared_future<tl::expected<T, Error>>;
    template <class T, class Load>
    tl::expected<T, Error> once(std::unordered_map<std::string, Slot<T>>& slots, const std::string& key,
                                Load load);

    std::mutex mutex_;
    std::unordered_map<std::string, Slot<engine::Image>> textures_;
    std::unordered_map<std::string, Slot<LoadedModel>> models_;
};

// "world/maps/kalimdor/kalimdor_{x}_{y}.adt"
std::string tile_path(std::uint32_t x, std::uint32_t y);

// Builds tile (x, y) of the zone, or the first error that fails it; with `shared`, the
// files other tiles need too are loaded once for all of them.
tl::expected<TileData, Error> build_tile(std::uint32_t x, std::uint32_t y, SharedLoads* shared = nullptr);

// The tile-building steps after the fetch, for bytes already in hand; `path` labels errors.
tl::expected<TileData, Error> build_tile_from_bytes(std::string_view path,
                                                    std::span<const std::uint8_t> bytes,
                                                    SharedLoads* shared = nullptr);

// The decoded layer textures for the tile texture-id list, in list order.
tl::expected<std::vector<engine::Image>, Error> load_layer_textures(std::string_view path,
                                                                    const std::vector<std::string>& mtex,
                                                                    const std::vector<std::uint32_t>& ids,
                                                                    SharedLoads* shared = nullptr);

// Body of one tile thread: builds the tile and appends it to `tiles`, or prints
// "[terrain] failed to load tile (x, y): {}".
void tile_thread(pending::Cell<TileData> tiles, std::uint32_t x, std::uint32_t y,
                 SharedLoads* shared = nullptr);

// ---------------------------------------------------------------- material

// The terrain material's extension: three more layer textures and the chunk's alpha
// map, blended over the base colour texture by "embedded://velmora_game/terrain.wesl".
struct TerrainLayers {
    engine::Handle<engine::Image> layer1;  // texture 100, sampler 101
    engine::Handle<engine::Image> layer2;  // texture 102, sampler 103
    engine::Handle<engine::Image> layer3;  // texture 104, sampler 105
    engine::Handle<engine::Image> alpha;  // texture 106, sampler 107

    void texture_bindings(std::vector<engine::MaterialTexture>& out) const;
    static std::string fragment_shader();
};

using TerrainMaterial = engine::ExtendedMaterial<TerrainLayers>;

inline constexpr std::string_view TERRAIN_SHADER = "embedded://velmora_game/terrain.wesl";

// The material of a chunk whose layers name these texture handles (base first).
TerrainMaterial chunk_material(const std::vector<engine::Handle<engine::Image>>& textures,
                               const std::vector<std::uint32_t>& layers, engine::Handle<engine::Image> alpha);

// ---------------------------------------------------------------- spawning

// Resource: every model registered so far, by normalized path, and the placements
// spawned so far. A path is registered once, by the first tile that brings it.
// Resource: each layer texture's image, by path, shared by every tile that uses it.
struct LayerTextures {
    std::unordered_map<std::string, engine::Handle<engine::Image>> by_path;
};

struct DoodadModels {
    std::unordered_map<std::string, ModelAssets> models;
    std::unordered_set<std::uint64_t> placed;  // ModelPlacement keys
};

// Spawns the sub-meshes of `model` under `root`, and its world-object doodads of set 0
// or `doodad_set` whose models are registered, each with its own sub-meshes.
void spawn_model_children(engine::Commands& commands, engine::Entity root, const ModelAssets& model,
                          std::uint64_t doodad_set, const DoodadModels& models);

// The material a liquid surface of `kind` is drawn with.
engine::Handle<engine::StandardMaterial> liquid_material(engine::World& world, std::uint8_t kind);

// Update system: spawns finished tiles oldest first, at least one a frame and more while
// the frame's engine::LoadBudget lasts (without one, every finished tile).
void spawn_terrain(engine::World& world);

// Starts the nine tile threads, registers the terrain material and its shader, inserts
// `Pending`, `Ground`, `DoodadModels` and `collision::Colliders`, adds `spawn_terrain`.
class TerrainPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::terrain::TerrainPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace terrain
