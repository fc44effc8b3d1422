// The terrain material: the standard material extended with three more layer
// textures and the chunk's alpha map, blended by the terrain's own fragment shader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets/assets.hpp"
#include "engine/assets/image.hpp"
#include "engine/render/material.hpp"

namespace terrain {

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

}  // namespace terrain
