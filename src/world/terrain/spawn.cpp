// Spawning: the one place where finished tiles meet the entity world and the asset
// store. Each frame `spawn_terrain` takes the tiles the threads have appended, oldest
// first and as many as the frame's loading time allows, and spawns their liquids,
// ground chunks and placed models. The chunk meshes, alpha maps, textures and model
// meshes go to the stores as render-only: once uploaded only the GPU holds them. The
// placed world objects' walls follow, a bounded step at a time in the frame's loading
// time, since a damaged or hostile tile's can take seconds to list.

#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "engine/assets/assets.hpp"
#include "engine/core/load_budget.hpp"
#include "engine/core/visibility.hpp"
#include "engine/render/light.hpp"
#include "world/terrain/terrain.hpp"
#include "world/water/water.hpp"

namespace terrain {

// ---------------------------------------------------------------- material

void TerrainLayers::texture_bindings(std::vector<engine::MaterialTexture>& out) const {
    out.push_back({100, 101, "layer1_texture", layer1});
    out.push_back({102, 103, "layer2_texture", layer2});
    out.push_back({104, 105, "layer3_texture", layer3});
    out.push_back({106, 107, "alpha_texture", alpha});
}

std::string TerrainLayers::fragment_shader() { return std::string(TERRAIN_SHADER); }

TerrainMaterial chunk_material(const std::vector<engine::Handle<engine::Image>>& textures,
                               const std::vector<std::uint32_t>& layers,
                               engine::Handle<engine::Image> alpha) {
    // A missing layer repeats the base texture; its alpha channel is 0 anyway.
    const auto layer = [&](std::size_t i) { return textures.at(layers.at(i < layers.size() ? i : 0)); };
    TerrainMaterial material;
    material.base.base_color_texture = layer(0);
    material.base.perceptual_roughness = 1.0f;
    material.base.metallic = 0.0f;
    material.base.reflectance = 0.0f;
    material.extension = TerrainLayers{layer(1), layer(2), layer(3), std::move(alpha)};
    return material;
}

// ---------------------------------------------------------------- liquids

engine::Handle<engine::StandardMaterial> liquid_material(engine::World& world, std::uint8_t kind) {
    if (const auto* water = world.get_resource<water::WaterMaterials>()) {
        return water->material(kind);
    }
    // Without the water module the surfaces still show, in the untextured tints.
    water::WaterMaterials& plain = world.local<water::WaterMaterials>();
    if (plain.materials.empty()) {
        plain.materials = water::make_materials(world);
    }
    return plain.material(kind);
}

// ---------------------------------------------------------------- models

void spawn_model_children(engine::Commands& commands, engine::Entity root, const ModelAssets& model,
                          std::uint64_t doodad_set, const DoodadModels& models) {
    const auto spawn_sub_meshes = [](engine::ChildSpawner& children, const ModelAssets& assets) {
        for (const auto& [mesh, material] : assets.sub_meshes) {
            children.spawn(engine::Mesh3d{mesh}, engine::MeshMaterial3d<engine::StandardMaterial>{material});
        }
    };
    commands.entity(root).with_children([&](engine::ChildSpawner& children) {
        spawn_sub_meshes(children, model);
        for (const wmo::WmoDoodad& doodad : model.doodads) {
            // Set 0 always shows; a doodad outside every set never does.
            if (doodad.set != 0 && doodad.set != doodad_set) {
                continue;
            }
            auto found = models.models.find(doodad.name);
            if (found == models.models.end()) {
                continue;
            }
            children.spawn(doodad.transform, engine::Visibility::Inherited)
                .with_children([&](engine::ChildSpawner& parts) { spawn_sub_meshes(parts, found->second); });
        }
    });
}

// ---------------------------------------------------------------- tiles

namespace {

void spawn_liquids(engine::World& world, std::vector<LiquidMesh>& liquids) {
    for (LiquidMesh& liquid : liquids) {
        engine::Handle<engine::StandardMaterial> material = liquid_material(world, liquid.kind);
        liquid.mesh.usage = engine::AssetUsage::RenderOnly;
        engine::Handle<engine::Mesh> mesh =
            world.resource_mut<engine::Assets<engine::Mesh>>().write().add(std::move(liquid.mesh));
        world.commands().spawn(engine::Mesh3d{std::move(mesh)},
                               engine::MeshMaterial3d<engine::StandardMaterial>{std::move(material)},
                               engine::NotShadowCaster{});
    }
}

void spawn_chunks(engine::World& world, TileData& tile) {
    auto images = world.resource_mut<engine::Assets<engine::Image>>();
    auto meshes = world.resource_mut<engine::Assets<engine::Mesh>>();
    auto materials = world.resource_mut<engine::Assets<TerrainMaterial>>();
    auto known = world.resource_mut<LayerTextures>();
    std::vector<engine::Handle<engine::Image>> textures;
    textures.reserve(tile.textures.size());
    for (std::size_t i = 0; i < tile.textures.size(); ++i) {
        // A texture an earlier tile brought keeps that tile's image, so neighbouring
        // tiles share one copy on the GPU (and draw without rebinding it).
        if (i < tile.texture_paths.size()) {
            auto found = known->by_path.find(tile.texture_paths[i]);
            if (found != known->by_path.end()) {
                textures.push_back(found->second);
                continue;
            }
        }
        tile.textures[i].usage = engine::AssetUsage::RenderOnly;
        textures.push_back(images.write().add(std::move(tile.textures[i])));
        if (i < tile.texture_paths.size()) {
            known.write().by_path.emplace(tile.texture_paths[i], textures.back());
        }
    }
    engine::Commands commands = world.commands();
    for (TerrainChunk& chunk : tile.chunks) {
        // Heights are answered from `Ground`: only the GPU reads meshes and maps again.
        chunk.mesh.usage = engine::AssetUsage::RenderOnly;
        chunk.alpha.usage = engine::AssetUsage::RenderOnly;
        engine::Handle<engine::Image> alpha = images.write().add(std::move(chunk.alpha));
        engine::Handle<TerrainMaterial> material =
            materials.write().add(chunk_material(textures, chunk.layers, std::move(alpha)));
        commands.spawn(engine::Mesh3d{meshes.write().add(std::move(chunk.mesh))},
                       engine::MeshMaterial3d<TerrainMaterial>{std::move(material)});
    }
}

// Registers each model no earlier tile brought.
void register_models(engine::World& world, TileData& tile) {
    auto models = world.resource_mut<DoodadModels>();
    for (auto& [path, model] : tile.models) {
        if (models->models.contains(path)) {
            continue;  // the first tile's copy stays
        }
        ModelAssets assets =
            register_model(std::move(model), world.resource_mut<engine::Assets<engine::Image>>().write(),
                           world.resource_mut<engine::Assets<engine::Mesh>>().write(),
                           world.resource_mut<engine::Assets<engine::StandardMaterial>>().write());
        models.write().models.emplace(path, std::move(assets));
    }
}

void spawn_placements(engine::World& world, const std::vector<ModelPlacement>& placements) {
    auto models_mut = world.resource_mut<DoodadModels>();
    engine::Commands commands = world.commands();
    for (const ModelPlacement& placement : placements) {
        auto found = models_mut->models.find(placement.model);
        if (found == models_mut->models.end()) {
            continue;  // not recorded: a later tile that loaded the model may still place it
        }
        if (!models_mut.write().placed.insert(placement.key).second) {
            continue;  // a placement straddling tiles is listed by each of them
        }
        const engine::Transform transform = placement.transform();
        if (!found->second.collision.empty()) {
            models_mut.write().walls.push_back({placement.model, transform, std::nullopt});
        }
        engine::Entity root = commands.spawn(transform, engine::Visibility::Inherited).id();
        spawn_model_children(commands, root, found->second, placement.doodad_set, *models_mut);
    }
}

std::string walls_refused_line(const std::string& model, collision::WallBound bound) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    if (bound == collision::WallBound::Model) {
        return fmt::format(
            "[terrain] model {}: walls left out, they would take more than the {} MiB "
            "one model's walls may take",
            model, collision::MAX_MODEL_WALL_BYTES / MIB);
    }
    return fmt::format(
        "[terrain] model {}: walls left out, with them the zone's walls would take more "
        "than {} MiB",
        model, collision::MAX_ZONE_WALL_BYTES / MIB);
}

// One step of the oldest waiting placement's walls.
void insert_walls_step(DoodadModels& models, collision::Colliders& colliders) {
    WaitingWalls& waiting = models.walls.front();
    ModelAssets& model = models.models.at(waiting.model);
    if (model.collision.empty()) {
        models.walls.pop_front();  // the model's walls were refused meanwhile
        return;
    }
    if (!waiting.insertion) {
        waiting.insertion.emplace(waiting.transform, collision::MAX_MODEL_WALL_BYTES - model.wall_bytes);
    }
    const std::optional<collision::WallResult> result = waiting.insertion->step(colliders, model.collision);
    if (!result) {
        return;
    }
    if (*result) {
        model.wall_bytes += **result;
    } else {
        // Walls that would take this much memory are no building's (a damaged file, or
        // one placed over and over): the model shows without them, here and wherever it
        // is placed from now on; what earlier placements added stays.
        text::print_line(walls_refused_line(waiting.model, result->error()));
        model.collision = {};
    }
    models.walls.pop_front();
}

void spawn_tile(engine::World& world, TileData& tile) {
    spawn_liquids(world, tile.liquids);
    auto ground = world.resource_mut<Ground>();
    ground.write().chunks.insert(ground.write().chunks.end(), tile.ground.begin(), tile.ground.end());
    spawn_chunks(world, tile);
    register_models(world, tile);
    spawn_placements(world, tile.placements);
    world.flush();  // makes the tile's entities now, so their making counts as the tile's time
}

}  // namespace

void spawn_terrain(engine::World& world) {
    pending::Cell<TileData> cell = world.resource<Pending>().tiles;  // shares the threads' store
    // Oldest first, as long as the frame's loading time lasts: the tiles of a zone mostly
    // finish together, and thousands of new chunks, materials and uploads in one frame
    // stall it.
    while (std::optional<TileData> next = cell.take_oldest()) {
        engine::run_load_work(world, [&] { spawn_tile(world, *next); });
        if (engine::load_budget_spent(world)) {
            break;
        }
    }
    // Then the spawned placements' walls, at least a step a frame while any wait: a hostile
    // tile's may take many frames, and the walk meanwhile stops at those already in.
    auto models = world.resource_mut<DoodadModels>();
    while (!models->walls.empty()) {
        engine::run_load_work(world, [&] {
            insert_walls_step(models.write(), world.resource_mut<collision::Colliders>().write());
        });
        if (engine::load_budget_spent(world)) {
            break;
        }
    }
}

}  // namespace terrain
