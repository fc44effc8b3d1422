// WMO reader: the root file's materials and doodads, then each group file's walls and
// render batches, in the order the files list them. Reads bytes only; fetching lives
// in load.cpp.
#include "world/wmo/wmo.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "data/assets/assets.hpp"
#include "world/m2/m2.hpp"
#include "world/model/model.hpp"

namespace wmo {

namespace {

// Turns the bytes of a root or group file into materials, doodads, wall triangles and sub-meshes.
// Both kinds of file are first cut into chunks, which stay views into the caller's bytes, so those
// bytes must outlive them. The root has to be read first: its material list resolves the material
// index of each batch in the groups. Groups append to one shared model, so texture slots and
// sub-meshes build up from call to call.
constexpr std::size_t CHUNK_HEADER = 8;
constexpr std::size_t MATERIAL_SIZE = 64;
constexpr std::size_t DOODAD_SET_SIZE = 32;
constexpr std::size_t DOODAD_SIZE = 40;
constexpr std::size_t GROUP_HEADER = 68;
constexpr std::size_t BATCH_SIZE = 24;
constexpr std::uint32_t NAME_OFFSET_MASK = 0x00FF'FFFF;

// Triangle flags: a wall is a collidable, non-detail triangle.
constexpr std::uint8_t FLAG_DETAIL = 0x04;
// Either bit is enough, because read_walls only tests the masked value against zero: 0x08, 0x20
// and 0x28 all collide, while 0x24 is left out for its detail bit.
constexpr std::uint8_t FLAG_COLLIDES = 0x08 | 0x20;

constexpr std::uint32_t MATERIAL_UNLIT = 0x01;

tl::unexpected<Error> fail_in(std::string_view path, std::string_view message) {
    return tl::unexpected(fmt::format("{}: {}", path, message));
}

// The chunk's data, or no bytes when the list has no such chunk.
Bytes optional_chunk(const std::vector<Chunk>& chunks, std::string_view id) {
    // To the readers a missing chunk looks like an empty one: without MOBA there are no batches,
    // without MODD no doodads, and without MOTV every uv is zero.
    auto it = std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.is(id); });
    return it == chunks.end() ? Bytes{} : it->data;
}

// The index range [first, first + count) of each doodad set.
std::vector<std::pair<std::uint64_t, std::uint64_t>> read_sets(Bytes mods) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sets;
    // Only whole 32-byte records are visited, so the unchecked reads at offsets 20 and 24 stay
    // inside the data, and a partial record at the end is dropped.
    for (std::size_t at = 0; at + DOODAD_SET_SIZE <= mods.size(); at += DOODAD_SET_SIZE) {
        // Both fields widen to 64 bits before the sum: first = 4294967295 with count = 2 ends at
        // 4294967297 instead of wrapping to 1.
        const std::uint64_t first = *m2::read_u32_at(mods, at + 20);
        const std::uint64_t count = *m2::read_u32_at(mods, at + 24);
        sets.emplace_back(first, first + count);
    }
    return sets;
}

// The first set holding each of `count` doodads. Each doodad is given a set once, so
// long or overlapping ranges cost no more than the doodads they hold.
std::vector<std::size_t> set_of_each(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& sets,
                                     std::size_t count) {
    std::vector<std::size_t> set_of(count, NO_SET);
    // The extra slot at index count is never given a set and keeps pointing to itself, so a search
    // that finds no free doodad stops there.
    std::vector<std::size_t> next_free(count + 1);  // the first doodad >= i without a set
    std::iota(next_free.begin(), next_free.end(), std::size_t{0});
    auto find = [&](std::size_t i) {
        while (next_free[i] != i) {
            // Each step also shortens the chain it walks, so later searches over doodads already
            // taken need fewer hops.
            next_free[i] = next_free[next_free[i]];
            i = next_free[i];
        }
        return i;
    };
    for (std::size_t s = 0; s < sets.size(); ++s) {
        // Both ends are clamped while still 64 bits wide. A set that starts past the last doodad
        // gets first == end == count and takes none.
        const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(sets[s].second, count));
        const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(sets[s].first, count));
        // With 5 doodads and the sets [0, 3) and [1, 5), set 0 takes 0, 1 and 2. Set 1 then starts
        // at find(1) = 3, takes 3 and 4, and stops at 5, which gives 0, 0, 0, 1, 1.
        for (std::size_t i = find(first); i < end; i = find(i)) {
            set_of[i] = s;
            next_free[i] = i + 1;
        }
    }
    return set_of;
}

// A stored quaternion (x, y, z, w) in scene axes, unit length. One that cannot be
// normalized (zero or non-finite length) is taken as no rotation.
glm::quat doodad_rotation(Bytes modd, std::size_t at) {
    const float x = *m2::read_f32_at(modd, at);
    const float y = *m2::read_f32_at(modd, at + 4);
    const float z = *m2::read_f32_at(modd, at + 8);
    const float w = *m2::read_f32_at(modd, at + 12);
    // The axes move round one place: scene x, y, z take the stored y, z, x, so a stored turn about
    // x becomes a turn about scene z. A cyclic shift keeps handedness, so no sign changes.
    const glm::quat q(w, y, z, x);  // glm order: w first
    const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // Finite input can also end here: a component of 1e20 squares past the float range and makes
    // the length infinite, and dividing by that would leave all zeros instead of a rotation.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    }
    return glm::quat(q.w / length, q.x / length, q.y / length, q.z / length);
}

// Batches name materials by position, so the list keeps file order and an entry without a texture
// is stored too; dropping it would shift every later index. read_batch skips the batches that use
// such an entry.
tl::expected<std::vector<Material>, Error> read_materials(Bytes momt, Bytes motx) {
    std::vector<Material> materials;
    for (std::size_t at = 0; at + MATERIAL_SIZE <= momt.size(); at += MATERIAL_SIZE) {
        Material m;
        m.flags = *m2::read_u32_at(momt, at);
        m.blend = static_cast<std::uint16_t>(*m2::read_u32_at(momt, at + 8) & 0xFFFF);
        auto texture = name_at(motx, *m2::read_u32_at(momt, at + 12));
        if (!texture) {
            return tl::unexpected(std::move(texture.error()));
        }
        m.texture = std::move(*texture);
        materials.push_back(std::move(m));
    }
    return materials;
}

// The group's sub-chunks that the reader uses.
struct GroupData {
    Bytes mopy, movi, movt, monr, motv, moba;
};

// A triangle is three 16-bit indices, six bytes of MOVI, and its flags are the first of its two
// bytes in MOPY. A triangle beyond the end of MOPY gets flags 0 and so is no wall. A corner whose
// position cannot be read drops just that triangle, while in read_batch the same fault fails the
// whole group.
void read_walls(const GroupData& g, std::vector<collision::WallTriangle>& out) {
    const std::size_t triangles = g.movi.size() / 6;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint8_t flags = 2 * t < g.mopy.size() ? g.mopy[2 * t] : 0;
        if ((flags & FLAG_DETAIL) != 0 || (flags & FLAG_COLLIDES) == 0) {
            continue;
        }
        collision::WallTriangle triangle{};
        bool complete = true;
        for (std::size_t corner = 0; corner < 3 && complete; ++corner) {
            const std::uint16_t v = *m2::read_u16_at(g.movi, 6 * t + 2 * corner);
            auto position = m2::read_vec3(g.movt, 12 * std::uint64_t{v});
            complete = position.has_value();
            if (complete) {
                triangle[3 * corner] = position->x;
                triangle[3 * corner + 1] = position->y;
                triangle[3 * corner + 2] = position->z;
            }
        }
        if (complete) {
            out.push_back(triangle);
        }
    }
}

// One render batch as a sub-mesh; none when it names no textured material or yields
// no whole triangle.
tl::expected<std::optional<terrain::SubMesh>, Error> read_batch(const GroupData& g, std::size_t at,
                                                                const std::vector<Material>& materials,
                                                                std::vector<std::string>& texture_paths) {
    // The caller passes only offsets with a whole 24-byte batch behind them, so the reads here, up
    // to byte 23, go unchecked.
    const std::uint32_t first = *m2::read_u32_at(g.moba, at + 12);
    const std::uint16_t count = *m2::read_u16_at(g.moba, at + 16);
    const std::uint8_t material_index = g.moba[at + 23];
    if (material_index >= materials.size() || materials[material_index].texture.empty()) {
        return std::nullopt;
    }
    const Material& material = materials[material_index];
    terrain::SubMesh out;
    out.texture = terrain::texture_slot(texture_paths, material.texture);
    out.blend = material.blend;
    out.unlit = (material.flags & MATERIAL_UNLIT) != 0;

    engine::Mesh& mesh = out.mesh;
    std::unordered_map<std::uint16_t, std::uint32_t> output_of;
    // Space is set aside only when MOVI holds the whole range; a range that runs past its end
    // fails in the loop below.
    if (2 * (std::uint64_t{first} + count) <= g.movi.size()) {
        output_of.reserve(count);
        mesh.indices.reserve(count);
    }
    for (std::uint64_t k = first; k < std::uint64_t{first} + count; ++k) {
        auto v = m2::read_u16_at(g.movi, 2 * k);
        if (!v) {
            return tl::unexpected(std::move(v.error()));
        }
        // The mesh gets its own vertex numbering with only the vertices this batch uses. The
        // indices 7, 9, 7 store two vertices and become 0, 1, 0. The new number is the size of
        // positions before the push, so a newly added vertex must be pushed in this same pass.
        auto [it, added] = output_of.try_emplace(*v, static_cast<std::uint32_t>(mesh.positions.size()));
        if (added) {
            const std::uint64_t vertex = *v;
            auto position = m2::read_vec3(g.movt, 12 * vertex);
            if (!position) {
                return tl::unexpected(Error("bad vertex"));
            }
            mesh.positions.push_back(*position);
            // Only the position is required. A vertex without a normal gets (0, 1, 0), and one
            // without uvs gets zeros, which keeps the three arrays the same length.
            mesh.normals.push_back(m2::read_vec3(g.monr, 12 * vertex).value_or(glm::vec3(0.0f, 1.0f, 0.0f)));
            mesh.uvs.emplace_back(m2::read_f32_at(g.motv, 8 * vertex).value_or(0.0f),
                                  m2::read_f32_at(g.motv, 8 * vertex + 4).value_or(0.0f));
        }
        mesh.indices.push_back(it->second);
    }
    if (mesh.indices.size() < 3) {
        return std::nullopt;
    }
    // Cuts leftover indices, for example 8 down to 6, so that swap_winding gets whole triangles.
    mesh.indices.resize(mesh.indices.size() / 3 * 3);
    terrain::swap_winding(mesh.indices);
    return out;
}

tl::expected<void, Error> read_group_data(Bytes bytes, const std::vector<Material>& materials,
                                          terrain::UnloadedModel& model) {
    auto chunks = split_chunks(bytes);
    if (!chunks) {
        return tl::unexpected(std::move(chunks.error()));
    }
    auto it = std::find_if(chunks->begin(), chunks->end(), [](const Chunk& c) { return c.is("MOGP"); });
    if (it == chunks->end()) {
        return tl::unexpected(Error("no MOGP"));
    }
    // The sub-chunks lie inside the data of MOGP, behind its header. When MOGP is no longer than
    // that header, the group has no walls and no batches but still succeeds.
    const Bytes content = it->data.size() > GROUP_HEADER ? it->data.subspan(GROUP_HEADER) : Bytes{};
    auto sub_chunks = split_chunks(content);
    if (!sub_chunks) {
        return tl::unexpected(std::move(sub_chunks.error()));
    }
    const GroupData g{optional_chunk(*sub_chunks, "MOPY"), optional_chunk(*sub_chunks, "MOVI"),
                      optional_chunk(*sub_chunks, "MOVT"), optional_chunk(*sub_chunks, "MONR"),
                      optional_chunk(*sub_chunks, "MOTV"), optional_chunk(*sub_chunks, "MOBA")};
    read_walls(g, model.model.collision);
    std::size_t indices = 0;
    for (std::size_t at = 0; at + BATCH_SIZE <= g.moba.size(); at += BATCH_SIZE) {
        auto sub_mesh = read_batch(g, at, materials, model.texture_paths);
        if (!sub_mesh) {
            return tl::unexpected(std::move(sub_mesh.error()));
        }
        if (*sub_mesh) {
            // Batches share out one index list; overlapping ones could multiply it.
            indices += (*sub_mesh)->mesh.indices.size();
            // Each index takes two bytes in MOVI, so batches that share nothing stay at or below
            // half the file size: 500 indices for a 1000-byte file. A total above 1000 can only
            // come from reused ranges. The test comes before the push, so the sub-mesh that
            // crosses the limit is not stored.
            if (indices > bytes.size()) {
                return tl::unexpected(Error(m2::MODEL_TOO_LARGE));
            }
            model.model.sub_meshes.push_back(std::move(**sub_mesh));
        }
    }
    return {};
}

}  // namespace

tl::expected<std::vector<Chunk>, Error> split_chunks(Bytes bytes) {
    std::vector<Chunk> chunks;
    std::size_t position = 0;
    while (bytes.size() - position >= CHUNK_HEADER) {
        Chunk chunk;
        // Ids are stored back to front.
        for (std::size_t i = 0; i < 4; ++i) {
            // The stored bytes P, G, O, M become MOGP, which lets Chunk::is compare ids as they
            // are written in this code.
            chunk.id[i] = static_cast<char>(bytes[position + 3 - i]);
        }
        const std::uint32_t size = *m2::read_u32_at(bytes, position + 4);
        // Subtracting from the size avoids a sum that could wrap, and position never passes the
        // end because it moves only over chunks that fit. In 20 bytes a first chunk may hold 12
        // bytes of data; 13 is an error.
        if (bytes.size() - position - CHUNK_HEADER < size) {
            return tl::unexpected(Error("chunk out of bounds"));
        }
        chunk.data = bytes.subspan(position + CHUNK_HEADER, size);
        chunks.push_back(chunk);
        position += CHUNK_HEADER + size;
    }
    return chunks;
}

tl::expected<Chunk, Error> find_chunk(const std::vector<Chunk>& chunks, std::string_view id,
                                      std::string_view path) {
    auto it = std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.is(id); });
    if (it == chunks.end()) {
        return fail_in(path, fmt::format("no {}", id));
    }
    return *it;
}

tl::expected<std::string, Error> name_at(Bytes block, std::uint64_t offset) {
    if (offset >= block.size()) {
        return std::string();
    }
    Bytes rest = block.subspan(offset);
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    const auto length = static_cast<std::size_t>(end - rest.begin());
    // The length is checked before decoding, so a long run of bytes without a NUL is refused
    // instead of converted.
    if (length > m2::MAX_NAME_LENGTH) {
        return tl::unexpected(Error("name too long"));
    }
    return m2::decode_path(rest.first(length));
}

tl::expected<std::vector<WmoDoodad>, Error> read_doodads(Bytes mods, Bytes modn, Bytes modd) {
    // There is one entry per whole 40-byte record, so this list also sets the loop's bound and
    // keeps the unchecked reads, which end at byte 36, inside the data. A doodad in no set keeps
    // NO_SET and is still returned, as is one whose name comes back empty.
    const std::vector<std::size_t> sets = set_of_each(read_sets(mods), modd.size() / DOODAD_SIZE);
    std::vector<WmoDoodad> doodads;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::size_t at = i * DOODAD_SIZE;
        // The top byte of the first field holds flags, not part of the name offset.
        auto name = name_at(modn, *m2::read_u32_at(modd, at) & NAME_OFFSET_MASK);
        if (!name) {
            return tl::unexpected(std::move(name.error()));
        }
        const float scale = *m2::read_f32_at(modd, at + 32);
        WmoDoodad d;
        d.transform.translation = *m2::read_vec3(modd, at + 4);
        d.transform.rotation = doodad_rotation(modd, at + 16);
        d.transform.scale = glm::vec3(scale);
        d.set = sets[i];
        d.name = std::move(*name);
        doodads.push_back(std::move(d));
    }
    return doodads;
}

tl::expected<Root, Error> read_root(std::string_view path, Bytes bytes) {
    auto chunks = split_chunks(bytes);
    if (!chunks) {
        return fail_in(path, chunks.error());
    }
    // These three chunks must exist, though the doodad chunks below may be absent. find_chunk
    // already puts the path in its errors, so they are passed on as they are; fail_in would add it
    // a second time.
    auto motx = find_chunk(*chunks, "MOTX", path);
    if (!motx)
        return tl::unexpected(std::move(motx.error()));
    auto mohd = find_chunk(*chunks, "MOHD", path);
    if (!mohd)
        return tl::unexpected(std::move(mohd.error()));
    auto momt = find_chunk(*chunks, "MOMT", path);
    if (!momt)
        return tl::unexpected(std::move(momt.error()));

    Root root;
    auto group_count = m2::read_u32_at(mohd->data, 4);
    if (!group_count) {
        return fail_in(path, group_count.error());
    }
    root.group_count = *group_count;
    auto materials = read_materials(momt->data, motx->data);
    if (!materials) {
        return fail_in(path, materials.error());
    }
    root.materials = std::move(*materials);
    auto doodads = read_doodads(optional_chunk(*chunks, "MODS"), optional_chunk(*chunks, "MODN"),
                                optional_chunk(*chunks, "MODD"));
    if (!doodads) {
        return fail_in(path, doodads.error());
    }
    root.doodads = std::move(*doodads);
    return root;
}

// Group 7 of "a/b.wmo" is "a/b_007.wmo". Three digits are a minimum, so group 1000 gives "_1000".
// The suffix test is case-sensitive, which is why the root path must be normalized first.
std::string group_path(std::string_view root_path, std::uint32_t group) {
    std::string_view stem = root_path;
    if (stem.ends_with(".wmo")) {
        stem.remove_suffix(4);
    }
    return fmt::format("{}_{:03}.wmo", stem, group);
}

// On an error the model may already hold this group's walls and earlier batches, so the caller
// must discard it, as load_wmo does by returning.
tl::expected<void, Error> read_group(std::string_view path, Bytes bytes,
                                     const std::vector<Material>& materials, terrain::UnloadedModel& model) {
    auto read = read_group_data(bytes, materials, model);
    if (!read) {
        return fail_in(path, read.error());
    }
    return {};
}

}  // namespace wmo
