// Spawning finished tiles: an App with the terrain's resources and `spawn_terrain`, fed
// through the pending list as the tile threads would.
#include <malloc.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "engine/assets/assets.hpp"
#include "engine/core/load_budget.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/render/light.hpp"
#include "world/terrain/terrain.hpp"
#include "world/water/water.hpp"

// The heap this program holds, counted at every allocation through new, and the most it
// held since the last mark: what the spawned walls really cost, allocator's rounding and
// passing moves included.
namespace heap {
// Atomic, because the replaced operators below serve every thread of the program.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t n) {
    // malloc may answer a request for 0 bytes with null, which would look like a failure here,
    // while operator new has to return a usable pointer for it. So at least one byte is asked for.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    // Counts what the allocator really set aside, not what was asked for. The atomic addition
    // returns the new total, so the peak below is taken from this very allocation.
    const std::size_t now = held += malloc_usable_size(p);
    std::size_t seen = peak.load();
    // Raises the peak only while this total is above it. If another thread changed the peak in
    // between, the exchange fails and loads the new value into `seen`, and the comparison is made
    // again; the loop needs no body.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void give(void* p) {
    // Deleting a null pointer is allowed and must leave the count alone.
    if (p != nullptr) {
        // The size has to be read before the block is freed; afterwards the pointer may no longer
        // be asked about.
        held -= malloc_usable_size(p);
        std::free(p);
    }
}

// Starts a new peak at what is held now, and returns that.
std::size_t mark() {
    // Lowers the peak to the present total, so an earlier and larger peak does not hide what the
    // measured stretch takes.
    peak = held.load();
    return peak;
}
}  // namespace heap

// Replaces the allocation functions for the whole test program, which is why they stand outside
// any namespace. New and delete must be replaced together, since each block counted and taken in
// `take` has to be counted off and freed in `give`.
void* operator new(std::size_t n) { return heap::take(n); }
void* operator new[](std::size_t n) { return heap::take(n); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
// The size handed over is not used: `give` asks the allocator again, so that it takes off the same
// rounded amount that `take` added.
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }

namespace {

using terrain::DoodadModels;
using terrain::Ground;
using terrain::LoadedModel;
using terrain::ModelPlacement;
using terrain::TerrainMaterial;
using terrain::TileData;

// With `clock`, frames are timed by it instead of the system clock.
engine::App spawn_app(std::shared_ptr<engine::Clock> clock = nullptr) {
    // Builds an app with just the plugins, stores and resources that the spawning needs. The water
    // materials are left out, so a test that wants them puts them in itself.
    engine::App app;
    if (clock) {
        app.insert_resource(engine::FrameClock{std::move(clock)});
    }
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                    engine::AssetPlugin{});
    app.init_asset<engine::Mesh>();
    app.init_asset<engine::StandardMaterial>();
    app.init_asset<TerrainMaterial>();
    // The resources start empty, so what a test finds in them later came from its own tiles.
    app.insert_resource(terrain::Pending{});
    app.insert_resource(Ground{});
    app.insert_resource(DoodadModels{});
    app.insert_resource(terrain::LayerTextures{});
    app.insert_resource(collision::Colliders{});
    // The one system added here runs once per app.update(), so a call of update() stands for one
    // frame of spawning.
    app.add_systems(engine::Update, &terrain::spawn_terrain);
    return app;
}

void push(engine::App& app, TileData tile) {
    // The resource is reached read-only, so its cell is copied and the tile pushed through the
    // copy. This works because both share one list; otherwise spawn_terrain would not see the
    // tile.
    pending::Cell<TileData> cell = app.world().resource<terrain::Pending>().tiles;
    cell.push(std::move(tile));
}

// Runs frames until every pushed tile is spawned and its walls are in.
void spawn_all(engine::App& app) {
    // Both lists have to run empty: a tile leaves the pending list when it is spawned, but its
    // walls may still be waiting in DoodadModels for later frames.
    const auto busy = [&] {
        return !app.world().resource<terrain::Pending>().tiles.empty() ||
               !app.world().resource<DoodadModels>().walls.empty();
    };
    // The bound on frames turns work that does not finish into a failed expectation instead of an
    // endless loop.
    for (int i = 0; i < 10'000 && busy(); ++i)
        app.update();
    EXPECT_FALSE(busy());
}

// An image whose first byte tells it apart.
engine::Image marked_image(std::uint8_t mark) {
    engine::Image image;
    image.width = 1;
    image.height = 1;
    // One pixel of four bytes. Tests read data[0] back through a material's handle to learn which
    // texture ended up there.
    image.data = {mark, 0, 0, 255};
    return image;
}

// The alpha map is marked 200, a value none of the layer textures in these tests uses. `layers`
// holds indices into the textures of the tile the chunk is put in, the base first.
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

// `model` must match the name a model is registered under, from this tile or an earlier one. `key`
// identifies the placement itself, so two placements with the same key are taken as one.
ModelPlacement placement(std::string model, std::uint64_t key, std::uint64_t doodad_set = 0) {
    ModelPlacement p;
    p.model = std::move(model);
    p.key = key;
    p.doodad_set = doodad_set;
    return p;
}

// Placed model roots: entities with a transform, no parent and no mesh.
std::size_t root_count(engine::World& world) {
    // Sub-meshes, terrain chunks and liquids carry a mesh and doodads have a parent, so only the
    // roots of placements are left.
    return world.query<engine::Transform>(engine::Without<engine::Parent, engine::Mesh3d>{}).count();
}

// Terrain chunks use TerrainMaterial and are not counted. Liquids use StandardMaterial too and
// would be, so this is meant for tiles without liquids.
std::size_t sub_mesh_count(engine::World& world) {
    return world.query<engine::Mesh3d, engine::MeshMaterial3d<engine::StandardMaterial>>().count();
}

// The system must get through a frame with an empty pending list and leave the resources as they
// were.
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
        // The budget is checked after a tile, not before it. With a budget of one step the first
        // tile uses it up; with two steps a second tile fits in the first frame and the third
        // waits for the next one; with a hundred all three come at once.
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
        // Equal bounds pin the budget to the value of the case, leaving no range in which it could
        // adapt.
        budget.min_ns = budget.max_ns = c.budget_ns;
        // The area ids are out of order on purpose, so spawning sorted by id would differ from
        // spawning by arrival.
        for (std::uint32_t area : {3u, 1u, 2u}) {
            TileData tile;
            tile.textures.push_back(marked_image(0));
            tile.chunks.push_back(chunk({0}));
            tile.ground.push_back(ground(area));
            push(app, std::move(tile));
        }
        // Refers to the list inside the app, so its size is current after each update.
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
        // Besides the ground records, each tile must have brought one drawn chunk with the terrain
        // material.
        EXPECT_EQ((app.world().query<engine::Mesh3d, engine::MeshMaterial3d<TerrainMaterial>>().count()), 3u);
    }
}

// The terrain material has a fixed place for a base and three more layers. Places the chunk has no
// layer for take its own base texture, not the tile's first: layers {4, 9} give 4, 9, 4, 4.
TEST(SpawnTerrain, MissingLayersRepeatTheBaseTexture) {
    struct Case {
        std::vector<std::uint32_t> layers;
        std::array<std::uint8_t, 4> marks;  // base, layer1, layer2, layer3
    } cases[] = {
        {{4}, {4, 4, 4, 4}}, {{4, 9}, {4, 9, 4, 4}}, {{1, 2, 3}, {1, 2, 3, 1}}, {{5, 6, 7, 8}, {5, 6, 7, 8}}};
    for (const Case& k : cases) {
        engine::App app = spawn_app();
        TileData tile;
        // Texture i carries the mark i, so the marks read back below are the layer indices
        // themselves.
        for (std::uint8_t i = 0; i < 10; ++i)
            tile.textures.push_back(marked_image(i));
        tile.chunks.push_back(chunk(k.layers));
        push(app, std::move(tile));
        app.update();
        engine::World& world = app.world();
        const auto& images = world.resource<engine::Assets<engine::Image>>();
        const auto& materials = world.resource<engine::Assets<TerrainMaterial>>();
        // The tile has one chunk, so the first result of the query is the only one.
        auto [e, handle] = *world.query<engine::MeshMaterial3d<TerrainMaterial>>().begin();
        const TerrainMaterial* m = materials.get(handle.handle);
        ASSERT_TRUE(m);
        // Follows a handle to its image in the store, so what is compared is the picture really
        // shown and not just the handle.
        const auto mark = [&](const engine::Handle<engine::Image>& h) { return images.get(h)->data[0]; };
        EXPECT_EQ(mark(m->base.base_color_texture), k.marks[0]);
        EXPECT_EQ(mark(m->extension.layer1), k.marks[1]);
        EXPECT_EQ(mark(m->extension.layer2), k.marks[2]);
        EXPECT_EQ(mark(m->extension.layer3), k.marks[3]);
        EXPECT_EQ(mark(m->extension.alpha), 200);
        // Full roughness with no reflectance and no metal keeps highlights off the ground.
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
        // Paths and textures are parallel lists: path i names texture i.
        TileData t;
        for (auto& [path, mark] : textures) {
            t.textures.push_back(marked_image(mark));
            t.texture_paths.push_back(path);
        }
        t.chunks.push_back(chunk({0, 1}));
        return t;
    };
    push(app, tile({{"tileset/grass.blp", 1}, {"tileset/rock.blp", 2}}));
    // The first tile is spawned on its own, so its two images are in the store before the others
    // ask for the same paths.
    app.update();
    // The same two paths in the other order and with other marks. If the tile kept its own images
    // its chunk would show (3, 4), and if sharing went by place instead of by path it would show
    // (1, 2); by path it is (2, 1).
    push(app, tile({{"tileset/rock.blp", 3}, {"tileset/grass.blp", 4}}));
    push(app, tile({{"tileset/sand.blp", 5}, {"tileset/grass.blp", 6}}));
    // Without paths there is nothing to share by, so this texture gets an image of its own. Its
    // chunk has one layer, which is repeated as layer 1, hence the pair (7, 7).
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
    // A query promises no order among entities, so the pairs are compared as a set.
    EXPECT_THAT(marks, testing::UnorderedElementsAre(std::pair<std::uint8_t, std::uint8_t>{1, 2},
                                                     std::pair<std::uint8_t, std::uint8_t>{2, 1},
                                                     std::pair<std::uint8_t, std::uint8_t>{5, 1},
                                                     std::pair<std::uint8_t, std::uint8_t>{7, 7}));
    // grass, rock, sand, the unnamed one and four alpha maps
    EXPECT_EQ(images.size(), 8u);
}

// The kind of a liquid is the index of its material, so kind 2 must show exactly the handle stored
// at place 2.
TEST(SpawnTerrain, LiquidsTakeTheWaterMaterialOfTheirKind) {
    engine::App app = spawn_app();
    water::WaterMaterials water;
    auto& store = app.world().resource_mut<engine::Assets<engine::StandardMaterial>>().write();
    for (std::uint8_t kind = 0; kind < 4; ++kind)
        water.materials[kind] = store.add(engine::StandardMaterial{});
    // Copied out first, because `water` is moved into the app on the next line.
    const engine::Handle<engine::StandardMaterial> magma = water.materials[2];
    app.insert_resource(std::move(water));
    TileData tile;
    tile.liquids.push_back({2, engine::Mesh{}});
    push(app, std::move(tile));
    app.update();
    // Liquids are spawned so that they cast no shadow, and this mark picks them out among
    // everything drawn with a StandardMaterial.
    auto query = app.world().query<engine::MeshMaterial3d<engine::StandardMaterial>>(
        engine::With<engine::NotShadowCaster>{});
    ASSERT_EQ(query.count(), 1u);
    EXPECT_EQ(std::get<1>(*query.begin()).handle, magma);
}

// With no WaterMaterials resource the spawning must supply materials of its own. It is not enough
// that the entities exist: each handle has to lead to a material in the store.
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

// A model is registered under its name once, and later copies are dropped. The two versions differ
// in size to show which one is used: two placements of the first give 2 + 2 sub-meshes, while
// keeping both versions would give 2 + 5.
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

// Neighbouring tiles can list the same placement, and its key keeps it from being spawned twice.
// Tiles b and c bring no models and rely on those registered from tile a.
TEST(SpawnTerrain, PlacementKeysSpawnEachPlacementOnce) {
    engine::App app = spawn_app();
    TileData a;
    a.models.emplace_back("rock.m2", model(1));
    a.models.emplace_back("hall.wmo", model(1));
    a.placements.push_back(placement("rock.m2", 1200));
    TileData b;
    b.placements.push_back(placement("rock.m2", 1200));
    TileData c;
    // World objects and other models number their placements separately. The offset moves this
    // 1200 away from the rock's 1200, so both are spawned.
    c.placements.push_back(placement("hall.wmo", 1200 + terrain::WMO_KEY_OFFSET));
    push(app, std::move(a));
    push(app, std::move(b));
    push(app, std::move(c));
    spawn_all(app);
    EXPECT_EQ(root_count(app.world()), 2u);
    EXPECT_EQ(app.world().resource<DoodadModels>().placed.size(), 2u);
}

// A placement without its model must not be recorded as placed; otherwise the same key from a
// later tile, one that does bring the model, would be skipped and the object would stay missing.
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
    // The placement below asks for set 2. Doodads of set 0 show with any choice, those of set 2
    // because they were asked for; set 1 and doodads in no set stay hidden.
    const std::size_t sets[] = {0, 1, 2, wmo::NO_SET};
    for (std::size_t set : sets) {
        wmo::WmoDoodad d;
        d.set = set;
        d.name = "chair_" + std::to_string(set) + ".mdx";
        // The x coordinate carries the set number, so the doodads that are shown can be recognised
        // by their place.
        d.transform.translation = glm::vec3(static_cast<float>(set % 100), 0, 0);
        hall.doodads.push_back(d);
    }
    // No tile brings a model for this name, so it must be passed over without leaving an entity
    // behind.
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
    // Doodads hang below the placed object, so they have a parent; their sub-meshes have one as
    // well but also a mesh, and are left out by the second filter.
    for (auto [e, t] :
         world.query<engine::Transform>(engine::With<engine::Parent>{}, engine::Without<engine::Mesh3d>{})) {
        shown.push_back(t.translation.x);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<float>{0.0f, 2.0f}));
    // One part of the hall and three for each of the two chairs shown.
    EXPECT_EQ(sub_mesh_count(world), 1u + 3u + 3u);
}

// A wall is given in the model's own space and must be moved with the placement. At (100, 0, 100)
// it stands in the plane x = 100 from z = 100 to 104, and the point at x = 100.2 is 0.2 away from
// it, inside the radius of 0.4.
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

// A world object of 4,096 small walls (2 x 3 units, one or two cells each) over a
// 128 x 128 unit plan, 40 bytes or so a wall in the grid.
LoadedModel small_walls_model() {
    LoadedModel m = model(1);
    for (int i = 0; i < 2048; ++i) {
        // 64 walls in a row, two units apart, and 32 rows four units apart. Two triangles make one
        // upright rectangle, so 2,048 rectangles give the 4,096 walls.
        const float x = static_cast<float>(i % 64) * 2.0f, z = static_cast<float>(i / 64) * 4.0f;
        m.collision.push_back({x, 0, z, x + 2, 0, z, x + 2, 3, z});
        m.collision.push_back({x, 0, z, x + 2, 3, z, x, 3, z});
    }
    return m;
}

// `count` placements of `path` on a grid across the zone, 100 units apart, keys from `first_key`.
void place_across_zone(TileData& tile, const std::string& path, std::uint32_t first_key,
                       std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        ModelPlacement p = placement(path, terrain::WMO_KEY_OFFSET + first_key + i);
        // The grid has 16 by 16 places, after which it starts again from the first: 1,024
        // placements put four on each place. They have different keys, so each of them counts.
        p.translation = glm::vec3(-800.0f + 100.0f * static_cast<float>(i % 16), 0.0f,
                                  -700.0f + 100.0f * static_cast<float>(i / 16 % 16));
        tile.placements.push_back(p);
    }
}

// Walls the hostile cases keep: those of the first model's first placement, and a hall's.
void expect_walls_kept(engine::World& world) {
    const auto& colliders = world.resource<collision::Colliders>();
    // The first placement stands at (-800, -700) with a wall along its z = 0 line, and this point
    // is 0.3 in front of it, within the radius of 0.4.
    EXPECT_TRUE(collision::blocked(colliders, {-800.0f + 1.0f, 0.0f, -700.0f + 0.3f}, 0.4f));
    // The nearest small walls run along z = 100, a whole unit away from this point, so only the
    // hall's own wall at x = 100 can block it.
    EXPECT_TRUE(collision::blocked(colliders, {100.2f, 0.0f, 101.0f}, 0.4f));
    EXPECT_LE(colliders.held_bytes, collision::MAX_ZONE_WALL_BYTES);
}

TEST(SpawnTerrain, WallsPastTheirBoundsAreLeftOutWithOneLineAndTheHeapStaysWithinThem) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    // Entities, materials and meshes of a thousand placements and more.
    constexpr std::size_t SPAWNING = 4 * MIB;
    // The messages are compared word for word, so a change of their wording in the terrain code
    // has to be made here too.
    const auto model_line = [](const char* model) {
        return fmt::format(
            "[terrain] model {}: walls left out, they would take more than the 16 MiB one "
            "model's walls may take",
            model);
    };
    const auto zone_line = [](const char* model) {
        return fmt::format(
            "[terrain] model {}: walls left out, with them the zone's walls would take more "
            "than 256 MiB",
            model);
    };
    const struct {
        const char* what;
        std::size_t models;  // each placed 1,024 times
        std::size_t held;  // by the grid before, as if other walls were there
        std::size_t grows;  // the heap may grow by at most this and SPAWNING
        std::vector<std::string> lines;
    } cases[] = {
        {"one model", 1, 0, 16 * MIB, {model_line("a.wmo")}},
        {"three models", 3, 0, 48 * MIB, {model_line("a.wmo"), model_line("b.wmo"), model_line("c.wmo")}},
        {"three models in a zone with 20 MiB left",
         3,
         collision::MAX_ZONE_WALL_BYTES - 20 * MIB,
         20 * MIB,
         {model_line("a.wmo"), zone_line("b.wmo"), zone_line("c.wmo")}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        engine::App app = spawn_app();
        // Only the byte count is raised; no walls are really there. This brings the zone close to
        // its bound without needing the memory for it.
        app.world().resource_mut<collision::Colliders>().write().held_bytes = k.held;
        TileData tile;
        LoadedModel hall = model(1);
        hall.collision.push_back({0, 0, 0, 0, 4, 0, 0, 0, 4});
        tile.models.emplace_back("hall.wmo", std::move(hall));
        // The keys of the small walls end below 3 * 1,024, so 100,000 cannot clash with any of
        // them.
        ModelPlacement p = placement("hall.wmo", terrain::WMO_KEY_OFFSET + 100'000);
        p.translation = glm::vec3(100.0f, 0.0f, 100.0f);
        tile.placements.push_back(p);
        for (std::size_t m = 0; m < k.models; ++m) {
            const std::string path(1, static_cast<char>('a' + m));
            tile.models.emplace_back(path + ".wmo", small_walls_model());
            // Each model gets its own range of 1,024 keys; if they overlapped, placements would be
            // taken as repeats and dropped.
            place_across_zone(tile, path + ".wmo", static_cast<std::uint32_t>(m) * 1024, 1024);
        }
        push(app, std::move(tile));

        // Marked after the tile is built and pushed, so its own memory is part of the starting
        // level and only the growth during spawning is measured.
        const std::size_t before = heap::mark();
        testing::internal::CaptureStderr();
        spawn_all(app);
        const std::string err = testing::internal::GetCapturedStderr();
        // The peak is compared, not the final level, so memory held only for a moment, as when a
        // list moves to a larger block, counts as well.
        EXPECT_LE(heap::peak - before, k.grows + SPAWNING);
        std::vector<std::string> lines;
        // Cuts the captured text at each newline. Hundreds of placements are refused, yet the
        // exact comparison below allows a single line per model.
        for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(err.substr(at, end - at));
        EXPECT_EQ(lines, k.lines);
        // Every placement shows; the first placement's walls and the other model's wall
        // are in the grid.
        EXPECT_EQ(root_count(app.world()), k.models * 1024 + 1);
        expect_walls_kept(app.world());
        const auto& models = app.world().resource<DoodadModels>().models;
        // Once a model has reached its bound its wall triangles are of no further use, so their
        // memory is given back.
        EXPECT_TRUE(models.at("a.wmo").collision.empty());
        EXPECT_LE(models.at("a.wmo").wall_bytes, collision::MAX_MODEL_WALL_BYTES);
        // The bound is really used up, not given up on early. One placement takes about 4,096 * 40
        // bytes, or 160 KiB, so roughly the first hundred fit and what stays free is well under 1
        // MiB.
        EXPECT_GT(models.at("a.wmo").wall_bytes, collision::MAX_MODEL_WALL_BYTES - MIB);
    }
}

// A large building: 20,480 small walls, five storeys of the plan above.
LoadedModel building_model() {
    LoadedModel hall = model(1);
    const LoadedModel storey = small_walls_model();
    for (int level = 0; level < 5; ++level) {
        // Each triangle is copied, so the storey itself stays at ground level for the next round.
        for (collision::WallTriangle t : storey.collision) {
            // A wall triangle is nine numbers, x, y and z for each corner, so the heights are at
            // 1, 4 and 7. The top storey is raised by 4 * 4 = 16 units.
            for (int v = 0; v < 3; ++v)
                t[3 * v + 1] += 4.0f * static_cast<float>(level);
            hall.collision.push_back(t);
        }
    }
    return hall;
}

// The walls of `count` placements of `model` across the zone, inserted at once.
std::size_t walls_placed(const LoadedModel& model, std::uint32_t count) {
    // Gives the number to compare with, by inserting the walls directly, without an app, frames or
    // a budget. Only the transforms of the placements are used, so the path can be empty.
    TileData tile;
    place_across_zone(tile, "", 0, count);
    collision::Colliders colliders;
    for (const ModelPlacement& p : tile.placements)
        EXPECT_TRUE(collision::insert_wall_triangles(colliders, model.collision, p.transform()).has_value());
    return colliders.triangles.size();
}

// The counterpart of the test above: ordinary large buildings must stay clear of the bounds and
// cause no message.
TEST(SpawnTerrain, ABuildingsWallsAreAllKept) {
    engine::App app = spawn_app();
    TileData tile;
    tile.models.emplace_back("hall.wmo", building_model());
    place_across_zone(tile, "hall.wmo", 1, 4);
    push(app, std::move(tile));
    testing::internal::CaptureStderr();
    spawn_all(app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(app.world().resource<collision::Colliders>().triangles.size(),
              walls_placed(building_model(), 4));
    // Four placements of 20,480 walls at about 40 bytes come to some 3.3 million bytes, below a
    // third of the 16 MiB one model may take.
    EXPECT_LT(app.world().resource<DoodadModels>().models.at("hall.wmo").wall_bytes,
              collision::MAX_MODEL_WALL_BYTES / 3);
}

TEST(SpawnTerrain, WallsGoInAStepAFrameOnceTheFramesLoadingTimeIsSpent) {
    engine::App app = spawn_app(std::make_shared<engine::SteppingClock>(1'000'000));
    engine::LoadBudget& budget = app.world().resource_mut<engine::LoadBudget>().write();
    // With no loading time at all, each frame does just the one step it is guaranteed, which makes
    // the steps visible from outside.
    budget.min_ns = budget.max_ns = 0;
    TileData tile;
    tile.models.emplace_back("hall.wmo", building_model());
    place_across_zone(tile, "hall.wmo", 1, 4);
    push(app, std::move(tile));
    const auto& colliders = app.world().resource<collision::Colliders>();
    std::vector<std::size_t> walls;  // after each frame
    // The first frame is let through by its number, because the list of waiting walls is still
    // empty before the tile has been spawned. After that an empty list means that the work is
    // done.
    for (int frame = 0; frame < 1000 && (frame == 0 || !app.world().resource<DoodadModels>().walls.empty());
         ++frame) {
        app.update();
        walls.push_back(colliders.triangles.size());
    }
    // Each placement's walls are counted, then added, over several steps: so frames.
    EXPECT_EQ(walls.back(), walls_placed(building_model(), 4));
    // Four placements with at least three frames each. Fewer would mean that several steps ran in
    // one frame despite the spent budget.
    EXPECT_GE(walls.size(), 4u * 3u);
    // The first frame spawns the tile and its placements; their walls come later.
    EXPECT_EQ(walls.front(), 0u);
    // No frame may add more walls than one step's worth, so a large building cannot hold up a
    // single frame.
    for (std::size_t i = 1; i < walls.size(); ++i)
        EXPECT_LE(walls[i] - walls[i - 1], collision::STEP_WORK) << i;
    EXPECT_EQ(root_count(app.world()), 4u);  // the placements themselves show at once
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
    // Goes through the whole store, so the meshes of chunks, liquids and model parts are all held
    // to the same rule.
    for (const auto& [id, mesh] : world.resource<engine::Assets<engine::Mesh>>().entries())
        EXPECT_EQ(mesh.usage, render_only) << "mesh " << id;
    std::size_t images = 0;
    for (const auto& [id, image] : world.resource<engine::Assets<engine::Image>>().entries()) {
        EXPECT_EQ(image.usage, render_only) << "image " << id;
        ++images;
    }
    // The exact numbers here and on the next line show that the loops really met each kind of
    // asset and did not pass over an empty store.
    EXPECT_EQ(images, 3u);  // the layer texture, the alpha map, the model's texture
    EXPECT_EQ(world.resource<engine::Assets<engine::Mesh>>().size(), 1u + 1u + 2u);  // chunk, liquid, parts
    EXPECT_EQ(world.resource<Ground>().chunks.size(), 1u);
    // The model's wall triangles stay with it after its placement is done, because a later tile
    // may place the same model again.
    EXPECT_EQ(world.resource<DoodadModels>().models.at("hall.wmo").collision.size(), 1u);
}
