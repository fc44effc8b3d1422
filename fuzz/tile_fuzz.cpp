// Fuzz target for the terrain's tile builder: the input read as an ADT file and, when it
// is a root tile, built into chunk meshes with their skirts, alpha maps, ground records
// and merged liquids, as a tile thread builds them (nothing is fetched). Any input must
// give an error or meshes whose triangles name only their own vertices, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qel_adt/adt.hpp"
#include "support/quiet_logs.hpp"
#include "world/scene/scene.hpp"
#include "world/terrain/terrain.hpp"

namespace {

constexpr std::size_t ALPHA_BYTES = 64 * 64 * 4;
constexpr std::size_t MAX_CHUNK_LAYERS = 4;

// Every attribute array as long as the positions, whole triangles, each index a vertex.
bool sound(const engine::Mesh& mesh) {
    const std::size_t n = mesh.positions.size();
    if (mesh.normals.size() != n || mesh.uvs.size() != n || mesh.indices.size() % 3 != 0)
        return false;
    for (std::uint32_t index : mesh.indices) {
        if (index >= n)
            return false;
    }
    return true;
}

bool sound(const terrain::TileTerrain& tile) {
    if (tile.ground.size() != tile.chunks.size() || tile.liquids.size() > terrain::LIQUID_KINDS)
        return false;
    for (const terrain::TerrainChunk& chunk : tile.chunks) {
        if (!sound(chunk.mesh) || chunk.alpha.data.size() != ALPHA_BYTES || chunk.layers.empty() ||
            chunk.layers.size() > MAX_CHUNK_LAYERS)
            return false;
        for (std::uint32_t layer : chunk.layers) {
            if (layer >= tile.texture_ids.size())
                return false;
        }
    }
    for (const terrain::LiquidMesh& liquid : tile.liquids) {
        if (liquid.kind >= terrain::LIQUID_KINDS || !sound(liquid.mesh) || liquid.mesh.indices.empty())
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_logs();

    auto parsed = qel_adt::parse_adt(std::span<const std::uint8_t>(data, size));
    if (!parsed)
        return 0;
    const qel_adt::RootAdt* root = parsed->root();
    if (!root)
        return 0;
    // A corner of the zone: two sides face outside it, two face its other tiles.
    auto tile = terrain::build_tile_terrain(scene::FIRST_TILE_X, scene::FIRST_TILE_Y, *root);
    if (tile && !sound(*tile))
        std::abort();  // a mesh the renderer would read past, or records out of step
    return 0;
}
