// Doodad models (trees, rocks, fences) from vanilla M2 files, version 256 with an
// embedded skin profile: only what a static doodad needs (positions, normals, one
// texture coordinate, textures and render flags), no bones, no animation.
//
// The bounds-checked byte readers here are shared: the world-object reader and the
// character skeleton reader read their fields through them too. Every reader fails
// with "M2 data out of bounds" rather than read past the bytes it was given.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "world/model/model.hpp"

namespace m2 {

using Bytes = std::span<const std::uint8_t>;
using Error = std::string;

inline constexpr std::string_view OUT_OF_BOUNDS = "M2 data out of bounds";
// The longest name, in stored bytes, a model file may give a texture or a doodad: the
// original client's path limit. The bound keeps a damaged file whose many records all
// name the rest of the file from costing memory in the square of its size.
inline constexpr std::uint32_t MAX_NAME_LENGTH = 260;
// A model's sub-meshes may hold at most as many indices as its file holds bytes. Batches
// may reuse index ranges, which real models do a few times at most; without a bound a
// small damaged file could ask for thousands of copies of its largest range.
inline constexpr std::string_view MODEL_TOO_LARGE = "model too large";

// The little-endian u16 / u32 at `offset`, or OUT_OF_BOUNDS when it does not fit.
// Defined here so the record readers' many small reads inline.
inline tl::expected<std::uint16_t, Error> read_u16_at(Bytes bytes, std::uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) {
        return tl::unexpected(Error(OUT_OF_BOUNDS));
    }
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline tl::expected<std::uint32_t, Error> read_u32_at(Bytes bytes, std::uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return tl::unexpected(Error(OUT_OF_BOUNDS));
    }
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}
// The u32 at `offset` with its bits taken as a float.
inline tl::expected<float, Error> read_f32_at(Bytes bytes, std::uint64_t offset) {
    return read_u32_at(bytes, offset).map([](std::uint32_t bits) { return std::bit_cast<float>(bits); });
}

// Reads `count` records at offset + i * stride (64-bit arithmetic) with
// read_element(bytes, record offset), in order; the first failure is the result. The list
// grows as records arrive, so a large count costs nothing before its records are read.
template <class ReadElement>
auto read_array(Bytes bytes, std::uint32_t count, std::uint32_t offset, std::uint64_t stride,
                ReadElement&& read_element)
    -> tl::expected<
        std::vector<typename std::invoke_result_t<ReadElement&, Bytes, std::uint64_t>::value_type>, Error> {
    using T = typename std::invoke_result_t<ReadElement&, Bytes, std::uint64_t>::value_type;
    std::vector<T> out;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto element = read_element(bytes, std::uint64_t{offset} + i * stride);
        if (!element) {
            return tl::unexpected(std::move(element.error()));
        }
        out.push_back(std::move(*element));
    }
    return out;
}

// The (count, offset) pair stored at p.
tl::expected<std::pair<std::uint32_t, std::uint32_t>, Error> read_m2_array(Bytes bytes, std::uint64_t p);

// Three floats at offset, in scene axes: file (x, y, z) becomes (y, z, x).
tl::expected<glm::vec3, Error> read_vec3(Bytes bytes, std::uint64_t offset);

// A name from a model file: decoded by text::utf8_lossy, then normalized like every
// game path.
std::string decode_path(Bytes bytes);

// The path a doodad is fetched by: normalized, and an "mdx" or "mdl" extension (any
// case) replaced by ".m2".
std::string doodad_path(std::string_view path);

// Builds the doodad's sub-meshes and texture list from its file's bytes; `path` (the
// fetch path) prefixes every error as "{path}: {message}".
tl::expected<terrain::UnloadedModel, Error> read_m2(std::string_view path, Bytes bytes);

// Fetches, reads and loads a doodad with its textures; `doodads` and `collision` stay
// empty. Blocking; runs on tile threads.
tl::expected<terrain::LoadedModel, Error> load_m2(std::string_view path);

}  // namespace m2
