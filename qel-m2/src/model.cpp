// The legacy "MD20" reader and the file entry: version table, header with its version
// and flag gates, the body's arrays in their fixed order, and `parse_m2`.
//
// [SECTION] version table   [SECTION] header   [SECTION] legacy body   [SECTION] entry
#include "qel_m2/model.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "array_reader.hpp"
#include "body_readers.hpp"
#include "records.hpp"
#include "utf8.hpp"

namespace qel_m2 {
namespace {

// Picks the reader for a file by its first four bytes and implements the one for MD20 data.
// parse_m2 sends MD21 data to the chunked parser and MD20 data to parse_m2_legacy, which reads the
// header, then the record arrays it locates, then the raw keys, the views and last the lookup and
// collision arrays. The header's version number decides record sizes and which header fields
// exist. Readers of records with typed keys and the key-loading pass draw on one KeyBudget. The
// first error ends the parse, so a caller gets a whole model or one error.
constexpr std::array<std::uint8_t, 4> MD20{'M', 'D', '2', '0'};
constexpr std::array<std::uint8_t, 4> MD21{'M', 'D', '2', '1'};

constexpr std::uint32_t FLAG_TEXTURE_COMBINER_COMBOS = 0x00000008;
constexpr std::uint32_t FLAG_BIT27_ARRAY = 0x08000000;
// Counts from here on in the texture animation lookup mark a damaged locator.
constexpr std::uint32_t TEXTURE_ANIMATION_LOOKUP_LIMIT = 1'000'000;

// Some version-260 files announce 203 bones of which only a stub is stored (92 bytes
// a bone in those files); such a bone list is dropped rather than failing the model.
constexpr std::uint32_t STUB_BONES_VERSION = 260;
constexpr std::uint32_t STUB_BONES_COUNT = 203;
// The size of the full list, 18676 bytes, from which is_stub_bone_list works out where the list
// would end.
constexpr std::uint64_t STUB_BONES_BYTES = 203 * 92;

}  // namespace

// ================================================================ [SECTION] version table

std::uint8_t m2_version_to_expansion(std::uint32_t version) {
    // The tests use the raw number, and some small numbers share a result with a later range: 11
    // and 273 both give 6. A number outside the table, such as 9, 12 or 400, falls through to 255,
    // which read_m2_header treats as unsupported. Code that compares the result with >= must rule
    // out 255 first.
    if (version >= 256 && version <= 259)
        return 0;
    if (version >= 260 && version <= 263)
        return 1;
    if (version >= 264 && version <= 271)
        return 2;
    if (version == 272)
        return 3;
    if (version == 8)
        return 4;
    if (version == 10)
        return 5;
    if (version == 11 || (version >= 273 && version <= 279))
        return 6;
    if (version == 16 || (version >= 280 && version <= 289))
        return 7;
    if (version == 17 || (version >= 290 && version <= 299))
        return 8;
    if (version == 18 || (version >= 300 && version <= 309))
        return 9;
    if (version == 19 || (version >= 310 && version <= 399))
        return 10;
    return 255;
}

// ================================================================ [SECTION] header

namespace {

// Bytes of the header after magic and version, up to and including particle_emitters.
std::uint64_t fixed_header_size(std::uint32_t version) {
    // Summed by groups of fields in the order read_m2_header takes them; 88, for example, is the
    // 11 locators of 8 bytes from collision_triangles to particle_emitters. The base is 292, so
    // version 256 gives 292 + 8 + 8 + 8 = 316 and version 264 gives 292 + 4 = 296. A field added
    // to the reader must be added here too, or decoding runs past the block.
    std::uint64_t size = 36 + 24 + 24 + 64 + 56 + 88;
    if (version >= 256 && version <= 263)
        size += 8;  // playable_sequence_lookup
    size += version < 264 ? 8 : 4;  // views, or skin_profile_count
    if (version <= 263)
        size += 8;  // texture_flipbooks
    return size;
}

// Consumes nothing from the cursor when the array is absent, so the next optional array is then
// read from the same place.
Result<std::optional<M2Array>> read_optional_array(Cursor& cursor, bool present) {
    if (!present)
        return std::optional<M2Array>{};
    return read_m2_array_header(cursor).map([](M2Array a) { return std::optional{a}; });
}

}  // namespace

// The cursor must stand on the magic; afterwards it stands behind the last header field that is
// present.
Result<M2Header> read_m2_header(Cursor& cursor) {
    M2Header h;
    auto magic = cursor.read_exact(4);
    if (!magic)
        return tl::unexpected(std::move(magic.error()));
    std::copy(magic->begin(), magic->end(), h.magic.begin());
    if (h.magic != MD20) {
        return tl::unexpected(M2Error(M2Error::InvalidMagic{"MD20", utf8_lossy(*magic)}));
    }
    auto version = cursor.read_u32();
    if (!version)
        return tl::unexpected(std::move(version.error()));
    h.version = *version;
    // Checked before the block is read, because the sizes and gates below only make sense for a
    // known version.
    const auto expansion = m2_version_to_expansion(h.version);
    if (expansion == 255) {
        return tl::unexpected(M2Error(M2Error::UnsupportedVersion{std::to_string(h.version)}));
    }

    // One exact read covers the fields up to particle_emitters, so a header cut short within them
    // fails here before a field is decoded.
    auto block = cursor.read_exact(fixed_header_size(h.version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    h.name = f.array();
    h.flags = f.u32();
    h.global_sequences = f.array();
    h.sequences = f.array();
    h.sequence_lookup = f.array();
    // This and the other version tests below must match fixed_header_size; a mismatch would leave
    // the block too short or the cursor in the wrong place for the optional arrays.
    if (h.version >= 256 && h.version <= 263)
        h.playable_sequence_lookup = f.array();
    h.bones = f.array();
    h.key_bone_lookup = f.array();
    h.vertices = f.array();
    if (h.version < 264) {
        h.views = f.array();
    } else {
        h.skin_profile_count = f.u32();
    }
    h.colors = f.array();
    h.textures = f.array();
    h.transparency = f.array();
    if (h.version <= 263)
        h.texture_flipbooks = f.array();
    h.texture_animations = f.array();
    h.replaceable_texture_lookup = f.array();
    h.materials = f.array();
    h.bone_lookup = f.array();
    h.texture_lookup = f.array();
    h.texture_unit_lookup = f.array();
    h.transparency_lookup = f.array();
    h.texture_animation_lookup = f.array();
    // A count of 1,000,000 is still accepted, 1,000,001 is not. Swapping in a default locator
    // keeps this one damaged field from failing the model when parse_m2_legacy reads the lookup.
    if (h.texture_animation_lookup.count > TEXTURE_ANIMATION_LOOKUP_LIMIT) {
        h.texture_animation_lookup = M2Array{};
    }
    h.bounding_box_min = f.vec3();
    h.bounding_box_max = f.vec3();
    h.bounding_radius = f.f32();
    h.collision_box_min = f.vec3();
    h.collision_box_max = f.vec3();
    h.collision_radius = f.f32();
    h.collision_triangles = f.array();
    h.collision_vertices = f.array();
    h.collision_normals = f.array();
    h.attachments = f.array();
    h.attachment_lookup = f.array();
    h.events = f.array();
    h.lights = f.array();
    h.cameras = f.array();
    h.camera_lookup = f.array();
    h.ribbon_emitters = f.array();
    h.particle_emitters = f.array();

    // These arrays follow the fixed block directly, each only when its gate is open, so gates and
    // targets must both be in file order. Version 272 gives expansion 3 and has no
    // expansion6_array, while 273 gives 6 and has it. With version 264 and flags 0x8, only
    // texture_combiner_combos is read.
    const bool gates[] = {h.version >= 260 && (h.flags & FLAG_BIT27_ARRAY) != 0,
                          (h.flags & FLAG_TEXTURE_COMBINER_COMBOS) != 0, expansion >= 6};
    std::optional<M2Array>* targets[] = {&h.bit27_array, &h.texture_combiner_combos, &h.expansion6_array};
    for (std::size_t i = 0; i < 3; ++i) {
        auto array = read_optional_array(cursor, gates[i]);
        if (!array)
            return tl::unexpected(std::move(array.error()));
        *targets[i] = *array;
    }
    return h;
}

// ================================================================ [SECTION] legacy body

namespace {

// A count of 0 gives no name, while a stored name that starts with a zero byte gives an empty one.
Result<std::optional<std::string>> read_name(Cursor& cursor, M2Array name) {
    if (name.count == 0)
        return std::optional<std::string>{};
    auto bytes = read_m2_values<std::uint8_t>(cursor, name);
    if (!bytes)
        return tl::unexpected(std::move(bytes.error()));
    // The text ends at the first zero byte, or at the end of the array if there is none: the four
    // bytes C, a, t, 0 give "Cat".
    const auto nul = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
    return std::optional{utf8_lossy(std::span(bytes->data(), nul - bytes->begin()))};
}

// The offset is widened to 64 bits so that the sum cannot wrap. With the bones at offset 1000 the
// list would end at 1000 + 18676 = 19676; a file of 19675 bytes counts as a stub, one of 19676
// does not.
bool is_stub_bone_list(const Cursor& cursor, const M2Header& h) {
    return h.version == STUB_BONES_VERSION && h.bones.count == STUB_BONES_COUNT &&
           std::uint64_t{h.bones.offset} + STUB_BONES_BYTES > cursor.data().size();
}

}  // namespace

Result<M2Model> parse_m2_legacy(Cursor& cursor) {
    // read_m2_header needs the cursor on the magic, wherever the caller left it.
    cursor.seek(0);
    auto header = read_m2_header(cursor);
    if (!header)
        return tl::unexpected(std::move(header.error()));
    M2Model m;
    m.header = *header;
    // Refers to the header inside m, not to the local result, and stays valid for the steps below
    // until m is returned.
    const M2Header& h = m.header;
    const std::uint32_t v = h.version;

    auto name = read_name(cursor, h.name);
    if (!name)
        return tl::unexpected(std::move(name.error()));
    m.name = std::move(*name);

    // Every typed key and every raw copy of the key-loading pass is charged to one budget.
    KeyBudget keys(cursor.data().size());
    // Record readers bound to this model's version (and, for records with keyed tracks,
    // to the key budget).
    auto with_version = [v](auto reader) { return [v, reader](Cursor& c) { return reader(c, v); }; };
    // Captures keys by reference, so that the charges of one array count against the next; a copy
    // would give each array a budget of its own.
    auto with_keys = [v, &keys](auto reader) {
        return [v, &keys, reader](Cursor& c) { return reader(c, v, keys); };
    };

    Result<void> s;
    // Each step runs only while no earlier one failed, so the first failure is reported.
    auto run = [&](auto& into, auto read) { read_step(s, into, read); };
    run(m.global_sequences, [&] { return read_m2_values<std::uint32_t>(cursor, h.global_sequences); });
    run(m.sequences, [&] {
        return read_m2_array<M2Sequence>(cursor, h.sequences, sequence_size(v),
                                         with_version(read_m2_sequence));
    });
    run(m.sequence_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.sequence_lookup); });
    // When the list is dropped, m.bones stays empty and load_all_track_data finds no bone tracks,
    // but h.bones keeps its announced count.
    if (!is_stub_bone_list(cursor, h)) {
        run(m.bones,
            [&] { return read_m2_array<M2Bone>(cursor, h.bones, bone_size(v), with_version(read_m2_bone)); });
    }
    run(m.key_bone_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.key_bone_lookup); });
    {
        const std::uint32_t bone_count = h.bones.count;  // also when the list was dropped above
        run(m.vertices, [&] {
            return read_m2_array<M2Vertex>(cursor, h.vertices, VERTEX_SIZE,
                                           [bone_count](Cursor& c) { return read_m2_vertex(c, bone_count); });
        });
    }
    run(m.textures,
        [&] { return read_m2_array<M2Texture>(cursor, h.textures, TEXTURE_SIZE, read_m2_texture); });
    run(m.materials,
        [&] { return read_m2_array<M2Material>(cursor, h.materials, MATERIAL_SIZE, read_m2_material); });
    run(m.particle_emitters, [&] {
        return read_m2_array<M2ParticleEmitter>(cursor, h.particle_emitters, particle_emitter_min_size(v),
                                                with_keys(read_particle_emitter));
    });
    run(m.ribbon_emitters, [&] {
        return read_m2_array<M2RibbonEmitter>(cursor, h.ribbon_emitters, ribbon_emitter_size(v),
                                              with_keys(read_m2_ribbon_emitter));
    });
    run(m.texture_animations, [&] {
        return read_m2_array<M2TextureAnimation>(cursor, h.texture_animations, texture_animation_size(v),
                                                 with_keys(read_m2_texture_animation));
    });
    run(m.colors,
        [&] { return read_m2_array<M2Color>(cursor, h.colors, color_size(v), with_keys(read_m2_color)); });
    run(m.transparency, [&] {
        return read_m2_array<M2Track<float>>(cursor, h.transparency, track_size(v),
                                             with_keys(read_m2_track<float>));
    });
    run(m.events,
        [&] { return read_m2_array<M2Event>(cursor, h.events, event_size(v), with_version(read_m2_event)); });
    run(m.attachments, [&] {
        return read_m2_array<M2Attachment>(cursor, h.attachments, attachment_size(v),
                                           with_keys(read_m2_attachment));
    });
    run(m.cameras, [&] {
        return read_m2_array<M2Camera>(cursor, h.cameras, camera_size(v), with_keys(read_m2_camera));
    });
    run(m.lights,
        [&] { return read_m2_array<M2Light>(cursor, h.lights, light_size(v), with_keys(read_m2_light)); });
    // Key loading takes its locators from the lists above and does not look at s, so an error has
    // to leave here first.
    if (!s)
        return tl::unexpected(std::move(s.error()));

    if (auto loaded = load_all_track_data(cursor, keys, m); !loaded) {
        return tl::unexpected(std::move(loaded.error()));
    }
    auto views = read_model_views(cursor, h);
    if (!views)
        return tl::unexpected(std::move(views.error()));
    m.views = std::move(*views);

    // s is still a success here, so run works as before and reads these arrays in order until one
    // fails. An error in the keys or the views is thereby reported before one in a lookup.
    run(m.transparency_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.transparency_lookup); });
    run(m.texture_animation_lookup,
        [&] { return read_m2_values<std::uint16_t>(cursor, h.texture_animation_lookup); });
    run(m.bone_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.bone_lookup); });
    run(m.texture_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.texture_lookup); });
    run(m.texture_unit_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.texture_unit_lookup); });
    run(m.camera_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.camera_lookup); });
    // The collision arrays stay raw bytes, and the last argument is the size of one element: 6
    // triangle entries take 12 bytes, 6 vertices 72. They are not charged to the key budget.
    run(m.collision_triangles, [&] { return read_m2_bytes(cursor, h.collision_triangles, 2); });
    run(m.collision_vertices, [&] { return read_m2_bytes(cursor, h.collision_vertices, 12); });
    run(m.collision_normals, [&] { return read_m2_bytes(cursor, h.collision_normals, 12); });
    run(m.attachment_lookup, [&] { return read_m2_values<std::uint16_t>(cursor, h.attachment_lookup); });
    if (!s)
        return tl::unexpected(std::move(s.error()));
    return m;
}

// ================================================================ [SECTION] entry

Result<M2File> parse_m2(Cursor& cursor) {
    // Reads from the current position, so the cursor has to be at the start of the file when
    // parse_m2 is called.
    auto magic = cursor.read_exact(4);
    if (!magic)
        return tl::unexpected(std::move(magic.error()));
    std::array<std::uint8_t, 4> bytes{};
    std::copy(magic->begin(), magic->end(), bytes.begin());
    // Puts the four bytes back for the parser chosen below. parse_m2_legacy also seeks to 0
    // itself, so it can be called without parse_m2.
    cursor.seek(0);
    if (bytes == MD21) {
        // map wraps only a parsed model; an error passes through unchanged.
        return parse_m2_chunked(cursor).map([](M2Model m) {
            return M2File{M2File::Kind::Chunked, std::move(m)};
        });
    }
    if (bytes == MD20) {
        return parse_m2_legacy(cursor).map([](M2Model m) {
            return M2File{M2File::Kind::Legacy, std::move(m)};
        });
    }
    // Carries the raw bytes, which message() prints as numbers, since they need not be readable
    // text. Calling parse_m2_legacy directly on such data gives InvalidMagic instead.
    return tl::unexpected(M2Error(M2Error::InvalidMagicBytes{bytes}));
}

}  // namespace qel_m2
