// World objects (buildings, bridges, caves) from WMO files: one root file with the
// materials, texture names, doodad lists and group count, and one group file per group
// ("{stem}_{group:03}.wmo") with the geometry. A world object becomes one textured
// sub-mesh per usable render batch, the doodads placed inside it and its wall
// triangles; it fails as a whole on the first broken file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "world/model/model.hpp"

namespace wmo {

using Bytes = std::span<const std::uint8_t>;
using Error = std::string;

// One chunk of a chunked file: its id in reading order and its data.
struct Chunk {
    std::array<char, 4> id{};
    Bytes data;
    bool is(std::string_view name) const { return std::string_view(id.data(), 4) == name; }
};

// A material of the root file.
struct Material {
    std::uint32_t flags = 0;
    std::uint16_t blend = 0;  // low 16 bits of the stored blend mode
    std::string texture;  // normalized path, empty for none
};

// What the root file says.
struct Root {
    std::uint32_t group_count = 0;
    std::vector<Material> materials;
    std::vector<WmoDoodad> doodads;
};

// The chunks of `bytes` in file order, or "chunk out of bounds". Fewer than 8 trailing
// bytes are ignored.
tl::expected<std::vector<Chunk>, Error> split_chunks(Bytes bytes);

// The first chunk with `id`, or "{path}: no {id}".
tl::expected<Chunk, Error> find_chunk(const std::vector<Chunk>& chunks, std::string_view id,
                                      std::string_view path);

// The name at `offset` of a name block, up to the first NUL or the block's end,
// normalized; empty at or past the end. Fails when the name is longer than
// m2::MAX_NAME_LENGTH.
tl::expected<std::string, Error> name_at(Bytes block, std::uint64_t offset);

// The doodads of the MODS (sets), MODN (names) and MODD (definitions) chunk data.
tl::expected<std::vector<WmoDoodad>, Error> read_doodads(Bytes mods, Bytes modn, Bytes modd);

// The root file's materials, group count and doodads; errors carry `path`.
tl::expected<Root, Error> read_root(std::string_view path, Bytes bytes);

// The file name of group `group` of the root file at `root_path` (normalized).
std::string group_path(std::string_view root_path, std::uint32_t group);

// Adds one group file's batches and wall triangles to `model`; errors carry `path`.
tl::expected<void, Error> read_group(std::string_view path, Bytes bytes,
                                     const std::vector<Material>& materials, terrain::UnloadedModel& model);

// Fetches and reads the root file and all its groups, then loads the textures.
// Blocking; runs on tile threads.
tl::expected<terrain::LoadedModel, Error> load_wmo(std::string_view path);

}  // namespace wmo
