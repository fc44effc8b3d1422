// Mesh asset: a triangle list built from the program's own vertex and index
// arrays. Attribute arrays are per vertex and may be empty; a shorter array
// than `positions` is padded with the attribute's default when uploaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "engine/assets/asset_usage.hpp"

namespace engine {

struct Aabb {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

struct Mesh {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;  // default (0, 1, 0)
    std::vector<glm::vec2> uvs;  // first texture coordinate, default (0, 0)
    std::vector<glm::vec4> colors;  // linear RGBA, default opaque white
    std::vector<std::array<std::uint16_t, 4>> joint_indices;  // indices into the skin's joint list
    std::vector<glm::vec4> joint_weights;  // summing to 1
    // Triangle list; empty means the positions are taken three by three. A
    // trailing partial triangle and triangles naming missing vertices are skipped.
    std::vector<std::uint32_t> indices;
    // RenderOnly: every array is emptied once uploaded (the renderer keeps the bounds).
    AssetUsage usage = AssetUsage::MainAndRender;

    // Bounds of the positions that are finite, none when there are none.
    std::optional<Aabb> compute_aabb() const;
};

}  // namespace engine
