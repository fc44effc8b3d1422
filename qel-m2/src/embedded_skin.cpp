// Embedded skin profiles: one view of a legacy model is validated against the file,
// copied into a compact stand-alone skin buffer (40-byte header, then the vertex
// lookup, triangles, submeshes and batches) and parsed by the skin record readers.
//
// The counts that size allocations are capped or bounded by the file length before
// anything is allocated, so a damaged view never reserves more than the file holds.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "array_reader.hpp"
#include "qel_m2/skin.hpp"

namespace qel_m2 {
namespace {

constexpr std::uint64_t MODEL_VIEW_SIZE = 44;
constexpr std::uint64_t SKIN_HEADER_SIZE = 40;
constexpr std::uint64_t SUBMESH_SIZE_LONG = 48;  // models of version 260 and later
constexpr std::uint64_t SUBMESH_SIZE_SHORT = 32;  // models before version 260
constexpr std::uint64_t BATCH_SIZE = 24;
// Only models up to this version are taken to carry their skins inside the file.
constexpr std::uint32_t LAST_EMBEDDED_SKIN_VERSION = 260;
constexpr std::uint32_t MAX_LOOKUP_ENTRIES = 100'000;
constexpr std::uint32_t MAX_TRIANGLE_CORNERS = 100'000;
constexpr std::uint32_t MAX_SUBMESHES = 1'000;

struct ViewArrays {
    M2Array indices;
    M2Array triangles;
    M2Array submeshes;
    M2Array batches;
};

ViewArrays decode_view(std::span<const std::uint8_t> record) {
    Fields f(record);
    ViewArrays v;
    v.indices = f.array();
    v.triangles = f.array();
    f.skip(8);  // properties are not carried into the skin
    v.submeshes = f.array();
    v.batches = f.array();
    return v;
}

bool implausible(const ViewArrays& v, std::uint64_t file_size) {
    return v.indices.count > MAX_LOOKUP_ENTRIES || v.indices.offset >= file_size ||
           v.triangles.count > MAX_TRIANGLE_CORNERS || v.triangles.offset >= file_size ||
           v.submeshes.count > MAX_SUBMESHES || (v.submeshes.count > 0 && v.submeshes.offset >= file_size) ||
           (v.batches.count > 0 && v.batches.offset >= file_size);
}

// "{what} data at offset {:#x} + {} exceeds file size {}" when the array runs past the end.
std::optional<M2Error> check_range(const char* what, M2Array array, std::uint64_t size,
                                   std::uint64_t file_size) {
    if (std::uint64_t{array.offset} + size <= file_size)
        return std::nullopt;
    return parse_error(fmt::format("{} data at offset {:#x} + {} exceeds file size {}", what, array.offset,
                                   size, file_size));
}

void put_u32(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    std::memcpy(buffer.data() + at, &v, 4);
}

void copy_array(std::vector<std::uint8_t>& buffer, std::uint64_t at, std::span<const std::uint8_t> file,
                M2Array array, std::uint64_t size) {
    if (array.count == 0)
        return;
    std::memcpy(buffer.data() + at, file.data() + array.offset, size);
}

// ------------------------------------------------------------- skin record readers

Result<SkinHeader> read_skin_header(Cursor& cursor) {
    return cursor.read_exact(SKIN_HEADER_SIZE).map([](auto block) {
        Fields f(block);
        SkinHeader h;
        h.indices = f.array();
        h.triangles = f.array();
        h.bone_indices = f.array();
        h.submeshes = f.array();
        h.batches = f.array();
        return h;
    });
}

// Models from version 260 on store the bone influences, a centre bone and a sort centre
// in each submesh; earlier ones go straight from the bone fields to the centre.
Result<SkinSubmesh> read_skin_submesh(Cursor& cursor, bool long_form) {
    return cursor.read_exact(long_form ? SUBMESH_SIZE_LONG : SUBMESH_SIZE_SHORT).map([long_form](auto block) {
        Fields f(block);
        SkinSubmesh s;
        s.id = f.u16();
        s.level = f.u16();
        s.vertex_start = f.u16();
        s.vertex_count = f.u16();
        s.index_start = f.u16();
        s.index_count = f.u16();
        s.bone_count = f.u16();
        s.bone_combo_index = f.u16();
        if (long_form) {
            s.bone_influences = f.u16();
            f.skip(2);  // center bone
        }
        s.center = f.vec3();
        if (long_form)
            s.sort_center = f.vec3();
        s.sort_radius = f.f32();
        return s;
    });
}

Result<SkinBatch> read_skin_batch(Cursor& cursor) {
    return cursor.read_exact(BATCH_SIZE).map([](auto block) {
        Fields f(block);
        SkinBatch b;
        b.flags = f.u8();
        b.priority_plane = f.i8();
        b.shader_id = f.u16();
        b.submesh_index = f.u16();
        b.geoset_index = f.u16();
        b.color_index = f.u16();
        b.material_index = f.u16();
        b.material_layer = f.u16();
        b.texture_count = f.u16();
        b.texture_combo_index = f.u16();
        b.texture_coord_combo_index = f.u16();
        b.texture_weight_combo_index = f.u16();
        b.texture_transform_combo_index = f.u16();
        return b;
    });
}

// In a skin buffer an array whose count or offset is 0 is empty.
M2Array present(M2Array array) { return array.offset == 0 ? M2Array{} : array; }

}  // namespace

Result<SkinProfile> extract_embedded_skin(const M2Model& model, std::span<const std::uint8_t> file,
                                          std::size_t index) {
    const M2Header& h = model.header;
    const std::uint64_t length = file.size();
    if (h.version > LAST_EMBEDDED_SKIN_VERSION) {
        return tl::unexpected(parse_error(fmt::format(
            "Model version {} does not have embedded skins. Use external .skin files instead.", h.version)));
    }
    if (h.views.count == 0) {
        return tl::unexpected(parse_error("No skin profiles found in model header"));
    }
    if (index >= h.views.count) {
        return tl::unexpected(parse_error(
            fmt::format("Skin index {} out of range. Model has {} skin profiles.", index, h.views.count)));
    }
    const std::uint64_t at = std::uint64_t{h.views.offset} + MODEL_VIEW_SIZE * index;
    if (at + MODEL_VIEW_SIZE > length) {
        return tl::unexpected(parse_error(fmt::format("ModelView at offset {:#x} exceeds file size", at)));
    }
    const ViewArrays v = decode_view(file.subspan(at, MODEL_VIEW_SIZE));
    if (implausible(v, length)) {
        return tl::unexpected(parse_error(fmt::format(
            "Skin {} appears to have invalid ModelView data. This may not be a valid embedded skin.",
            index)));
    }

    const std::uint64_t indices_size = 2 * std::uint64_t{v.indices.count};
    const std::uint64_t triangles_size = 2 * std::uint64_t{v.triangles.count};
    const std::uint64_t submesh_size = h.version >= 260 ? SUBMESH_SIZE_LONG : SUBMESH_SIZE_SHORT;
    const std::uint64_t submeshes_size = submesh_size * v.submeshes.count;
    const std::uint64_t batches_size = BATCH_SIZE * v.batches.count;
    // Each check names the array it tests (triangles are checked first).
    std::optional<M2Error> out_of_range = check_range("Triangles", v.triangles, triangles_size, length);
    if (!out_of_range)
        out_of_range = check_range("Indices", v.indices, indices_size, length);
    if (!out_of_range && v.submeshes.count > 0) {
        out_of_range = check_range("Submeshes", v.submeshes, submeshes_size, length);
    }
    if (!out_of_range && v.batches.count > 0) {
        out_of_range = check_range("Batches", v.batches, batches_size, length);
    }
    if (out_of_range)
        return tl::unexpected(std::move(*out_of_range));

    const std::uint64_t indices_at = SKIN_HEADER_SIZE;
    const std::uint64_t triangles_at = indices_at + indices_size;
    const std::uint64_t submeshes_at = triangles_at + triangles_size;
    const std::uint64_t batches_at = submeshes_at + submeshes_size;
    std::vector<std::uint8_t> buffer(batches_at + batches_size, 0);
    put_u32(buffer, 0, v.indices.count);
    put_u32(buffer, 4, indices_at);
    put_u32(buffer, 8, v.triangles.count);
    put_u32(buffer, 12, triangles_at);
    put_u32(buffer, 16, 0);  // bone indices: none in an embedded view
    put_u32(buffer, 20, 0);
    put_u32(buffer, 24, v.submeshes.count);
    put_u32(buffer, 28, submeshes_at);
    put_u32(buffer, 32, v.batches.count);
    put_u32(buffer, 36, batches_at);
    copy_array(buffer, indices_at, file, v.indices, indices_size);
    copy_array(buffer, triangles_at, file, v.triangles, triangles_size);
    copy_array(buffer, submeshes_at, file, v.submeshes, submeshes_size);
    copy_array(buffer, batches_at, file, v.batches, batches_size);

    Cursor skin(buffer);
    return parse_skin_bytes(skin, h.version);
}

Result<SkinProfile> parse_skin_bytes(Cursor& cursor, std::uint32_t version) {
    auto header = read_skin_header(cursor);
    if (!header)
        return tl::unexpected(std::move(header.error()));
    SkinProfile skin;
    skin.header = *header;
    const SkinHeader& h = skin.header;
    const bool long_submesh = version > 259;
    const std::uint64_t submesh_size = long_submesh ? SUBMESH_SIZE_LONG : SUBMESH_SIZE_SHORT;
    const auto read_submesh = [long_submesh](Cursor& c) { return read_skin_submesh(c, long_submesh); };

    Result<void> s;
    // Each step runs only while no earlier one failed, so the first failure is reported.
    auto run = [&](auto& into, auto read) { read_step(s, into, read); };
    run(skin.indices, [&] { return read_m2_values<std::uint16_t>(cursor, present(h.indices)); });
    run(skin.triangles, [&] { return read_m2_values<std::uint16_t>(cursor, present(h.triangles)); });
    run(skin.bone_indices, [&] { return read_m2_bytes(cursor, present(h.bone_indices), 4); });
    run(skin.submeshes,
        [&] { return read_m2_array<SkinSubmesh>(cursor, present(h.submeshes), submesh_size, read_submesh); });
    run(skin.batches,
        [&] { return read_m2_array<SkinBatch>(cursor, present(h.batches), BATCH_SIZE, read_skin_batch); });
    if (!s)
        return tl::unexpected(std::move(s.error()));
    return skin;
}

}  // namespace qel_m2
