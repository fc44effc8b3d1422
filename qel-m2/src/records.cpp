// Tracks and core records of a legacy model: sequences, bones, vertices, textures,
// materials, colours, transparency, texture animations, events and attachments.
//
// Each reader takes its whole record in one exact read (its size follows from the
// header version), decodes the fields in file order, then reads the keys of its tracks
// from where their locators point. The cursor ends where the next record begins.
#include "records.hpp"

#include <algorithm>
#include <cmath>

#include "array_reader.hpp"

namespace qel_m2 {

// ------------------------------------------------------------- sizes

std::uint64_t sequence_size(std::uint32_t version) {
    // Up to 263 a sequence carries start and end timestamps; from 264 on a duration,
    // which makes the record 4 bytes shorter.
    return version <= 263 ? 68 : 64;
}

// Three track headers sit between the leading fields and the 12-byte pivot. That gives 12 + 84 +
// 12 = 108 bytes before version 260, 16 + 84 + 12 = 112 for 260 to 263, and 16 + 60 + 12 = 88 from
// 264 on. read_m2_bone must consume the same fields.
std::uint64_t bone_size(std::uint32_t version) {
    const std::uint64_t head = version >= 260 ? 16 : 12;  // extra_word from 260 on
    return head + 3 * track_size(version) + 12;
}

std::uint64_t color_size(std::uint32_t version) { return 2 * track_size(version); }

// The leading 4 bytes are the kind and two skipped bytes, so a record takes 144 bytes up to
// version 263 and 104 after it.
std::uint64_t texture_animation_size(std::uint32_t version) { return 4 + 5 * track_size(version); }

// An event track has no values locator, hence its own size function: 24 + 20 = 44 bytes up to
// version 263, 24 + 12 = 36 after.
std::uint64_t event_size(std::uint32_t version) { return 24 + event_track_size(version); }

std::uint64_t attachment_size(std::uint32_t version) { return 20 + track_size(version); }

// ------------------------------------------------------------- tracks

namespace {

// Each component is tested on its own, so one NaN does not discard the other two. Infinities pass
// through unchanged.
Vec3 zero_nan(Vec3 v) {
    if (std::isnan(v.x))
        v.x = 0.0f;
    if (std::isnan(v.y))
        v.y = 0.0f;
    if (std::isnan(v.z))
        v.z = 0.0f;
    return v;
}

}  // namespace

M2TrackHeader decode_track_header(Fields& f, std::uint32_t version) {
    M2TrackHeader header;
    const auto interpolation = f.u16();
    // An interpolation above 3 falls back to 1 here, whereas decode_track in records.hpp falls
    // back to 0. The two decoders are not interchangeable for such values.
    header.interpolation = interpolation <= 3 ? static_cast<std::uint8_t>(interpolation) : 1;
    header.global_sequence = f.u16();
    if (has_ranges(version))
        header.ranges = f.array();
    header.timestamps = f.array();
    header.values = f.array();
    return header;
}

Result<M2TrackHeader> read_m2_track_header(Cursor& cursor, std::uint32_t version) {
    // The lambda runs only when the exact read succeeded; a read error passes through map
    // unchanged.
    return cursor.read_exact(track_size(version)).map([version](auto block) {
        Fields f(block);
        return decode_track_header(f, version);
    });
}

template <class K>
Result<M2Track<K>> read_m2_track(Cursor& cursor, std::uint32_t version, KeyBudget& budget) {
    auto block = cursor.read_exact(track_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    auto track = decode_track<K>(f, version);
    // fill_keys works on the raw file data instead of moving the cursor, so the cursor stays right
    // behind the track. It fills the track by reference, and the move into the result happens
    // afterwards and only on success.
    return fill_keys(cursor.data(), budget, track).map([&] { return std::move(track); });
}

// The template body lives in this source file, so other files can link only against the key types
// instantiated here. A further key type needs its own line.
template Result<M2Track<float>> read_m2_track<float>(Cursor&, std::uint32_t, KeyBudget&);
template Result<M2Track<Vec2>> read_m2_track<Vec2>(Cursor&, std::uint32_t, KeyBudget&);
template Result<M2Track<Vec3>> read_m2_track<Vec3>(Cursor&, std::uint32_t, KeyBudget&);
template Result<M2Track<std::uint16_t>> read_m2_track<std::uint16_t>(Cursor&, std::uint32_t, KeyBudget&);

// ------------------------------------------------------------- core records

Result<M2Sequence> read_m2_sequence(Cursor& cursor, std::uint32_t version) {
    auto block = cursor.read_exact(sequence_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Sequence s;
    s.id = f.u16();
    s.variation = f.u16();
    // This word goes into start in every layout, although from version 264 on it holds the
    // duration.
    s.start = f.u32();
    // The oldest layout is the one whose end timestamp and replay range are stored. Bounds, next
    // and alias keep their M2Sequence defaults.
    if (version <= 256) {
        s.end = f.u32();
        s.movement_speed = f.f32();
        s.flags = f.u32();
        s.frequency = f.i16();
        s.reserved = f.u16();
        s.replay = f.vec2();
        return s;  // the remaining 36 bytes are not interpreted
    }
    // Versions 257 to 263 still have these 4 bytes, and without the skip each later field would be
    // read 4 bytes too early. With them the fields add up to 68 bytes, without them to 64.
    if (version <= 263)
        f.skip(4);  // the end timestamp of the timestamp layout
    s.movement_speed = f.f32();
    s.flags = f.u32();
    s.frequency = f.i16();
    s.reserved = f.u16();
    f.skip(12);  // replay range and blend time
    s.bounds_min = f.vec3();
    s.bounds_max = f.vec3();
    s.bound_radius = f.f32();
    s.next = f.i16();
    s.alias = f.u16();
    return s;
}

Result<M2Bone> read_m2_bone(Cursor& cursor, std::uint32_t version) {
    auto block = cursor.read_exact(bone_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Bone b;
    b.key_bone_id = f.i32();
    b.flags = f.u32();
    b.parent = f.i16();
    b.submesh = f.u16();
    if (version >= 260)
        b.extra_word = f.u32();
    // Bones keep just the track headers: no keys are read, which is why this reader takes no key
    // budget.
    b.translation = decode_track_header(f, version);
    b.rotation = decode_track_header(f, version);
    b.scale = decode_track_header(f, version);
    b.pivot = zero_nan(f.vec3());
    return b;
}

// With 10 bones, indices {3, 12, 4, 200} and weights {200, 55, 0, 0} become {3, 0, 4, 0} with the
// weights unchanged. The same indices with four zero weights become {0, 0, 4, 0} and weights {255,
// 0, 0, 0}. A weightless vertex whose indices are all valid is left as it is.
void check_bone_influences(std::array<std::uint8_t, 4>& indices, std::array<std::uint8_t, 4>& weights,
                           std::uint32_t bone_count) {
    std::array<std::uint8_t, 4> in = indices;  // work on copies: the checks read them all
    const std::array<std::uint8_t, 4> w = weights;
    const bool all_valid =
        in[0] < bone_count && in[1] < bone_count && in[2] < bone_count && in[3] < bone_count;
    const bool weighted = (w[0] | w[1] | w[2] | w[3]) != 0;
    // Slots 1 to 3 are handled alike with or without weights. Slot 0 is left out because the
    // weightless case resets it even when its own index is valid.
    for (std::size_t i = 1; i < 4; ++i) {
        if (in[i] >= bone_count)
            in[i] = 0;
    }
    if (weighted) {
        if (in[0] >= bone_count)
            in[0] = 0;
    } else if (!all_valid) {
        in[0] = 0;
        weights[0] = 255;
    }
    indices = in;
}

Result<M2Vertex> read_m2_vertex(Cursor& cursor, std::uint32_t bone_count) {
    auto block = cursor.read_exact(VERTEX_SIZE);
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Vertex v;
    v.position = f.vec3();
    v.bone_weights = f.bytes<4>();
    v.bone_indices = f.bytes<4>();
    v.normal = f.vec3();
    v.uv = f.vec2();
    v.uv2 = f.vec2();
    // The file stores weights before indices, but this call takes indices first. Both have the
    // same type, so the compiler would not notice a swap.
    check_bone_influences(v.bone_indices, v.bone_weights, bone_count);
    return v;
}

Result<M2Texture> read_m2_texture(Cursor& cursor) {
    auto block = cursor.read_exact(8);
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Texture t;
    const auto kind = f.u32();
    // Kinds above 14 collapse to 255, which no accepted kind uses; the original number is not
    // kept.
    t.kind = kind <= 14 ? static_cast<std::uint8_t>(kind) : 255;
    t.flags = f.u32();
    // The string reader continues at the cursor, directly behind the 8 bytes just read. It yields
    // the text together with its locator, and both are kept.
    auto filename = read_m2_string(cursor);
    if (!filename)
        return tl::unexpected(std::move(filename.error()));
    t.filename = std::move(filename->first);
    t.filename_array = filename->second;
    return t;
}

Result<M2Material> read_m2_material(Cursor& cursor) {
    return cursor.read_exact(MATERIAL_SIZE).map([](auto block) {
        Fields f(block);
        M2Material m;
        m.flags = f.u16();
        m.blending_mode = f.u16();
        return m;
    });
}

Result<M2Color> read_m2_color(Cursor& cursor, std::uint32_t version, KeyBudget& budget) {
    auto block = cursor.read_exact(color_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Color c;
    // Both track headers are decoded before any key is read, because they lie side by side in the
    // record. The colour keys are then charged to the budget before the alpha keys.
    c.color = decode_track<Vec3>(f, version);
    c.alpha = decode_track<std::uint16_t>(f, version);
    return fill_keys(cursor.data(), budget, c.color, c.alpha).map([&] { return std::move(c); });
}

Result<M2TextureAnimation> read_m2_texture_animation(Cursor& cursor, std::uint32_t version,
                                                     KeyBudget& budget) {
    auto block = cursor.read_exact(texture_animation_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2TextureAnimation a;
    const auto kind = f.u16();
    a.kind = kind <= 4 ? static_cast<std::uint8_t>(kind) : 0;
    // These two bytes complete the 4-byte head, so the first track starts at offset 4.
    f.skip(2);
    for (auto& track : a.tracks)
        track = decode_track<float>(f, version);
    auto& t = a.tracks;
    return fill_keys(cursor.data(), budget, t[0], t[1], t[2], t[3], t[4]).map([&] { return std::move(a); });
}

Result<M2Event> read_m2_event(Cursor& cursor, std::uint32_t version) {
    auto block = cursor.read_exact(event_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Event e;
    e.identifier = f.bytes<4>();
    e.data = f.u32();
    e.bone = f.i16();
    e.event_word = f.u16();
    e.position = f.vec3();
    // The track is decoded by hand since it ends after the timestamps locator. Without values
    // there are no keys to fill and no budget to charge.
    e.track.interpolation = f.u16();
    e.track.global_sequence = f.u16();
    if (has_ranges(version))
        e.track.ranges = f.array();
    e.track.timestamps = f.array();
    return e;
}

Result<M2Attachment> read_m2_attachment(Cursor& cursor, std::uint32_t version, KeyBudget& budget) {
    auto block = cursor.read_exact(attachment_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Attachment a;
    a.id = f.u32();
    a.attachment_word = f.bytes<4>();
    a.position = f.vec3();
    a.track = decode_track<float>(f, version);
    // The cursor is already past the record here, so a failure in the keys is returned with the
    // cursor at the next attachment.
    return fill_keys(cursor.data(), budget, a.track).map([&] { return std::move(a); });
}

}  // namespace qel_m2
