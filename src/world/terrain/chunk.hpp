// Terrain chunk building: one map chunk's records (qel-adt) to its mesh, ground record,
// layer list and alpha map, and a tile's legacy liquid surfaces merged per kind. Pure
// functions of the records, run on the tile threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/image.hpp"
#include "engine/render/mesh.hpp"
#include "qel_adt/records.hpp"
#include "world/ground/ground.hpp"

namespace terrain {

// ---------------------------------------------------------------- chunk building

// Scene-space height of each grid vertex: `position[2] + h - 1326.41`.
std::array<float, 145> offset_heights(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt);

// The ground record of a qualifying chunk.
GroundChunk build_ground_chunk(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt);

// The 145-vertex chunk mesh with its hole cells left out.
engine::Mesh build_chunk_mesh(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt,
                              const qel_adt::McnrChunk& mcnr);

// The used layers' indices into the tile texture-id list: each of the first four layers'
// texture id is looked up in `tile_ids` and appended when new.
std::vector<std::uint32_t> texture_indices(std::vector<std::uint32_t>& tile_ids,
                                           std::span<const qel_adt::MclyLayer> layers);

// The 64 x 64 alpha map: layers 2, 3 and 4 of `used` into R, G and B, each read as an
// uncompressed 4-bit map at its MCAL offset (a map that does not fit leaves its channel 0).
engine::Image build_alpha_map(std::span<const qel_adt::MclyLayer> used, std::span<const std::uint8_t> mcal);

// Collects the liquid surfaces of one kind over a tile's chunks.
class LiquidAccumulator {
public:
    // Adds the chunk's 9 x 9 liquid vertices and the triangles of its shown tiles.
    void add_chunk(const qel_adt::McnkHeader& header, const qel_adt::MclqChunk& mclq);
    bool has_triangles() const { return !indices_.empty(); }
    // The merged surface, normals all up.
    engine::Mesh build_mesh() const;

private:
    std::vector<glm::vec3> positions_;
    std::vector<glm::vec2> uvs_;
    std::vector<std::uint32_t> indices_;
};

// The liquid kind from MCNK flags: 0x08 Ocean, else 0x10 Magma, else 0x20 Slime, else Water.
std::uint8_t liquid_kind(std::uint32_t mcnk_flags);

}  // namespace terrain
