// The tile builder on hand-built root tiles read from a local asset folder.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "qel_adt/adt.hpp"
#include "support/temp_dir.hpp"
#include "tile_fixture.hpp"
#include "world/scene/scene.hpp"
#include "world/terrain/tile.hpp"
#include "world/wmo/wmo.hpp"

namespace {

using namespace terrain_test;

class TileBuilder : public ::testing::Test {
protected:
    void SetUp() override { assets::set_asset_root(dir.path().string()); }

    // A texture of one colour under the asset root.
    void texture(const std::string& path, std::uint8_t r, std::uint8_t g = 0, std::uint8_t b = 0) {
        write_file(dir.path() / path, plain_blp(r, g, b));
    }

    // Built as tile (x, y) of the map; the default is the zone's middle tile.
    tl::expected<terrain::TileData, terrain::Error> build(const TileSpec& spec, std::uint32_t x = 30,
                                                          std::uint32_t y = 12) {
        const Bytes bytes = root_tile(spec);
        return terrain::build_tile_from_bytes(x, y, bytes.v);
    }

    test_support::TempDir dir;
};

TEST_F(TileBuilder, ChunksShareOneTextureListInFirstUseOrder) {
    TileSpec spec;
    spec.textures.clear();
    for (int i = 0; i < 10; ++i) {
        spec.textures.push_back("t/" + std::to_string(i) + ".blp");
        texture(spec.textures.back(), static_cast<std::uint8_t>(10 * i));
    }
    spec.chunks = {ChunkSpec{.texture_ids = {7, 3}}, ChunkSpec{.texture_ids = {3, 9}}};
    auto tile = build(spec);
    ASSERT_TRUE(tile) << tile.error();
    ASSERT_EQ(tile->chunks.size(), 2u);
    EXPECT_EQ(tile->chunks[0].layers, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(tile->chunks[1].layers, (std::vector<std::uint32_t>{1, 2}));
    ASSERT_EQ(tile->textures.size(), 3u);
    const std::uint8_t reds[] = {70, 30, 90};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tile->textures[i].data[0], reds[i]) << i;
    EXPECT_EQ(tile->ground.size(), 2u);
}

TEST_F(TileBuilder, FifthLayerTextureIsNeverLoaded) {
    TileSpec spec;
    spec.textures = {"a.blp", "b.blp", "c.blp", "d.blp", "missing1.blp", "missing2.blp"};
    for (const char* t : {"a.blp", "b.blp", "c.blp", "d.blp"})
        texture(t, 1);
    spec.chunks = {ChunkSpec{.texture_ids = {0, 1, 2, 3, 4, 5}}};
    auto tile = build(spec);
    ASSERT_TRUE(tile) << tile.error();
    EXPECT_EQ(tile->textures.size(), 4u);
    EXPECT_EQ(tile->chunks[0].layers.size(), 4u);
}

TEST_F(TileBuilder, ChunksWithoutHeightsNormalsOrLayersContributeNothing) {
    texture("tileset/grass.blp", 1);
    const Bytes water = mclq_body(0.0f, 1.0f, {});
    TileSpec spec;
    spec.chunks = {
        ChunkSpec{.with_mcvt = false},
        ChunkSpec{.with_mcnr = false},
        ChunkSpec{.texture_ids = {}, .mclq = water},
        ChunkSpec{.area = 12},
    };
    auto tile = build(spec);
    ASSERT_TRUE(tile) << tile.error();
    ASSERT_EQ(tile->chunks.size(), 1u);
    ASSERT_EQ(tile->ground.size(), 1u);
    EXPECT_EQ(tile->ground[0].area_id, 12u);
    EXPECT_TRUE(tile->liquids.empty());
}

// Skirt triangles of a chunk mesh on each side, north, south, west and east: the side is
// that of the lower end they hang from (nine a side from vertex 145 on, in that order).
std::array<std::size_t, 4> skirt_triangles_by_side(const engine::Mesh& mesh) {
    std::array<std::size_t, 4> out{};
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const std::uint32_t lowest = std::max({mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]});
        if (lowest >= 145)
            ++out[std::min<std::size_t>((lowest - 145) / 9, 3)];
    }
    return out;
}

// Triangles of a chunk mesh that hang below its ground (a corner past the 145 grid vertices).
std::size_t skirt_triangles(const engine::Mesh& mesh) {
    const std::array<std::size_t, 4> sides = skirt_triangles_by_side(mesh);
    return sides[0] + sides[1] + sides[2] + sides[3];
}

TEST_F(TileBuilder, SkirtsHangOnlyWhereANeighbourInTheTileMayShowACrack) {
    texture("tileset/grass.blp", 1);
    // Chunk (x, y) of the tile at its place on the map's vertex grid, its ground flat at z.
    const auto chunk = [](std::uint32_t x, std::uint32_t y, float z) {
        const auto at = [](int cells) { return static_cast<float>(cells * (100.0 / 24.0)); };
        return ChunkSpec{.position = {at(2400 - 8 * static_cast<int>(y)), at(200 - 8 * static_cast<int>(x)), z},
                         .index_x = x,
                         .index_y = y};
    };
    TileSpec spec;
    ChunkSpec east = chunk(5, 4, 0.25f);  // higher all along the seam
    east.holes = 0x0001;  // cells (0..1, 0..1): two west and two north border cells
    ChunkSpec west = chunk(3, 4, -0.25f);  // lower all along the seam
    west.holes = 0x8000;  // cells (6..7, 6..7): two east and two south border cells
    ChunkSpec south = chunk(4, 5, 0.0f);
    south.with_mcvt = false;  // no ground at all
    spec.chunks = {chunk(4, 4, 0.0f), east, west, south, chunk(4, 3, 0.0f)};
    auto tile = build(spec);
    ASSERT_TRUE(tile) << tile.error();
    ASSERT_EQ(tile->chunks.size(), 4u);
    // Two triangles per border cell, sides north, south, west and east. The middle chunk:
    // one edge with its northern neighbour, nothing to close against to the south, below
    // its eastern neighbour, above its western one except next to that one's holes.
    EXPECT_EQ(skirt_triangles(tile->chunks[0].mesh), 2u * (0 + 0 + 6 + 0));
    // Not known past the tile's chunks; none under its own holes.
    EXPECT_EQ(skirt_triangles(tile->chunks[1].mesh), 2u * (6 + 8 + 6 + 8));
    EXPECT_EQ(skirt_triangles(tile->chunks[2].mesh), 2u * (8 + 6 + 8 + 0));
    EXPECT_EQ(skirt_triangles(tile->chunks[3].mesh), 2u * (8 + 0 + 8 + 8));
}

TEST_F(TileBuilder, SidesOnTheZonesEdgeHangNoSkirts) {
    texture("tileset/grass.blp", 1);
    struct Case {
        std::uint32_t tile_x, tile_y;  // the zone is tiles 29..31 by 11..13
        std::uint32_t chunk_x, chunk_y;
        std::array<std::size_t, 4> skirts;  // triangles north, south, west, east
    } cases[] = {
        {30, 12, 0, 0, {16, 16, 16, 16}},  // the middle tile: a neighbour on every side
        {29, 11, 0, 0, {0, 16, 0, 16}},  // the north-west corner
        {29, 11, 15, 15, {16, 16, 16, 16}},  // the same tile's inner corner
        {29, 11, 15, 0, {0, 16, 16, 16}},
        {31, 13, 15, 15, {16, 0, 16, 0}},  // the south-east corner
        {31, 12, 15, 0, {16, 16, 16, 0}},  // the east edge, tile (31, 11) to the north
        {30, 13, 4, 15, {16, 0, 16, 16}},
        {29, 13, 0, 15, {16, 0, 0, 16}},
        {31, 11, 15, 0, {0, 16, 16, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "tile (" << k.tile_x << ", " << k.tile_y << "), chunk ("
                                        << k.chunk_x << ", " << k.chunk_y << ")");
        TileSpec spec;
        spec.chunks = {ChunkSpec{.position = {10400.0f, 900.0f, 20.0f},
                                 .heights = std::vector<float>(145, 0.5f),
                                 .index_x = k.chunk_x,
                                 .index_y = k.chunk_y}};
        auto tile = build(spec, k.tile_x, k.tile_y);
        ASSERT_TRUE(tile) << tile.error();
        ASSERT_EQ(tile->chunks.size(), 1u);
        const engine::Mesh& mesh = tile->chunks[0].mesh;
        EXPECT_EQ(skirt_triangles_by_side(mesh), k.skirts);
        // The ground itself is the middle tile's, vertex for vertex and triangle for triangle.
        auto middle = build(spec);
        ASSERT_TRUE(middle) << middle.error();
        const engine::Mesh& inner = middle->chunks[0].mesh;
        EXPECT_EQ(mesh.positions, inner.positions);
        EXPECT_EQ(tile->ground[0].heights, middle->ground[0].heights);
        ASSERT_GE(mesh.indices.size(), 64u * 12u);
        EXPECT_EQ(std::vector(mesh.indices.begin(), mesh.indices.begin() + 64 * 12),
                  std::vector(inner.indices.begin(), inner.indices.begin() + 64 * 12));
    }
}

// The demo zone's corner tiles, where the chunks lie as the map places them: the skirts
// along each of the tile's sides, those past the zone's edge none, the others all.
TEST(DemoZoneTile, CornerTilesHangNoSkirtsAlongTheZonesEdge) {
    assets::set_asset_root(VELMORA_DEMO_ZONE);
    for (const auto& [x, y] : {std::pair{scene::FIRST_TILE_X, scene::FIRST_TILE_Y},
                               std::pair{scene::LAST_TILE_X, scene::LAST_TILE_Y}}) {
        SCOPED_TRACE(testing::Message() << "tile (" << x << ", " << y << ")");
        auto tile = terrain::build_tile(x, y);
        ASSERT_TRUE(tile) << tile.error();
        ASSERT_EQ(tile->chunks.size(), tile->ground.size());
        // The tile's sides in the scene: north and south in z, west and east in x.
        const float west = scene::MIRROR - static_cast<float>(x) * scene::TILE - scene::ORIGIN_Y;
        const float north = scene::MIRROR - static_cast<float>(y) * scene::TILE - scene::ORIGIN_X;
        const std::array<float, 4> lines{north, north - scene::TILE, west, west - scene::TILE};
        std::array<std::size_t, 4> along{};
        for (std::size_t i = 0; i < tile->chunks.size(); ++i) {
            const terrain::GroundChunk& g = tile->ground[i];
            const std::array<float, 4> sides{g.origin_z, g.origin_z - 8 * scene::CELL, g.origin_x,
                                             g.origin_x - 8 * scene::CELL};
            const std::array<std::size_t, 4> skirts = skirt_triangles_by_side(tile->chunks[i].mesh);
            for (std::size_t s = 0; s < 4; ++s)
                along[s] += std::abs(sides[s] - lines[s]) < 0.05f ? skirts[s] : 0;
        }
        // 16 chunks of 8 border cells, two triangles each, toward a tile of the zone.
        const auto beside = [](std::uint32_t tx, std::uint32_t ty) {
            return scene::is_zone_tile(tx, ty) ? std::size_t{16 * 8 * 2} : 0;
        };
        const std::array expected{beside(x, y - 1), beside(x, y + 1), beside(x - 1, y), beside(x + 1, y)};
        EXPECT_EQ(along, expected);
    }
}

TEST_F(TileBuilder, LiquidsMergePerKind) {
    texture("tileset/grass.blp", 1);
    const Bytes body = mclq_body(0.0f, 1.0f, {});
    TileSpec spec;
    spec.chunks = {
        ChunkSpec{.mclq = body},  // water
        ChunkSpec{.flags = 0x10, .mclq = body},  // magma
        ChunkSpec{.mclq = body},  // water again
        ChunkSpec{.flags = 0x08, .mclq = mclq_body(0.0f, 1.0f, {}, 0x0F)},  // ocean, every tile hidden
    };
    auto tile = build(spec);
    ASSERT_TRUE(tile) << tile.error();
    ASSERT_EQ(tile->liquids.size(), 2u);
    EXPECT_EQ(tile->liquids[0].kind, 0);
    EXPECT_EQ(tile->liquids[0].mesh.positions.size(), 162u);
    EXPECT_EQ(tile->liquids[1].kind, 2);
    EXPECT_EQ(tile->liquids[1].mesh.positions.size(), 81u);
}

TEST_F(TileBuilder, PlacementsResolveKeysScaleAndSets) {
    texture("tileset/grass.blp", 1);
    TileSpec spec;
    spec.models = {"World\\Tree.M2", "rock.m2"};
    spec.wmos = {"hall.wmo"};
    spec.doodads = {{.name_id = 1, .unique_id = 5, .position = {17000.0f, 1300.0f, 6000.0f}, .scale = 512},
                    {.name_id = 0, .unique_id = 6, .scale = 1024},
                    {.name_id = 9, .unique_id = 7}};  // no such MMID entry: dropped
    spec.wmo_placements = {{.name_id = 0, .unique_id = 5, .doodad_set = 2}};
    auto tile = build(spec);
    ASSERT_TRUE(tile) << tile.error();
    ASSERT_EQ(tile->placements.size(), 3u);
    const terrain::ModelPlacement& rock = tile->placements[0];
    EXPECT_EQ(rock.model, "rock.m2");
    EXPECT_EQ(rock.key, 5u);
    EXPECT_EQ(rock.scale, glm::vec3(0.5f));
    EXPECT_EQ(rock.doodad_set, 0u);
    EXPECT_FLOAT_EQ(rock.translation.x, 17066.666f - 17000.0f - 832.463f);
    EXPECT_FLOAT_EQ(rock.translation.y, 1300.0f - 1326.41f);
    EXPECT_FLOAT_EQ(rock.translation.z, 17066.666f - 6000.0f - 10311.3f);
    EXPECT_EQ(tile->placements[1].model, "world/tree.m2");
    EXPECT_EQ(tile->placements[1].scale, glm::vec3(1.0f));
    const terrain::ModelPlacement& hall = tile->placements[2];
    EXPECT_EQ(hall.model, "hall.wmo");
    EXPECT_EQ(hall.key, 4294967301u);
    EXPECT_EQ(hall.doodad_set, 2u);
    EXPECT_EQ(hall.scale, glm::vec3(1.0f));
}

TEST_F(TileBuilder, DroppedEmptyNameShiftsTheComputedOffsets) {
    // The reader drops the empty first name, so "hall.wmo" is matched at offset 0, not
    // at the 1 where the file has it.
    texture("tileset/grass.blp", 1);
    TileSpec spec;
    spec.wmos = {"", "hall.wmo"};
    spec.wmo_offsets = {1, 0};
    spec.wmo_placements = {{.name_id = 0, .unique_id = 1}, {.name_id = 1, .unique_id = 2}};
    auto tile = build(spec);
    ASSERT_TRUE(tile) << tile.error();
    ASSERT_EQ(tile->placements.size(), 1u);
    EXPECT_EQ(tile->placements[0].key, terrain::WMO_KEY_OFFSET + 2);
}

TEST_F(TileBuilder, FailuresNameTheTile) {
    texture("tileset/grass.blp", 1);
    const std::string path = "world/maps/kalimdor/kalimdor_30_12.adt";
    TileSpec no_texture;
    no_texture.chunks = {ChunkSpec{.texture_ids = {0, 3}}};
    TileSpec unreadable_texture;
    unreadable_texture.textures = {"tileset/gone.blp"};

    EXPECT_EQ(build(no_texture).error(), path + ": no texture 3");
    EXPECT_NE(build(unreadable_texture).error().find("tileset/gone.blp"), std::string::npos);

    Bytes tex_file;
    tex_file.chunk("MVER", Bytes{}.u32(18)).chunk("MTEX", name_block({"a.blp"}));
    EXPECT_EQ(terrain::build_tile_from_bytes(30, 12, tex_file.v).error(), path + ": not a root ADT");

    Bytes damaged = root_tile(TileSpec{});
    damaged.v.resize(damaged.size() - 300);
    EXPECT_FALSE(terrain::build_tile_from_bytes(30, 12, damaged.v));
}

TEST_F(TileBuilder, TerrainOfAParsedTileNeedsNoFiles) {
    // No texture under the asset root: the whole tile fails, its terrain does not.
    const Bytes water = mclq_body(0.0f, 1.0f, {});
    TileSpec spec;
    spec.textures = {"t/a.blp", "t/b.blp", "t/c.blp"};
    spec.chunks = {ChunkSpec{.texture_ids = {2, 0}, .mclq = water}, ChunkSpec{.with_mcnr = false},
                   ChunkSpec{.texture_ids = {0}, .area = 7}};
    const Bytes bytes = root_tile(spec);
    auto parsed = qel_adt::parse_adt(bytes.v);
    ASSERT_TRUE(parsed);
    ASSERT_NE(parsed->root(), nullptr);

    const auto built = terrain::build_tile_terrain(30, 12, *parsed->root());
    ASSERT_TRUE(built) << built.error();
    const terrain::TileTerrain& terrain = *built;
    EXPECT_EQ(terrain.texture_ids, (std::vector<std::uint32_t>{2, 0}));
    ASSERT_EQ(terrain.chunks.size(), 2u);
    EXPECT_EQ(terrain.chunks[0].layers, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(terrain.chunks[1].layers, (std::vector<std::uint32_t>{1}));
    ASSERT_EQ(terrain.ground.size(), 2u);
    EXPECT_EQ(terrain.ground[1].area_id, 7u);
    ASSERT_EQ(terrain.liquids.size(), 1u);
    EXPECT_EQ(terrain.liquids[0].mesh.positions.size(), 81u);
    EXPECT_NE(build(spec).error().find("t/c.blp"), std::string::npos);
}

TEST_F(TileBuilder, MoreMapChunksThanATileHoldsFailTheTile) {
    // Many map chunks may share one set of sub-chunks, so a small file can hold thousands,
    // each costing the builder tens of kilobytes.
    texture("tileset/grass.blp", 1);
    const std::string path = "world/maps/kalimdor/kalimdor_30_12.adt";
    for (const std::size_t count : {std::size_t{256}, std::size_t{257}}) {
        TileSpec spec;
        // Only the first qualifies: the count of map chunks fails the tile, not of meshes.
        spec.chunks.assign(count, ChunkSpec{.with_mcnr = false});
        spec.chunks[0].with_mcnr = true;
        auto tile = build(spec);
        if (count == 256) {
            ASSERT_TRUE(tile) << tile.error();
            EXPECT_EQ(tile->chunks.size(), 1u);
        } else {
            ASSERT_FALSE(tile);
            EXPECT_EQ(tile.error(), path + ": 257 map chunks, a tile has at most 256");
        }
    }
}

TEST_F(TileBuilder, MissingFileFailsWithTheFetchersError) {
    auto tile = terrain::build_tile(30, 12);
    ASSERT_FALSE(tile);
    EXPECT_NE(tile.error().find("world/maps/kalimdor/kalimdor_30_12.adt"), std::string::npos) << tile.error();
}

// ---------------------------------------------------------------- placements

TEST(Placement, RotationTurnsAboutSceneAxesInZXYOrder) {
    struct Case {
        std::array<float, 3> angles;
        glm::vec3 from, to;
    } cases[] = {
        {{0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
        {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
        {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
        // z first, then x: x -> y -> z.
        {{90, 0, 90}, {1, 0, 0}, {0, 0, 1}},
        // x first, then y: y -> z -> x.
        {{90, 90, 0}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Case& k : cases) {
        const glm::quat q = terrain::placement_rotation(k.angles);
        EXPECT_NEAR(glm::length(q), 1.0f, 1e-6f);
        EXPECT_NEAR(glm::length(q * k.from - k.to), 0.0f, 1e-5f)
            << k.angles[0] << " " << k.angles[1] << " " << k.angles[2];
    }
}

TEST(Placement, ModelsSortWorldObjectsFirstKeepingOrder) {
    std::vector<std::string> paths{"a.m2", "x.wmo", "b.m2", "y.wmo", "c.wmo.m2", "z.WMO"};
    terrain::sort_models_wmo_first(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"x.wmo", "y.wmo", "a.m2", "b.m2", "c.wmo.m2", "z.WMO"}));
}

TEST(Placement, NameOffsetsCountEachNameAndItsZero) {
    const auto names = terrain::name_offsets({"ab.m2", "C\\D.M2", "e"});
    EXPECT_EQ(names.at(0), "ab.m2");
    EXPECT_EQ(names.at(6), "c/d.m2");
    EXPECT_EQ(names.at(13), "e");
    EXPECT_EQ(names.size(), 3u);
}

TEST(Placement, TilePathNamesTheMapTwice) {
    EXPECT_EQ(terrain::tile_path(29, 11), "world/maps/kalimdor/kalimdor_29_11.adt");
}

}  // namespace

// ---------------------------------------------------------------- models

namespace models {

std::vector<std::string> loads;  // paths in the order the fake readers were asked

tl::expected<terrain::LoadedModel, std::string> fake_wmo(std::string_view path) {
    loads.emplace_back(path);
    terrain::LoadedModel m;
    for (const char* name : {"chair.mdx", "tree.m2", "lamp.mdx", "chair.mdx"}) {
        wmo::WmoDoodad d;
        d.name = name;
        d.set = 5;  // whatever the set, every doodad's model is loaded
        m.doodads.push_back(d);
    }
    return m;
}

tl::expected<terrain::LoadedModel, std::string> fake_m2(std::string_view path) {
    loads.emplace_back(path);
    if (path == "lamp.mdx")
        return tl::unexpected(std::string("lamp.m2: broken"));
    return terrain::LoadedModel{};
}

}  // namespace models

TEST(LoadModels, EachPathOnceWorldObjectsFirstThenTheirDoodads) {
    models::loads.clear();
    std::vector<terrain::ModelPlacement> placements(4);
    placements[0].model = "tree.m2";
    placements[1].model = "hall.wmo";
    placements[2].model = "tree.m2";
    placements[3].model = "rock.m2";
    testing::internal::CaptureStderr();
    auto loaded = terrain::load_models(placements, &models::fake_wmo, &models::fake_m2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(models::loads,
              (std::vector<std::string>{"hall.wmo", "tree.m2", "rock.m2", "chair.mdx", "lamp.mdx"}));
    std::vector<std::string> names;
    for (const auto& [path, model] : loaded)
        names.push_back(path);
    EXPECT_EQ(names, (std::vector<std::string>{"hall.wmo", "tree.m2", "rock.m2", "chair.mdx"}));
    EXPECT_EQ(err, "[terrain] model lamp.mdx: lamp.m2: broken\n");
}

TEST_F(TileBuilder, TileWhoseModelsAllFailStillArrives) {
    texture("tileset/grass.blp", 1);
    TileSpec spec;
    spec.models = {"gone.m2"};
    spec.wmos = {"gone.wmo"};
    spec.doodads = {{.unique_id = 1}};
    spec.wmo_placements = {{.unique_id = 2}};
    testing::internal::CaptureStderr();
    auto tile = build(spec);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tile) << tile.error();
    EXPECT_TRUE(tile->models.empty());
    EXPECT_EQ(tile->placements.size(), 2u);
    EXPECT_EQ(tile->chunks.size(), 1u);
    EXPECT_NE(err.find("[terrain] model gone.wmo: "), std::string::npos) << err;
    EXPECT_NE(err.find("[terrain] model gone.m2: "), std::string::npos) << err;
}

// Tiles built on their own threads with one SharedLoads: each shared file is read once,
// every tile gets its own copy, and a failure reaches every tile that asked.
TEST_F(TileBuilder, TilesSharingLoadsReadEachFileOnceAndEachGetACopy) {
    texture("tileset/grass.blp", 40);
    TileSpec spec;
    spec.textures = {"TILESET\\Grass.blp"};
    terrain::SharedLoads shared;
    std::vector<tl::expected<terrain::TileData, terrain::Error>> tiles(6);
    {
        std::vector<std::jthread> threads;
        for (auto& tile : tiles) {
            threads.emplace_back(
                [&] { tile = terrain::build_tile_from_bytes(30, 12, root_tile(spec).v, &shared); });
        }
    }
    std::filesystem::remove(dir.path() / "tileset/grass.blp");
    tiles.push_back(terrain::build_tile_from_bytes(30, 12, root_tile(spec).v, &shared));  // no read now
    for (const auto& tile : tiles) {
        ASSERT_TRUE(tile) << tile.error();
        ASSERT_EQ(tile->textures.size(), 1u);
        EXPECT_EQ(tile->textures[0].data[0], 40);
        EXPECT_EQ(tile->texture_paths, (std::vector<std::string>{"tileset/grass.blp"}));
    }
    EXPECT_NE(tiles[0]->textures[0].data.data(), tiles[1]->textures[0].data.data());

    std::atomic<int> calls = 0;
    const terrain::ModelLoader broken =
        [&](std::string_view) -> tl::expected<terrain::LoadedModel, std::string> {
        ++calls;
        return tl::unexpected(std::string("hall.wmo: broken"));
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shared.model("hall.wmo", broken).error(), "hall.wmo: broken");
    }
    EXPECT_EQ(calls.load(), 1);
}
