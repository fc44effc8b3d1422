// Where things lie in the demo zone: its tiles, features, textures, models and model
// placements. The tool's writers build the files from this, and the tests that check
// the zone read the same facts, so both speak of the same counts and places.
//
// Game axes: X grows to the north, Y to the west, Z up. The scene origin is the game
// point (10311.3, 832.463, 1326.41) and lies in tile (30, 12).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "blp.hpp"
#include "pattern.hpp"

namespace demo::layout {

constexpr double TILE_SIZE = 1600.0 / 3.0;  // 533.333
constexpr double CHUNK_SIZE = TILE_SIZE / 16.0;
constexpr double CELL_SIZE = CHUNK_SIZE / 8.0;
constexpr double MAP_EDGE = 32.0 * TILE_SIZE;  // 17066.666: placements are mirrored against it

constexpr double ORIGIN_X = 10311.3;
constexpr double ORIGIN_Y = 832.463;
constexpr double ORIGIN_Z = 1326.41;

constexpr int FIRST_TILE_X = 29, LAST_TILE_X = 31;  // tile x runs toward smaller game Y
constexpr int FIRST_TILE_Y = 11, LAST_TILE_Y = 13;  // tile y runs toward smaller game X
constexpr int CHUNKS_PER_TILE = 256;

inline std::string tile_path(int x, int y) {
    return "world/maps/kalimdor/kalimdor_" + std::to_string(x) + "_" + std::to_string(y) + ".adt";
}

// Game X of the north edge of chunk row `chunk_y` of tile row `tile_y`, and game Y of
// the west edge of chunk column `chunk_x` of tile column `tile_x`.
inline double chunk_north_x(int tile_y, int chunk_y) {
    return MAP_EDGE - tile_y * TILE_SIZE - chunk_y * CHUNK_SIZE;
}
inline double chunk_west_y(int tile_x, int chunk_x) {
    return MAP_EDGE - tile_x * TILE_SIZE - chunk_x * CHUNK_SIZE;
}

// ---------------------------------------------------------------- features
// Offsets from the origin in game X (north) and Y (west), and a radius.
struct Spot {
    double north = 0;
    double west = 0;
    double radius = 0;
};

constexpr double PLAZA_Z = 1326.0;  // the flat ground around the origin
constexpr Spot PLAZA{20, 0, 45};  // flattened around the origin and the tower
constexpr Spot TOWER{40, 0, 0};  // the world object, its door facing the origin
constexpr Spot LAKE{-150, 250, 100};  // water surface over a basin
constexpr double LAKE_DEPTH = 15;  // basin depth below the surrounding flat
constexpr Spot MOUND{260, 120, 60};  // a steep, rocky hill
constexpr double MOUND_HEIGHT = 45;
constexpr Spot MAGMA{350, -300, 28};  // a small magma pool
constexpr double MAGMA_DEPTH = 8;

// Areas by global chunk (0..47 across the zone, west to east and north to south): the
// west and north part, a glade inside it, and the rest (holding the origin).
inline std::uint32_t area_of_chunk(int global_x, int global_y, std::uint32_t west, std::uint32_t glade,
                                   std::uint32_t east) {
    if (global_x >= 10 && global_x < 12 && global_y >= 20 && global_y < 22)
        return glade;
    if (global_x < 20 || global_y < 16)
        return west;
    return east;
}

// Map chunks with holes (global chunk x, y, low-resolution hole mask).
struct Holes {
    int global_x, global_y;
    std::uint16_t mask;
};
constexpr std::array<Holes, 2> HOLES{{{30, 36, 0x0660}, {5, 40, 0x8001}}};

// ---------------------------------------------------------------- textures
struct TextureFile {
    const char* name;  // as the data files write it
    const char* path;  // the game-file path it is fetched from
    BlpKind kind;
    std::uint32_t size;  // width and height
};

// The terrain's layer textures, in MTEX order: grass is every chunk's base layer.
enum LayerTexture : std::uint32_t { GRASS, DIRT, SAND, ROCK, FLOWERS, LAYER_TEXTURE_COUNT };
constexpr std::array<TextureFile, LAYER_TEXTURE_COUNT> LAYER_TEXTURES{{
    {"Tileset\\Demo\\DemoGrass.blp", "tileset/demo/demograss.blp", BlpKind::Dxt1, 256},
    {"Tileset\\Demo\\DemoDirt.blp", "tileset/demo/demodirt.blp", BlpKind::PalettizedOld, 256},
    {"Tileset\\Demo\\DemoSand.blp", "tileset/demo/demosand.blp", BlpKind::Dxt3, 256},
    {"Tileset\\Demo\\DemoRock.blp", "tileset/demo/demorock.blp", BlpKind::Dxt5, 256},
    {"Tileset\\Demo\\DemoFlowers.blp", "tileset/demo/demoflowers.blp", BlpKind::Jpeg, 256},
}};

// ---------------------------------------------------------------- models
// The world object: a stone tower with a door, walls, a floor and a roof.
constexpr const char* TOWER_NAME = "World\\wmo\\Demo\\DemoTower.wmo";
constexpr const char* TOWER_PATH = "world/wmo/demo/demotower.wmo";
constexpr std::array<const char*, 2> TOWER_GROUP_PATHS{"world/wmo/demo/demotower_000.wmo",
                                                       "world/wmo/demo/demotower_001.wmo"};
constexpr std::array<TextureFile, 3> TOWER_TEXTURES{{
    {"World\\wmo\\Demo\\DemoStone.blp", "world/wmo/demo/demostone.blp", BlpKind::Dxt1, 128},
    {"World\\wmo\\Demo\\DemoPlanks.blp", "world/wmo/demo/demoplanks.blp", BlpKind::Dxt3, 128},
    {"World\\wmo\\Demo\\DemoRoof.blp", "world/wmo/demo/demoroof.blp", BlpKind::Palettized, 128},
}};
constexpr std::uint32_t TOWER_DOODAD_SETS = 2;
constexpr std::uint32_t TOWER_DOODADS = 4;  // two in each set
constexpr std::uint16_t TOWER_DOODAD_SET = 1;  // the set the placement shows

// The doodad models, in MMDX order.
enum DoodadModel : std::uint32_t { TREE, BOULDER, BARREL, DOODAD_MODEL_COUNT };
struct DoodadFile {
    const char* name;  // as the tiles and the world object write it
    const char* path;  // the game-file path it is fetched from
    std::array<TextureFile, 2> textures;
    std::uint32_t texture_count;
};
constexpr std::array<DoodadFile, DOODAD_MODEL_COUNT> DOODADS{{
    {"World\\Demo\\Doodads\\DemoTree.mdx",
     "world/demo/doodads/demotree.m2",
     {{{"World\\Demo\\Doodads\\DemoBark.blp", "world/demo/doodads/demobark.blp", BlpKind::Dxt1, 64},
       {"World\\Demo\\Doodads\\DemoLeaves.blp", "world/demo/doodads/demoleaves.blp", BlpKind::Dxt5, 128}}},
     2},
    {"World\\Demo\\Doodads\\DemoBoulder.mdx",
     "world/demo/doodads/demoboulder.m2",
     {{{"World\\Demo\\Doodads\\DemoBoulder.blp", "world/demo/doodads/demoboulder.blp", BlpKind::Palettized,
        64},
       {}}},
     1},
    {"World\\Demo\\Doodads\\DemoBarrel.mdx",
     "world/demo/doodads/demobarrel.m2",
     {{{"World\\Demo\\Doodads\\DemoBarrel.blp", "world/demo/doodads/demobarrel.blp", BlpKind::Jpeg, 64}, {}}},
     1},
}};

// ---------------------------------------------------------------- light
// The parameters of the local light around the origin, the light the game picks.
constexpr std::uint32_t ZONE_LIGHT_PARAMS = 3;

// ---------------------------------------------------------------- placements
struct Placement {
    std::uint32_t model = 0;  // a DoodadModel
    double north = 0;  // offset from the origin in game X
    double west = 0;  // offset from the origin in game Y
    float yaw = 0;  // degrees about the up axis
    std::uint16_t scale = 1024;
    std::uint32_t unique_id = 0;
};

constexpr std::uint32_t TOWER_UNIQUE_ID = 1;
// The boulder on the border of tiles (30, 12) and (30, 13), which both tiles list.
constexpr std::uint32_t SHARED_UNIQUE_ID = 2;

inline bool near(const Spot& spot, double north, double west, double margin) {
    return std::hypot(north - spot.north, west - spot.west) < spot.radius + margin;
}

// Every doodad placement of the zone: a few set by hand near the origin, the rest
// scattered over the zone by a hash, away from the water, the magma and the plaza.
inline std::vector<Placement> doodad_placements() {
    std::vector<Placement> out{
        {BOULDER, -(ORIGIN_X - (MAP_EDGE - 13 * TILE_SIZE)), -60, 30, 1536, SHARED_UNIQUE_ID},
        {BARREL, 30, 10, 0, 1024, 3},
        {BARREL, 31, -11, 45, 1024, 4},
        {TREE, 62, 32, 10, 1024, 5},
        {TREE, 58, -36, 80, 1200, 6},
        {TREE, -15, 42, 150, 900, 7},
        {BOULDER, 12, -30, 200, 1024, 8},
    };
    std::uint32_t next_id = 100;
    for (int gy = 0; gy < 48; ++gy)
        for (int gx = 0; gx < 48; ++gx) {
            float roll = hash01(gx, gy, 7);
            if (roll > 0.14f)
                continue;
            std::uint32_t model = roll < 0.025f ? BOULDER : TREE;
            // A point inside the chunk, at least 2 units from its edges.
            double north =
                chunk_north_x(FIRST_TILE_Y, gy) - 2 - hash01(gx, gy, 8) * (CHUNK_SIZE - 4) - ORIGIN_X;
            double west =
                chunk_west_y(FIRST_TILE_X, gx) - 2 - hash01(gx, gy, 9) * (CHUNK_SIZE - 4) - ORIGIN_Y;
            if (near(LAKE, north, west, 25) || near(MAGMA, north, west, 30) || near(PLAZA, north, west, 30))
                continue;
            auto yaw = static_cast<float>(std::floor(hash01(gx, gy, 10) * 360));
            auto scale = static_cast<std::uint16_t>(800 + std::floor(hash01(gx, gy, 11) * 600));
            out.push_back({model, north, west, yaw, scale, next_id++});
        }
    return out;
}

// Whether the tile (x, y) lists a point: every tile within one unit of it does, so a
// point on a tile border is listed by both tiles.
inline bool tile_lists(int tile_x, int tile_y, double north, double west) {
    double x = ORIGIN_X + north, y = ORIGIN_Y + west;
    double north_edge = MAP_EDGE - tile_y * TILE_SIZE, west_edge = MAP_EDGE - tile_x * TILE_SIZE;
    return x <= north_edge + 1 && x >= north_edge - TILE_SIZE - 1 && y <= west_edge + 1 &&
           y >= west_edge - TILE_SIZE - 1;
}

}  // namespace demo::layout
