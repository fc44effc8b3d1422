// Spawning: the one place where finished tiles meet the entity world and the asset
// store. Each frame `spawn_terrain` takes every tile the threads have appended and
// spawns its liquids, ground chunks and placed models.
#include <array>

#include "engine/assets/assets.hpp"
#include "engine/render/light.hpp"
#include "world/terrain/terrain.hpp"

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
                               const std::vector<std::uint32_t>& layers, engine::Handle<engine::Image> alpha) {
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

namespace {

// Plain per-kind liquid materials, made on first use.
struct LiquidMaterials {
    std::array<engine::Handle<engine::StandardMaterial>, LIQUID_KINDS> handles;
};

engine::StandardMaterial plain_liquid(std::uint8_t kind) {
    engine::StandardMaterial m;
    switch (kind) {
        case 1: m.base_color = engine::Color::srgba(0.22f, 0.44f, 0.77f, 0.85f); break;
        case 2: m.base_color = engine::Color::srgb(1.0f, 0.45f, 0.1f); break;
        case 3: m.base_color = engine::Color::srgba(0.8f, 1.0f, 0.8f, 0.85f); break;
        default: m.base_color = engine::Color::srgba(0.44f, 0.66f, 0.88f, 0.75f); break;
    }
    m.alpha_mode = kind == 2 ? engine::AlphaMode::Opaque : engine::AlphaMode::Blend;
    m.double_sided = true;
    m.cull_mode.reset();
    m.unlit = true;
    return m;
}

}  // namespace

engine::Handle<engine::StandardMaterial> liquid_material(engine::World& world, std::uint8_t kind) {
    LiquidMaterials& plain = world.local<LiquidMaterials>();
    const std::size_t i = kind < LIQUID_KINDS ? kind : 0;
    if (!plain.handles[i].is_valid()) {
        auto materials = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
        plain.handles[i] = materials.write().add(plain_liquid(static_cast<std::uint8_t>(i)));
    }
    return plain.handles[i];
}

// ---------------------------------------------------------------- tiles

namespace {

void spawn_liquids(engine::World& world, std::vector<LiquidMesh>& liquids) {
    for (LiquidMesh& liquid : liquids) {
        engine::Handle<engine::StandardMaterial> material = liquid_material(world, liquid.kind);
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
    std::vector<engine::Handle<engine::Image>> textures;
    textures.reserve(tile.textures.size());
    for (engine::Image& image : tile.textures) {
        textures.push_back(images.write().add(std::move(image)));
    }
    engine::Commands commands = world.commands();
    for (TerrainChunk& chunk : tile.chunks) {
        engine::Handle<engine::Image> alpha = images.write().add(std::move(chunk.alpha));
        engine::Handle<TerrainMaterial> material =
            materials.write().add(chunk_material(textures, chunk.layers, std::move(alpha)));
        commands.spawn(engine::Mesh3d{meshes.write().add(std::move(chunk.mesh))},
                       engine::MeshMaterial3d<TerrainMaterial>{std::move(material)});
    }
}

}  // namespace

void spawn_terrain(engine::World& world) {
    pending::Cell<TileData> cell = world.resource<Pending>().tiles;  // shares the threads' store
    std::vector<TileData> tiles = cell.take_all();
    for (TileData& tile : tiles) {
        spawn_liquids(world, tile.liquids);
        auto ground = world.resource_mut<Ground>();
        ground.write().chunks.insert(ground.write().chunks.end(), tile.ground.begin(), tile.ground.end());
        spawn_chunks(world, tile);
    }
}

}  // namespace terrain
