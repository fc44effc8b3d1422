// The terrain's tile builder: one ADT tile of the zone, fetched and read on its own
// counted thread, becomes a plain `TileData` (chunk meshes with their alpha maps and
// ground records, the layer textures, the merged liquids, the model placements and
// every model they need), without engine handles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "base/pending.hpp"
#include "engine/assets/image.hpp"
#include "engine/core/transform.hpp"
#include "engine/render/mesh.hpp"
#include "qel_adt/adt.hpp"
#include "world/ground/ground.hpp"
#include "world/model/model.hpp"

namespace terrain {

// ---------------------------------------------------------------- the zone

// The map the zone's tiles (scene::FIRST_TILE_X and the rest) are read from.
inline constexpr std::string_view MAP_NAME = "kalimdor";

// A world object's placement key is its unique id plus this, keeping it apart from doodads.
inline constexpr std::uint64_t WMO_KEY_OFFSET = std::uint64_t{1} << 32;

// ---------------------------------------------------------------- tile results

// One map chunk ready to spawn.
struct TerrainChunk {
    engine::Mesh mesh;  // 145 grid vertices and 36 skirt ends, uv in cells (0..8)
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

// The part of a tile its map chunks make on their own, before anything is fetched.
struct TileTerrain {
    std::vector<TerrainChunk> chunks;  // one per qualifying map chunk, file order
    std::vector<GroundChunk> ground;  // same order as `chunks`
    std::vector<LiquidMesh> liquids;  // at most one per kind
    std::vector<std::uint32_t> texture_ids;  // MTEX indices the chunks' layers index, first use first
};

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

// The tile-building steps after the fetch, for the bytes of tile (x, y) already in hand;
// its path labels errors, and its sides on the zone's edge hang no skirts.
tl::expected<TileData, Error> build_tile_from_bytes(std::uint32_t x, std::uint32_t y,
                                                    std::span<const std::uint8_t> bytes,
                                                    SharedLoads* shared = nullptr);

// The chunk meshes with their skirts and alpha maps, the ground records and the merged
// liquids of tile (x, y), parsed; reads no file, prints nothing. A tile has 16 x 16 map
// chunks: one with more fails ("{path}: {n} map chunks, a tile has at most 256"), as each
// costs some 30 KB of meshes and alpha map, and a damaged or hostile file of 64 MiB
// could hold half a million.
tl::expected<TileTerrain, Error> build_tile_terrain(std::uint32_t x, std::uint32_t y,
                                                    const qel_adt::RootAdt& root);

// The decoded layer textures for the tile texture-id list, in list order.
tl::expected<std::vector<engine::Image>, Error> load_layer_textures(std::string_view path,
                                                                    const std::vector<std::string>& mtex,
                                                                    const std::vector<std::uint32_t>& ids,
                                                                    SharedLoads* shared = nullptr);

// Body of one tile thread: builds the tile and appends it to `tiles`, or prints
// "[terrain] failed to load tile (x, y): {}".
void tile_thread(pending::Cell<TileData> tiles, std::uint32_t x, std::uint32_t y,
                 SharedLoads* shared = nullptr);

}  // namespace terrain
