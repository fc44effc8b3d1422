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

// One bit per border cell on each of a chunk's four sides: bit i is the cell in column i
// on the north and south sides, in row i on the west and east sides.
struct BorderCells {
    std::uint8_t north = 0xFF;  // row 0, the side of largest scene z
    std::uint8_t south = 0xFF;  // row 7, next to vertex row 8
    std::uint8_t west = 0xFF;  // column 0, the side of largest scene x
    std::uint8_t east = 0xFF;  // column 7, next to vertex column 8
};

// The border cells that `holes_low_res` makes holes.
BorderCells border_holes(std::uint16_t holes_low_res);

enum class Side : std::uint8_t { North, South, West, East };

// The scene positions of the nine grid vertices along one side, exactly as the chunk mesh
// places them: by column on the north and south sides, by row on the west and east sides.
std::array<glm::vec3, 9> border_positions(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt,
                                          Side side);

// The cells along a side whose skirt a crack against the neighbour's side may need:
// `mine` and `theirs` are the two sides facing each other. Where both ends of a segment
// are the same in every bit, the two edges are one and cannot part; otherwise the crack
// can only be seen past the lower edge, so the higher one hangs the skirt (where the two
// cross, both do). Edges not at the same place at all keep every skirt.
std::uint8_t cells_above(const std::array<glm::vec3, 9>& mine, const std::array<glm::vec3, 9>& theirs);

// How far a skirt hangs below its border edge, in scene units.
inline constexpr float SKIRT_DEPTH = 1.0f;

// The chunk mesh: the 145 grid vertices with the hole cells left out, then a skirt hanging
// SKIRT_DEPTH below each border cell of `skirted` that is not a hole. The two sides of a
// seam add their own base heights to their own relative heights, so their shared edge
// may round apart; the skirts close that crack without knowing the neighbour. They face
// outward, where the crack can be seen from, and repeat their border vertex's normal and
// texture coordinate so light and texture run on unbroken. Vertices 145 onward are the
// skirts' lower ends, nine per side in the order north, south, west, east.
engine::Mesh build_chunk_mesh(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt,
                              const qel_adt::McnrChunk& mcnr, BorderCells skirted = {});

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
