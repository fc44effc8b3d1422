// Spawning finished tiles: an App with the terrain's resources and `spawn_terrain`, fed
// through the pending list as the tile threads would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/assets/assets.hpp"
#include "engine/core/load_budget.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/render/light.hpp"
#include "world/terrain/terrain.hpp"
#include "world/water/water.hpp"

namespace {

using terrain::DoodadModels;
using terrain::Ground;
using terrain::LoadedModel;
using terrain::ModelPlacement;
using terrain::TerrainMaterial;
using terrain::TileData;

// With `clock`, frames are timed by it instead of the system clock.
engine::App spawn_app(std::shared_ptr<engine::Clock> clock = nullptr) {
    engine::App app;
    if (clock) {
        app.insert_resource(engine::FrameClock{std::move(clock)});
    }
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                    engine::AssetPlugin{});
    app.init_asset<engine::Mesh>();
    app.init_asset<engine::StandardMaterial>();
    app.init_asset<TerrainMaterial>();
    app.insert_resource(terrain::Pending{});
    app.insert_resource(Ground{});
    app.insert_resource(DoodadModels{});
    app.insert_resource(terrain::LayerTextures{});
    app.insert_resource(collision::Colliders{});
    app.add_systems(engine::Update, &terrain::spawn_terrain);
    return app;
}

void push(engine::App& app, TileData tile) {
    pending::Cell<TileData> cell = app.world().resource<terrain::Pending>().tiles;
    cell.push(std::move(tile));
}

// Runs frames until every pushed tile is spawned.
void spawn_all(engine::App& app) {
    for (int i = 0; i < 100 && !app.world().resource<terrain::Pending>().tiles.empty(); ++i)
        app.update();
}

// An image whose first byte tells it apart.
engine::Image marked_image(std::uint8_t mark) {
    engine::Image image;
    image.width = 1;
    image.height = 1;
    image.data = {mark, 0, 0, 255};
    return image;
}

terrain::TerrainChunk chunk(std::vector<std::uint32_t> layers) {
    return {engine::Mesh{}, marked_image(200), std::move(layers)};
}

terrain::GroundChunk ground(std::uint32_t area) {
    terrain::GroundChunk g;
    g.area_id = area;
    return g;
}

// A model with `parts` sub-meshes sharing one texture.
LoadedModel model(std::size_t parts) {
    LoadedModel m;
    m.textures.push_back(marked_image(1));
    for (std::size_t i = 0; i < parts; ++i)
        m.sub_meshes.push_back({engine::Mesh{}, 0, 0, false});
    return m;
}

ModelPlacement placement(std::string model, std::uint64_t key, std::uint64_t doodad_set = 0) {
    ModelPlacement p;
    p.model = std::move(model);
    p.key = key;
    p.doodad_set = doodad_set;
    return p;
}

// Placed model roots: entities with a transform, no parent and no mesh.
std::size_t root_count(engine::World& world) {
    return world.query<engine::Transform>(engine::Without<engine::Parent, engine::Mesh3d>{}).count();
}

std::size_t sub_mesh_count(engine::World& world) {
    return world.query<engine::Mesh3d, engine::MeshMaterial3d<engine::StandardMaterial>>().count();
}

TEST(SpawnTerrain, NothingBeforeAnyTileArrives) {
    engine::App app = spawn_app();
    app.update();
    EXPECT_TRUE(app.world().resource<Ground>().chunks.empty());
    EXPECT_TRUE(app.world().resource<collision::Colliders>().cells.empty());
    EXPECT_EQ(app.world().query<engine::Mesh3d>().count(), 0u);
}

TEST(SpawnTerrain, TilesSpawnInArrivalOrderAsLongAsTheFrameBudgetLasts) {
    // On a clock that steps at every reading, spawning a tile takes one step.
    constexpr std::uint64_t STEP = 1'000'000;
    const struct {
        std::uint64_t budget_ns;
        std::vector<std::size_t> spawned;  // after each frame
    } cases[] = {
        {0, {1, 2, 3}},  // a spent budget still spawns one a frame
        {STEP, {1, 2, 3}},
        {2 * STEP, {2, 3, 3}},
        {100 * STEP, {3, 3, 3}},
    };
    for (const auto& c : cases) {
        engine::App app = spawn_app(std::make_shared<engine::SteppingClock>(STEP));
        engine::LoadBudget& budget = app.world().resource_mut<engine::LoadBudget>().write();
        budget.min_ns = budget.max_ns = c.budget_ns;
        for (std::uint32_t area : {3u, 1u, 2u}) {
            TileData tile;
            tile.textures.push_back(marked_image(0));
            tile.chunks.push_back(chunk({0}));
            tile.ground.push_back(ground(area));
            push(app, std::move(tile));
        }
        const auto& chunks = app.world().resource<Ground>().chunks;
        std::vector<std::size_t> spawned;
        for (int frame = 0; frame < 3; ++frame) {
            app.update();
            spawned.push_back(chunks.size());
        }
        EXPECT_EQ(spawned, c.spawned) << c.budget_ns;
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].area_id, 3u);
        EXPECT_EQ(chunks[1].area_id, 1u);
        EXPECT_EQ(chunks[2].area_id, 2u);
        EXPECT_EQ((app.world().query<engine::Mesh3d, engine::MeshMaterial3d<TerrainMaterial>>().count()), 3u);
    }
}

TEST(SpawnTerrain, MissingLayersRepeatTheBaseTexture) {
    struct Case {
        std::vector<std::uint32_t> layers;
        std::array<std::uint8_t, 4> marks;  // base, layer1, layer2, layer3
    } cases[] = {
        {{4}, {4, 4, 4, 4}}, {{4, 9}, {4, 9, 4, 4}}, {{1, 2, 3}, {1, 2, 3, 1}}, {{5, 6, 7, 8}, {5, 6, 7, 8}}};
    for (const Case& k : cases) {
        engine::App app = spawn_app();
        TileData tile;
        for (std::uint8_t i = 0; i < 10; ++i)
            tile.textures.push_back(marked_image(i));
        tile.chunks.push_back(chunk(k.layers));
        push(app, std::move(tile));
        app.update();
        engine::World& world = app.world();
        const auto& images = world.resource<engine::Assets<engine::Image>>();
        const auto& materials = world.resource<engine::Assets<TerrainMaterial>>();
        auto [e, handle] = *world.query<engine::MeshMaterial3d<TerrainMaterial>>().begin();
        const TerrainMaterial* m = materials.get(handle.handle);
        ASSERT_TRUE(m);
        const auto mark = [&](const engine::Handle<engine::Image>& h) { return images.get(h)->data[0]; };
        EXPECT_EQ(mark(m->base.base_color_texture), k.marks[0]);
        EXPECT_EQ(mark(m->extension.layer1), k.marks[1]);
        EXPECT_EQ(mark(m->extension.layer2), k.marks[2]);
        EXPECT_EQ(mark(m->extension.layer3), k.marks[3]);
        EXPECT_EQ(mark(m->extension.alpha), 200);
        EXPECT_EQ(m->base.perceptual_roughness, 1.0f);
        EXPECT_EQ(m->base.reflectance, 0.0f);
        EXPECT_EQ(m->base.metallic, 0.0f);
        EXPECT_EQ(m->base.alpha_mode, engine::AlphaMode::Opaque);
    }
}

// Tiles naming the same layer texture share the first tile's image; other textures
// and tiles without paths keep their own.
TEST(SpawnTerrain, LayerTexturesOfOnePathAreSharedByEveryTile) {
    engine::App app = spawn_app();
    const auto tile = [](std::vector<std::pair<std::string, std::uint8_t>> textures) {
        TileData t;
        for (auto& [path, mark] : textures) {
            t.textures.push_back(marked_image(mark));
            t.texture_paths.push_back(path);
        }
        t.chunks.push_back(chunk({0, 1}));
        return t;
    };
    push(app, tile({{"tileset/grass.blp", 1}, {"tileset/rock.blp", 2}}));
    app.update();
    push(app, tile({{"tileset/rock.blp", 3}, {"tileset/grass.blp", 4}}));
    push(app, tile({{"tileset/sand.blp", 5}, {"tileset/grass.blp", 6}}));
    TileData unnamed;
    unnamed.textures.push_back(marked_image(7));
    unnamed.chunks.push_back(chunk({0}));
    push(app, std::move(unnamed));
    spawn_all(app);

    engine::World& world = app.world();
    const auto& images = world.resource<engine::Assets<engine::Image>>();
    const auto& materials = world.resource<engine::Assets<TerrainMaterial>>();
    std::vector<std::pair<std::uint8_t, std::uint8_t>> marks;  // base, layer 1 per chunk
    for (auto [e, handle] : world.query<engine::MeshMaterial3d<TerrainMaterial>>()) {
        const TerrainMaterial* m = materials.get(handle.handle);
        ASSERT_TRUE(m);
        marks.emplace_back(images.get(m->base.base_color_texture)->data[0],
                           images.get(m->extension.layer1)->data[0]);
    }
    EXPECT_THAT(marks, testing::UnorderedElementsAre(std::pair<std::uint8_t, std::uint8_t>{1, 2},
                                                     std::pair<std::uint8_t, std::uint8_t>{2, 1},
                                                     std::pair<std::uint8_t, std::uint8_t>{5, 1},
                                                     std::pair<std::uint8_t, std::uint8_t>{7, 7}));
    // grass, rock, sand, the unnamed one and four alpha maps
    EXPECT_EQ(images.size(), 8u);
}

TEST(SpawnTerrain, LiquidsTakeTheWaterMaterialOfTheirKind) {
    engine::App app = spawn_app();
    water::WaterMaterials water;
    auto& store = app.world().resource_mut<engine::Assets<engine::StandardMaterial>>().write();
    for (std::uint8_t kind = 0; kind < 4; ++kind)
        water.materials[kind] = store.add(engine::StandardMaterial{});
    const engine::Handle<engine::StandardMaterial> magma = water.materials[2];
    app.insert_resource(std::move(water));
    TileData tile;
    tile.liquids.push_back({2, engine::Mesh{}});
    push(app, std::move(tile));
    app.update();
    auto query = app.world().query<engine::MeshMaterial3d<engine::StandardMaterial>>(
        engine::With<engine::NotShadowCaster>{});
    ASSERT_EQ(query.count(), 1u);
    EXPECT_EQ(std::get<1>(*query.begin()).handle, magma);
}

TEST(SpawnTerrain, LiquidsShowWithoutTheWaterModule) {
    engine::App app = spawn_app();
    TileData tile;
    tile.liquids.push_back({0, engine::Mesh{}});
    tile.liquids.push_back({3, engine::Mesh{}});
    push(app, std::move(tile));
    app.update();
    const auto& store = app.world().resource<engine::Assets<engine::StandardMaterial>>();
    auto query = app.world().query<engine::MeshMaterial3d<engine::StandardMaterial>>(
        engine::With<engine::NotShadowCaster>{});
    ASSERT_EQ(query.count(), 2u);
    for (auto [e, m] : query)
        EXPECT_TRUE(store.get(m.handle));
}

TEST(SpawnTerrain, SharedModelIsRegisteredFromTheFirstTile) {
    engine::App app = spawn_app();
    TileData first;
    first.models.emplace_back("tree.m2", model(2));
    first.placements.push_back(placement("tree.m2", 1));
    TileData second;
    second.models.emplace_back("tree.m2", model(5));
    second.placements.push_back(placement("tree.m2", 2));
    push(app, std::move(first));
    push(app, std::move(second));
    spawn_all(app);
    const DoodadModels& models = app.world().resource<DoodadModels>();
    ASSERT_EQ(models.models.size(), 1u);
    EXPECT_EQ(models.models.at("tree.m2").sub_meshes.size(), 2u);
    EXPECT_EQ(root_count(app.world()), 2u);
    EXPECT_EQ(sub_mesh_count(app.world()), 4u);  // both placements use the first copy
}

TEST(SpawnTerrain, PlacementKeysSpawnEachPlacementOnce) {
    engine::App app = spawn_app();
    TileData a;
    a.models.emplace_back("rock.m2", model(1));
    a.models.emplace_back("hall.wmo", model(1));
    a.placements.push_back(placement("rock.m2", 1200));
    TileData b;
    b.placements.push_back(placement("rock.m2", 1200));
    TileData c;
    c.placements.push_back(placement("hall.wmo", 1200 + terrain::WMO_KEY_OFFSET));
    push(app, std::move(a));
    push(app, std::move(b));
    push(app, std::move(c));
    spawn_all(app);
    EXPECT_EQ(root_count(app.world()), 2u);
    EXPECT_EQ(app.world().resource<DoodadModels>().placed.size(), 2u);
}

TEST(SpawnTerrain, PlacementOfAMissingModelWaitsForATileThatBringsIt) {
    engine::App app = spawn_app();
    TileData early;  // failed to load the model itself
    early.placements.push_back(placement("bush.m2", 7));
    push(app, std::move(early));
    app.update();
    EXPECT_EQ(root_count(app.world()), 0u);
    EXPECT_TRUE(app.world().resource<DoodadModels>().placed.empty());

    TileData later;
    later.models.emplace_back("bush.m2", model(1));
    later.placements.push_back(placement("bush.m2", 7));
    push(app, std::move(later));
    app.update();
    EXPECT_EQ(root_count(app.world()), 1u);
}

TEST(SpawnTerrain, WorldObjectShowsDoodadsOfSetZeroAndItsOwnSet) {
    engine::App app = spawn_app();
    LoadedModel hall = model(1);
    const std::size_t sets[] = {0, 1, 2, wmo::NO_SET};
    for (std::size_t set : sets) {
        wmo::WmoDoodad d;
        d.set = set;
        d.name = "chair_" + std::to_string(set) + ".mdx";
        d.transform.translation = glm::vec3(static_cast<float>(set % 100), 0, 0);
        hall.doodads.push_back(d);
    }
    wmo::WmoDoodad unregistered;
    unregistered.name = "lamp.mdx";
    hall.doodads.push_back(unregistered);
    TileData tile;
    tile.models.emplace_back("hall.wmo", std::move(hall));
    for (std::size_t set : sets)
        tile.models.emplace_back("chair_" + std::to_string(set) + ".mdx", model(3));
    tile.placements.push_back(placement("hall.wmo", terrain::WMO_KEY_OFFSET + 1, 2));
    push(app, std::move(tile));
    app.update();

    engine::World& world = app.world();
    // Doodad entities: children with a transform but no mesh.
    std::vector<float> shown;
    for (auto [e, t] :
         world.query<engine::Transform>(engine::With<engine::Parent>{}, engine::Without<engine::Mesh3d>{})) {
        shown.push_back(t.translation.x);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<float>{0.0f, 2.0f}));
    EXPECT_EQ(sub_mesh_count(world), 1u + 3u + 3u);
}

TEST(SpawnTerrain, WallTrianglesArePlacedWithEachWorldObject) {
    engine::App app = spawn_app();
    LoadedModel hall = model(0);
    hall.collision.push_back({0, 0, 0, 0, 4, 0, 0, 0, 4});  // a wall in the x = 0 plane
    TileData tile;
    tile.models.emplace_back("hall.wmo", std::move(hall));
    ModelPlacement p = placement("hall.wmo", terrain::WMO_KEY_OFFSET + 9);
    p.translation = glm::vec3(100.0f, 0.0f, 100.0f);
    tile.placements.push_back(p);
    push(app, std::move(tile));
    app.update();
    const auto& colliders = app.world().resource<collision::Colliders>();
    EXPECT_TRUE(collision::blocked(colliders, {100.2f, 0.0f, 101.0f}, 0.4f));
    EXPECT_FALSE(collision::blocked(colliders, {1.0f, 0.0f, 1.0f}, 0.4f));
    // A model without sub-meshes still registers with its wall triangles.
    EXPECT_TRUE(app.world().resource<DoodadModels>().models.at("hall.wmo").sub_meshes.empty());
}

TEST(SpawnTerrain, WallsPastTheModelsBoundAreLeftOutWithOneLine) {
    engine::App app = spawn_app();
    // Steep triangles over a 1,600 unit square, some twenty thousand cells each: one
    // placement of the model fits its bound, the second would pass it, and so would any
    // later one however small.
    const collision::WallTriangle wide{-800, 0, -700, 760, 0, -700, 0, 3000, 880};
    collision::Colliders scratch;
    const std::size_t each = collision::insert_wall_triangles(scratch, {wide}, engine::Transform{}).value();
    const std::size_t count = collision::MAX_MODEL_ENTRIES / each;
    ASSERT_GE(count, 1u);
    LoadedModel huge = model(1);
    huge.collision.assign(count, wide);
    LoadedModel hall = model(1);
    hall.collision.push_back({0, 0, 0, 0, 4, 0, 0, 0, 4});
    TileData tile;
    tile.models.emplace_back("huge.wmo", std::move(huge));
    tile.models.emplace_back("hall.wmo", std::move(hall));
    for (std::uint32_t key = 1; key <= 3; ++key)
        tile.placements.push_back(placement("huge.wmo", terrain::WMO_KEY_OFFSET + key));
    ModelPlacement p = placement("hall.wmo", terrain::WMO_KEY_OFFSET + 4);
    p.translation = glm::vec3(100.0f, 0.0f, 100.0f);
    tile.placements.push_back(p);
    push(app, std::move(tile));
    testing::internal::CaptureStderr();
    app.update();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[terrain] model huge.wmo: walls left out, they would take more than 4194304 grid entries\n");
    // Every placement shows; the first placement's walls and the other model's wall are
    // in the grid.
    EXPECT_EQ(root_count(app.world()), 4u);
    const auto& colliders = app.world().resource<collision::Colliders>();
    EXPECT_EQ(colliders.triangles.size(), count + 1);
    EXPECT_TRUE(collision::blocked(colliders, {100.2f, 0.0f, 101.0f}, 0.4f));
    EXPECT_TRUE(app.world().resource<DoodadModels>().models.at("huge.wmo").collision.empty());
}

}  // namespace

// What only the GPU reads goes to the stores render-only, to be emptied once uploaded;
// the ground and the walls the walk asks about live apart and stay.
TEST(SpawnTerrain, MeshesMapsAndTexturesAreRenderOnly) {
    engine::App app = spawn_app();
    LoadedModel hall = model(2);
    hall.collision.push_back({0, 0, 0, 0, 4, 0, 0, 0, 4});
    TileData tile;
    tile.textures.push_back(marked_image(0));
    tile.chunks.push_back(chunk({0}));
    tile.ground.push_back(ground(5));
    tile.liquids.push_back({0, engine::Mesh{}});
    tile.models.emplace_back("hall.wmo", std::move(hall));
    tile.placements.push_back(placement("hall.wmo", terrain::WMO_KEY_OFFSET + 1));
    push(app, std::move(tile));
    app.update();

    engine::World& world = app.world();
    const auto render_only = engine::AssetUsage::RenderOnly;
    for (const auto& [id, mesh] : world.resource<engine::Assets<engine::Mesh>>().entries())
        EXPECT_EQ(mesh.usage, render_only) << "mesh " << id;
    std::size_t images = 0;
    for (const auto& [id, image] : world.resource<engine::Assets<engine::Image>>().entries()) {
        EXPECT_EQ(image.usage, render_only) << "image " << id;
        ++images;
    }
    EXPECT_EQ(images, 3u);  // the layer texture, the alpha map, the model's texture
    EXPECT_EQ(world.resource<engine::Assets<engine::Mesh>>().size(), 1u + 1u + 2u);  // chunk, liquid, parts
    EXPECT_EQ(world.resource<Ground>().chunks.size(), 1u);
    EXPECT_EQ(world.resource<DoodadModels>().models.at("hall.wmo").collision.size(), 1u);
}
