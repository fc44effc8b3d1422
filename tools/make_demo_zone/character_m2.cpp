// A character body as a vanilla model file: an "MD20" header of version 256 (the
// 324-byte layout with playable-sequence lookup, views and flipbooks), then the
// arrays it points at, each aligned to 16 bytes: name, global sequences, the 68-byte
// sequence records and their lookup, 108-byte bones with 28-byte track headers and
// their keys (timestamps, values, per-sequence ranges), 48-byte vertices, textures,
// materials, lookups, one transparency track, and one embedded view with its vertex
// lookup, triangles, vertex properties, 32-byte submeshes and 24-byte batches.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "bytes.hpp"
#include "character_body.hpp"

namespace demo::chars {
namespace {

constexpr std::uint32_t VERSION = 256;
constexpr std::size_t HEADER_SIZE = 324;
constexpr std::uint16_t NO_GLOBAL_SEQUENCE = 0xFFFF;
constexpr std::uint32_t BONE_ANIMATED = 0x200;

// Texture kinds: a file, or the slots the game fills with composed textures.
constexpr std::uint32_t TEXTURE_FILE = 0, TEXTURE_BODY = 1, TEXTURE_HAIR = 6, TEXTURE_EXTRA = 8;

struct Loc {
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
};

// The file after its header: blocks appended at 16-byte boundaries, each handing back
// the locator the header or a record stores.
class ModelFile {
public:
    ModelFile() : bytes_(HEADER_SIZE, 0) {}

    Loc add(const ByteWriter& block, std::size_t count) {
        if (count == 0)
            return {};
        bytes_.resize((bytes_.size() + 15) / 16 * 16, 0);
        const auto offset = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), block.data().begin(), block.data().end());
        return {static_cast<std::uint32_t>(count), offset};
    }

    std::vector<std::uint8_t> finish(const ByteWriter& header) {
        if (header.size() != HEADER_SIZE)
            throw std::logic_error("character model header has the wrong size");
        std::copy(header.data().begin(), header.data().end(), bytes_.begin());
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

void put(ByteWriter& b, Loc loc) {
    b.u32(loc.count);
    b.u32(loc.offset);
}
void put(ByteWriter& b, V3 v) {
    for (const float f : {v.x, v.y, v.z})
        b.f32(f);
}
void put(ByteWriter& b, Quat q) {
    for (const float f : {q.x, q.y, q.z, q.w})
        b.f32(f);
}
void put_u16s(ByteWriter& b, std::initializer_list<std::uint16_t> values) {
    for (const std::uint16_t v : values)
        b.u16(v);
}

std::uint16_t narrow16(std::size_t value) {
    if (value > std::numeric_limits<std::uint16_t>::max())
        throw std::logic_error("character model too large");
    return static_cast<std::uint16_t>(value);
}

// ---------------------------------------------------------------- tracks

// Per sequence, the first and last key inside its time span.
ByteWriter ranges_of(const std::vector<std::uint32_t>& times) {
    ByteWriter b;
    for (std::size_t i = 0; i < SEQUENCES.size(); ++i) {
        const std::uint32_t start = static_cast<std::uint32_t>(i) * SEQUENCE_SPACING;
        const std::uint32_t end = start + SEQUENCES[i].duration;
        const auto first = std::lower_bound(times.begin(), times.end(), start) - times.begin();
        const auto last = std::upper_bound(times.begin(), times.end(), end) - times.begin();
        b.u32(static_cast<std::uint32_t>(first));
        b.u32(static_cast<std::uint32_t>(std::max(first, last - 1)));
    }
    return b;
}

// A track's key arrays written into the file; the 28-byte track header refers to them.
template <class T>
ByteWriter track_header(ModelFile& file, const Keys<T>& keys) {
    Loc ranges, times, values;
    if (!keys.times.empty()) {
        ByteWriter t, v;
        for (const std::uint32_t time : keys.times)
            t.u32(time);
        for (const T& value : keys.values)
            put(v, value);
        if (!keys.global)
            ranges = file.add(ranges_of(keys.times), SEQUENCES.size());
        times = file.add(t, keys.times.size());
        values = file.add(v, keys.values.size());
    }
    ByteWriter h;
    h.u16(keys.times.empty() ? 0 : 1);
    h.u16(keys.global ? 0 : NO_GLOBAL_SEQUENCE);
    put(h, ranges);
    put(h, times);
    put(h, values);
    return h;
}

// ---------------------------------------------------------------- records

ByteWriter sequence_records(float radius) {
    ByteWriter b;
    for (std::size_t i = 0; i < SEQUENCES.size(); ++i) {
        const Sequence& s = SEQUENCES[i];
        const std::uint32_t start = static_cast<std::uint32_t>(i) * SEQUENCE_SPACING;
        put_u16s(b, {s.id, s.variation});
        b.u32(start);
        b.u32(start + s.duration);
        b.f32(s.speed);
        b.u32(0x20);  // flags
        b.i16(s.variation == 0 ? 0x7FFF : 0x3FFF);  // frequency: how often a variation plays
        b.u16(0);
        b.u32(0);  // replay range
        b.u32(0);
        b.u32(150);  // blend time
        put(b, V3{-radius, -radius, 0});
        put(b, V3{radius, radius, 2 * radius});
        b.f32(radius);
        b.i16(-1);  // next variation
        b.u16(static_cast<std::uint16_t>(i));  // alias: itself
    }
    return b;
}

// Animation id -> index of its first sequence, -1 where the model has none.
ByteWriter sequence_lookup() {
    std::uint16_t last_id = 0;
    for (const Sequence& s : SEQUENCES)
        last_id = std::max(last_id, s.id);
    std::vector<std::int16_t> lookup(last_id + 1u, -1);
    for (std::size_t i = SEQUENCES.size(); i-- > 0;)
        lookup[SEQUENCES[i].id] = static_cast<std::int16_t>(i);
    ByteWriter b;
    for (const std::int16_t index : lookup)
        b.i16(index);
    return b;
}

ByteWriter bone_records(ModelFile& file, const Body& body) {
    ByteWriter b;
    for (const Bone& bone : body.bones) {
        const bool animated =
            !bone.translation.times.empty() || !bone.rotation.times.empty() || !bone.scale.times.empty();
        b.i32(bone.key_bone);
        b.u32(animated ? BONE_ANIMATED : 0);
        b.i16(bone.parent);
        b.u16(0);
        b.bytes(track_header(file, bone.translation).data());
        b.bytes(track_header(file, bone.rotation).data());
        b.bytes(track_header(file, bone.scale).data());
        put(b, bone.pivot);
    }
    return b;
}

ByteWriter vertex_records(const Body& body) {
    ByteWriter b;
    for (const Submesh& mesh : body.submeshes) {
        for (const Vertex& v : mesh.vertices) {
            put(b, v.position);
            for (const std::uint8_t w : v.weights)
                b.u8(w);
            for (const std::uint8_t i : v.bones)
                b.u8(i);
            put(b, v.normal);
            b.f32(v.u);
            b.f32(v.v);
            b.f32(0);
            b.f32(0);
        }
    }
    return b;
}

// The texture list in slot order: three slots the game composes, and the glow file.
ByteWriter texture_records(ModelFile& file, const RaceSpec& race, std::size_t count) {
    ByteWriter b;
    for (const std::uint32_t kind : {TEXTURE_BODY, TEXTURE_HAIR, TEXTURE_EXTRA}) {
        b.u32(kind);
        b.zeros(12);  // flags, no file name
    }
    if (count > 3) {
        ByteWriter name;
        const std::string file_name = eye_glow_texture(race);
        name.text(file_name);
        name.u8(0);
        b.u32(TEXTURE_FILE);
        b.u32(0);
        put(b, file.add(name, file_name.size() + 1));
    }
    return b;
}

ByteWriter material_records() {
    ByteWriter b;
    put_u16s(b, {0, 0});  // opaque
    put_u16s(b, {0, 1});  // alpha key
    put_u16s(b, {1, 4});  // unlit, additive
    return b;
}

// Replaceable texture kind -> texture index, -1 where unused.
ByteWriter replaceable_lookup() {
    std::vector<std::int16_t> lookup(TEXTURE_EXTRA + 1, -1);
    lookup[TEXTURE_BODY] = 0;
    lookup[TEXTURE_HAIR] = 1;
    lookup[TEXTURE_EXTRA] = 2;
    ByteWriter b;
    for (const std::int16_t index : lookup)
        b.i16(index);
    return b;
}

ByteWriter u16_list(std::size_t count, std::uint16_t first, std::uint16_t step) {
    ByteWriter b;
    for (std::size_t i = 0; i < count; ++i)
        b.u16(static_cast<std::uint16_t>(first + step * i));
    return b;
}

// A transparency track that holds the alpha at 1 for good.
ByteWriter transparency_track(ModelFile& file) {
    ByteWriter t, v;
    t.u32(0);
    v.f32(1.0f);
    ByteWriter h;
    h.u16(0);
    h.u16(NO_GLOBAL_SEQUENCE);
    put(h, Loc{});
    put(h, file.add(t, 1));
    put(h, file.add(v, 1));
    return h;
}

// ---------------------------------------------------------------- embedded view

struct Bounds {
    V3 min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
           std::numeric_limits<float>::max()};
    V3 max{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
           std::numeric_limits<float>::lowest()};

    void add(V3 p) {
        min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
    }
    V3 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2}; }
    float radius() const {
        const V3 h{(max.x - min.x) / 2, (max.y - min.y) / 2, (max.z - min.z) / 2};
        return std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    }
};

// One view: every model vertex in order, so a triangle corner names its model vertex.
ByteWriter model_view(ModelFile& file, const Body& body) {
    ByteWriter indices, triangles, properties, submeshes, batches;
    std::size_t vertex_start = 0, index_start = 0, vertex_total = 0, index_total = 0;
    for (const Submesh& mesh : body.submeshes) {
        vertex_total += mesh.vertices.size();
        index_total += mesh.triangles.size();
    }
    for (std::size_t i = 0; i < vertex_total; ++i)
        indices.u16(narrow16(i));
    for (std::size_t m = 0; m < body.submeshes.size(); ++m) {
        const Submesh& mesh = body.submeshes[m];
        Bounds bounds;
        for (const Vertex& v : mesh.vertices) {
            for (const std::uint8_t bone : v.bones)
                properties.u8(bone);
            bounds.add(v.position);
        }
        for (const std::uint16_t corner : mesh.triangles)
            triangles.u16(narrow16(vertex_start + corner));
        put_u16s(submeshes, {mesh.id, 0, narrow16(vertex_start), narrow16(mesh.vertices.size()),
                             narrow16(index_start), narrow16(mesh.triangles.size())});
        put_u16s(submeshes, {narrow16(body.bones.size()), 0});  // every bone, from bone lookup entry 0
        put(submeshes, bounds.centre());
        submeshes.f32(bounds.radius());
        batches.u8(0);  // flags
        batches.i8(0);  // priority plane
        put_u16s(batches, {0, narrow16(m), narrow16(m), 0xFFFF, static_cast<std::uint16_t>(mesh.material), 0,
                           1, static_cast<std::uint16_t>(mesh.slot), 0, 0, 0});
        vertex_start += mesh.vertices.size();
        index_start += mesh.triangles.size();
    }
    ByteWriter view;
    put(view, file.add(indices, vertex_total));
    put(view, file.add(triangles, index_total));
    put(view, file.add(properties, vertex_total));
    put(view, file.add(submeshes, body.submeshes.size()));
    put(view, file.add(batches, body.submeshes.size()));
    view.u32(static_cast<std::uint32_t>(body.bones.size()));
    return view;
}

}  // namespace

std::vector<std::uint8_t> build_character_model(const RaceSpec& race, bool female) {
    const Body body = build_body(race, female);
    ModelFile file;
    Bounds bounds;
    std::size_t vertex_count = 0;
    for (const Submesh& mesh : body.submeshes) {
        for (const Vertex& v : mesh.vertices)
            bounds.add(v.position);
        vertex_count += mesh.vertices.size();
    }
    const std::size_t texture_count = race.eye_glow ? 4 : 3;

    ByteWriter name;
    const std::string model_name = std::string(race.folder) + std::string(sex_word(female));
    name.text(model_name);
    name.u8(0);
    ByteWriter globals;
    for (const std::uint32_t duration : body.global_sequences)
        globals.u32(duration);
    ByteWriter key_bones;
    for (const std::int16_t bone : body.key_bones)
        key_bones.i16(bone);

    const Loc name_loc = file.add(name, model_name.size() + 1);
    const Loc globals_loc = file.add(globals, body.global_sequences.size());
    const Loc sequences_loc = file.add(sequence_records(bounds.radius()), SEQUENCES.size());
    const ByteWriter lookup = sequence_lookup();
    const Loc lookup_loc = file.add(lookup, lookup.size() / 2);
    const Loc bones_loc = file.add(bone_records(file, body), body.bones.size());
    const Loc key_bones_loc = file.add(key_bones, body.key_bones.size());
    const Loc vertices_loc = file.add(vertex_records(body), vertex_count);
    const Loc views_loc = file.add(model_view(file, body), 1);
    const Loc textures_loc = file.add(texture_records(file, race, texture_count), texture_count);
    const Loc transparency_loc = file.add(transparency_track(file), 1);
    const ByteWriter replaceable = replaceable_lookup();
    const Loc replaceable_loc = file.add(replaceable, replaceable.size() / 2);
    const Loc materials_loc = file.add(material_records(), 3);
    const Loc bone_lookup_loc = file.add(u16_list(body.bones.size(), 0, 1), body.bones.size());
    const Loc texture_lookup_loc = file.add(u16_list(texture_count, 0, 1), texture_count);
    const Loc unit_lookup_loc = file.add(u16_list(1, 0, 0), 1);
    const Loc transparency_lookup_loc = file.add(u16_list(1, 0, 0), 1);
    const Loc animation_lookup_loc = file.add(u16_list(1, 0xFFFF, 0), 1);

    // The header, field by field in the order of the version-256 layout.
    ByteWriter h;
    h.text("MD20");
    h.u32(VERSION);
    put(h, name_loc);
    h.u32(0);  // flags
    put(h, globals_loc);
    put(h, sequences_loc);
    put(h, lookup_loc);
    put(h, Loc{});  // playable sequence lookup
    put(h, bones_loc);
    put(h, key_bones_loc);
    put(h, vertices_loc);
    put(h, views_loc);
    put(h, Loc{});  // colours
    put(h, textures_loc);
    put(h, transparency_loc);
    put(h, Loc{});  // texture flipbooks
    put(h, Loc{});  // texture animations
    put(h, replaceable_loc);
    put(h, materials_loc);
    put(h, bone_lookup_loc);
    put(h, texture_lookup_loc);
    put(h, unit_lookup_loc);
    put(h, transparency_lookup_loc);
    put(h, animation_lookup_loc);
    for (int box = 0; box < 2; ++box) {  // bounding box, then the same as collision box
        put(h, bounds.min);
        put(h, bounds.max);
        h.f32(bounds.radius());
    }
    // Collision triangles, vertices and normals, attachments and their lookup, events,
    // lights, cameras and their lookup, ribbon and particle emitters: none.
    for (int i = 0; i < 11; ++i)
        put(h, Loc{});
    return file.finish(h);
}

}  // namespace demo::chars
