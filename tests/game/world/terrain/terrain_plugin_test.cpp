// The terrain plugin on a zone of nine hand-built tiles, some of them broken: each
// broken tile prints its line and the others still arrive; a broken model is only left out.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "engine/assets/assets.hpp"
#include "engine/assets/embedded.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "base/loads.hpp"
#include "support/temp_dir.hpp"
#include "tile_fixture.hpp"
#include "world/terrain/terrain.hpp"
#include "world/scene/scene.hpp"

namespace {

using namespace terrain_test;

// Waits (at most a minute) until every counted load of this program has finished.
void wait_for_loads() {
    // A steady clock keeps the limit right even if the system time is changed. Running out of time
    // is not reported here, so a caller that needs every load finished has to compare the two
    // counters itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (loading::LOADS_DONE.load() < loading::LOADS_STARTED.load() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Tile (x, y): one flat chunk at its corner, its area id x * 100 + y.
TileSpec zone_tile(std::uint32_t x, std::uint32_t y) {
    TileSpec spec;
    ChunkSpec chunk;
    // The tile's y goes into the first coordinate and its x into the second. Tile (30, 12), for
    // example, gets MIRROR - 6400 and MIRROR - 16000.
    chunk.position = {scene::MIRROR - static_cast<float>(y) * 533.33333f,
                      scene::MIRROR - static_cast<float>(x) * 533.33333f, 0.0f};
    // With y below 100 each tile gets its own number, so (29, 11) becomes 2911 and a test can tell
    // from the area ids which tiles arrived.
    chunk.area = x * 100 + y;
    spec.chunks = {chunk};
    return spec;
}

// Of the nine tiles only (29, 11), (30, 11), (30, 13) and (31, 11) are meant to arrive. The other
// five each fail in a different way.
void write_zone(const std::filesystem::path& root) {
    write_file(root / "tileset/grass.blp", plain_blp(0, 200, 0));
    // The file exists and starts with the right magic but ends after seven bytes, so it fails on
    // its content, unlike missing.blp, which is never written.
    write_file(root / "tileset/damaged.blp", {'B', 'L', 'P', '2', 1, 0, 0});
    write_file(root / "world/damaged.m2", {'M', 'D', '2', '0', 0, 1});
    for (std::uint32_t x = 29; x <= 31; ++x) {
        for (std::uint32_t y = 11; y <= 13; ++y) {
            const std::filesystem::path path = root / terrain::tile_path(x, y);
            if (x == 30 && y == 12) {
                continue;  // missing file
            }
            if (x == 31 && y == 13) {
                Bytes tex;  // a texture file, not a root tile
                tex.chunk("MVER", Bytes{}.u32(18)).chunk("MTEX", name_block({"a.blp"}));
                write_file(path, tex.v);
                continue;
            }
            TileSpec spec = zone_tile(x, y);
            if (x == 29 && y == 13) {
                spec.textures = {"tileset/missing.blp"};
            }
            if (x == 29 && y == 12) {
                spec.textures = {"tileset/damaged.blp"};
            }
            if (x == 30 && y == 11) {
                spec.models = {"world/damaged.m2"};
                // The placement makes the tile use the damaged model. The tile itself must still
                // arrive, as area 3011.
                spec.doodads = {{.unique_id = 1}};
            }
            Bytes bytes = root_tile(spec);
            if (x == 31 && y == 12) {
                bytes.v.resize(bytes.size() - 200);  // cut inside its map chunk
            }
            write_file(path, bytes.v);
        }
    }
}

TEST(TerrainPlugin, BrokenTilesPrintTheirLineAndTheOthersArrive) {
    test_support::TempDir dir;
    write_zone(dir.path());
    // The root has to be set before the terrain plugin is added, because adding it already starts
    // the loads.
    assets::set_asset_root(dir.path().string());

    testing::internal::CaptureStderr();
    // The counters cover the whole program, so other tests may have raised them; only the
    // difference belongs to this app.
    const std::uint64_t started_before = loading::LOADS_STARTED.load();
    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                    engine::AssetPlugin{});
    app.init_asset<engine::Mesh>();
    app.init_asset<engine::StandardMaterial>();
    app.add_plugins(terrain::TerrainPlugin{});
    // Nine loads start although only eight tile files were written: the missing tile is requested
    // too, and no frame has run yet.
    EXPECT_EQ(loading::LOADS_STARTED.load() - started_before, 9u);

    wait_for_loads();
    // Failed tiles count among the nine results as well, so nine frames are enough even at one
    // result a frame.
    for (int i = 0; i < 9; ++i)
        app.update();  // at least one tile a frame
    const std::string err = testing::internal::GetCapturedStderr();

    // This fails if the wait above ran into its time limit.
    EXPECT_EQ(loading::LOADS_DONE.load(), loading::LOADS_STARTED.load());
    std::vector<std::uint32_t> areas;
    for (const terrain::GroundChunk& g : app.world().resource<terrain::Ground>().chunks)
        areas.push_back(g.area_id);
    // Loads may finish in any order, so the ids are sorted before the comparison.
    std::sort(areas.begin(), areas.end());
    EXPECT_EQ(areas, (std::vector<std::uint32_t>{2911, 3011, 3013, 3111}));
    // One mesh for each surviving tile's single chunk; the damaged model adds none.
    EXPECT_EQ(app.world().query<engine::Mesh3d>().count(), 4u);
    EXPECT_TRUE(app.world().resource<terrain::DoodadModels>().models.empty());

    EXPECT_NE(err.find("[terrain] failed to load tile (30, 12): "), std::string::npos) << err;
    EXPECT_NE(err.find("[terrain] failed to load tile (31, 13): world/maps/kalimdor/kalimdor_31_13.adt: not "
                       "a root ADT\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[terrain] failed to load tile (29, 13): "), std::string::npos) << err;
    EXPECT_NE(err.find("tileset/missing.blp"), std::string::npos) << err;
    EXPECT_NE(err.find("[terrain] failed to load tile (29, 12): tileset/damaged.blp: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("[terrain] failed to load tile (31, 12): "), std::string::npos) << err;
    EXPECT_NE(err.find("[terrain] model world/damaged.m2: "), std::string::npos) << err;

    // The height of a spawned tile's chunk answers at its corner.
    const terrain::GroundChunk first = app.world().resource<terrain::Ground>().chunks.front();
    // A chunk runs from its origin toward -x and -z, so one unit that way lies inside it and not
    // on its edge.
    EXPECT_TRUE(
        app.world().resource<terrain::Ground>().height_at(first.origin_x - 1.0f, first.origin_z - 1.0f));
}

TEST(TerrainPlugin, RegistersTheTerrainShader) {
    engine::App app;
    app.add_plugins(engine::AssetPlugin{});
    app.init_asset<engine::Mesh>();
    app.init_asset<engine::StandardMaterial>();
    app.add_plugins(terrain::TerrainPlugin{});
    const auto text = app.world().resource<engine::EmbeddedAssets>().text(terrain::TERRAIN_SHADER);
    ASSERT_TRUE(text);
    // These are plain text searches, so even a change of spacing in "uv / 8.0" fails the test. The
    // division stretches the alpha map once over the chunk's 8 cells: uv 4 samples it at 0.5.
    for (const char* name :
         {"layer1_texture", "layer2_texture", "layer3_texture", "alpha_texture", "uv / 8.0"}) {
        EXPECT_NE(text->find(name), std::string_view::npos) << name;
    }
    wait_for_loads();  // the tile threads end before the program does
}

}  // namespace
