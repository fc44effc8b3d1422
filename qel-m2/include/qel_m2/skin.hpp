// Skin profiles: the vertex lookup, triangles, submeshes and batches the model builder
// turns into meshes, taken from a legacy model's embedded view.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_m2/cursor.hpp"
#include "qel_m2/error.hpp"
#include "qel_m2/model.hpp"

namespace qel_m2 {

struct SkinHeader {
    std::array<std::uint8_t, 4> magic{'S', 'K', 'I', 'N'};  // set, never read
    M2Array indices;
    M2Array triangles;
    M2Array bone_indices;
    M2Array submeshes;
    M2Array batches;
    std::uint32_t trailing = 0;  // not read
};

struct SkinSubmesh {
    std::uint16_t id = 0;  // submesh (geoset) id
    std::uint16_t level = 0;
    std::uint16_t vertex_start = 0;
    std::uint16_t vertex_count = 0;
    std::uint16_t index_start = 0;  // first entry of `triangles`
    std::uint16_t index_count = 0;  // entries of `triangles`
    std::uint16_t bone_count = 0;
    std::uint16_t bone_combo_index = 0;
    std::uint16_t bone_influences = 0;  // 0 in the 32-byte record
    Vec3 center;
    Vec3 sort_center;  // (0, 0, 0) in the 32-byte record
    float sort_radius = 0.0f;
};

struct SkinBatch {  // 24 bytes
    std::uint8_t flags = 0;
    std::int8_t priority_plane = 0;
    std::uint16_t shader_id = 0;
    std::uint16_t submesh_index = 0;  // into `submeshes`, not checked here
    std::uint16_t geoset_index = 0;
    std::uint16_t color_index = 0;
    std::uint16_t material_index = 0;  // into the model's materials, not checked here
    std::uint16_t material_layer = 0;
    std::uint16_t texture_count = 0;
    std::uint16_t texture_combo_index = 0;  // into the model's texture lookup
    std::uint16_t texture_coord_combo_index = 0;
    std::uint16_t texture_weight_combo_index = 0;
    std::uint16_t texture_transform_combo_index = 0;
};

// A parsed skin. Cross-references (batch to submesh, triangle ranges, lookup entries
// against the model's vertices) are not checked; the mesh builder has to.
struct SkinProfile {
    SkinHeader header;
    std::vector<std::uint16_t> indices;  // vertex lookup: model vertex per skin vertex
    std::vector<std::uint16_t> triangles;  // corners into `indices`, three per triangle
    std::vector<std::uint8_t> bone_indices;  // four per entry; always empty here
    std::vector<SkinSubmesh> submeshes;
    std::vector<SkinBatch> batches;
};

// Validates embedded view `index` of a legacy model against the file bytes, copies its
// arrays into a compact skin buffer and parses that. Fails with ParseError on a view
// that is missing or does not fit the file.
Result<SkinProfile> extract_embedded_skin(const M2Model& model, std::span<const std::uint8_t> file,
                                          std::size_t index);

// Parses a skin buffer (40-byte header, offsets from its start); the model version
// chooses the submesh record (48 bytes above 259, else 32).
Result<SkinProfile> parse_skin_bytes(Cursor& cursor, std::uint32_t version);

}  // namespace qel_m2
