// Effect records of a legacy model: particle emitters, ribbon emitters, cameras and
// lights. Like the core records, each is read as one block whose size follows from
// the header version (and, for particle emitters, the expansion index and one flag).
#include "qel_m2/model.hpp"
#include "records.hpp"

namespace qel_m2 {
namespace {

// When this bit is set in the emitter flags, five more f32 values, 20 bytes, follow the fixed
// block.
constexpr std::uint32_t PARTICLE_FLAGGED_FLOATS = 0x200000;
constexpr std::uint64_t PARTICLE_FLAGGED_SIZE = 20;

// The expansion index that gates particle fields; an unknown version reads like the oldest.
std::uint8_t particle_expansion(std::uint32_t version) {
    // 255 marks an unknown version and would otherwise pass every "e >= n" test, choosing the
    // newest layout.
    const auto e = m2_version_to_expansion(version);
    return e == 255 ? 0 : e;
}

// Bytes from id through array_d. The base is 48; expansion 5 adds byte_d (49), 6 adds array_b and
// array_c at 8 bytes each (65), and 7 adds two u32 words (73).
std::uint64_t particle_head_size(std::uint8_t e) {
    if (e >= 7)
        return 73;
    if (e == 6)
        return 65;
    if (e == 5)
        return 49;
    return 48;
}

}  // namespace

// The 216 bytes run from floats_a to float_c: 180 + 12 + 16 + 4 + 4. The last 12 are the three
// tail values. It is a minimum because the flagged floats come on top, so emitters cannot be
// indexed by a fixed stride.
std::uint64_t particle_emitter_min_size(std::uint32_t version) {
    const auto e = particle_expansion(version);
    return particle_head_size(e) + 216 + 10 * track_size(version) + (e >= 6 ? 12 : 0);
}

// The 56 bytes are id 4, position 12, two arrays 16, three floats 12, rows and columns 4, and two
// words 8. Version 272 adds two u16 values.
std::uint64_t ribbon_emitter_size(std::uint32_t version) {
    return 56 + 4 * track_size(version) + (version >= 272 ? 4 : 0);
}

// The 40 bytes are the kind, three floats and two base vectors. The 8 added from version 264 are a
// u32, a u16 and 2 skipped bytes.
std::uint64_t camera_size(std::uint32_t version) {
    return 40 + 3 * track_size(version) + (version >= 264 ? 8 : 0);
}

std::uint64_t light_size(std::uint32_t version) { return 24 + 5 * track_size(version); }

Result<M2ParticleEmitter> read_particle_emitter(Cursor& cursor, std::uint32_t version, KeyBudget& budget) {
    const auto e = particle_expansion(version);
    // The block is taken in one read, so the field reads below must add up to
    // particle_emitter_min_size under the same expansion tests. A field added in one place only
    // would shift all that follows.
    auto block = cursor.read_exact(particle_emitter_min_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2ParticleEmitter p;
    p.id = f.u32();
    p.flags = f.u32();
    p.position = f.vec3();
    p.bone = f.u16();
    p.texture = f.u16();
    p.array_a = f.array();
    p.value_a = f.u16();
    p.value_b = f.u16();
    if (e >= 6)
        p.array_b = f.array();
    p.byte_a = f.u8();
    const auto kind = f.u8();
    // Kinds 0 to 4 are kept; a larger byte such as 5 becomes 0 rather than failing the model.
    p.kind = kind <= 4 ? kind : 0;
    p.byte_b = f.u8();
    p.byte_c = f.u8();
    if (e >= 6)
        p.array_c = f.array();
    if (e >= 5)
        p.byte_d = f.u8();
    if (e >= 7) {
        p.word_a = f.u32();
        p.word_b = f.u32();
    }
    p.array_d = f.array();
    p.floats_a = f.floats<45>();
    p.vector_a = f.vec3();
    p.floats_b = f.floats<4>();
    p.word_c = f.u32();
    p.float_c = f.f32();
    // The tracks are decoded in file order here; their keys are filled in by fill_keys once the
    // record has been read.
    p.track_1 = decode_track<float>(f, version);
    p.track_2 = decode_track<float>(f, version);
    p.track_3 = decode_track<float>(f, version);
    p.track_4 = decode_track<Vec2>(f, version);
    p.track_5 = decode_track<float>(f, version);
    p.track_6 = decode_track<Vec3>(f, version);
    p.track_7 = decode_track<float>(f, version);
    p.track_8 = decode_track<float>(f, version);
    p.track_9 = decode_track<float>(f, version);
    p.track_10 = decode_track<float>(f, version);
    if (e >= 6) {
        p.tail_word = f.u32();
        p.tail_float_a = f.f32();
        p.tail_float_b = f.f32();
    }
    // These bytes lie after the block, where the cursor now stands. Below expansion 4 the flag is
    // ignored and nothing more is read, though p.flags keeps the bit.
    if (e >= 4 && (p.flags & PARTICLE_FLAGGED_FLOATS) != 0) {
        auto extra = cursor.read_exact(PARTICLE_FLAGGED_SIZE);
        if (!extra)
            return tl::unexpected(std::move(extra.error()));
        p.flagged_floats = Fields(*extra).floats<5>();
    }
    // Keys are looked up in the whole file data, not at the cursor, which stays at the end of the
    // record. The emitter is moved out only if every track was filled; otherwise the error is
    // returned.
    return fill_keys(cursor.data(), budget, p.track_1, p.track_2, p.track_3, p.track_4, p.track_5, p.track_6,
                     p.track_7, p.track_8, p.track_9, p.track_10)
        .map([&] { return std::move(p); });
}

Result<M2RibbonEmitter> read_m2_ribbon_emitter(Cursor& cursor, std::uint32_t version, KeyBudget& budget) {
    auto block = cursor.read_exact(ribbon_emitter_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2RibbonEmitter r;
    r.id = f.u32();
    r.position = f.vec3();
    r.texture_indices = f.array();
    r.material_indices = f.array();
    r.color = decode_track<Vec3>(f, version);
    r.alpha = decode_track<float>(f, version);
    r.height_above = decode_track<float>(f, version);
    r.height_below = decode_track<float>(f, version);
    r.float_a = f.f32();
    r.float_b = f.f32();
    r.float_c = f.f32();
    r.rows = f.u16();
    r.columns = f.u16();
    // These two values sit before word_a, so this test must match the one in ribbon_emitter_size
    // or both words would be read from the wrong place.
    if (version >= 272) {
        r.extra_a = f.u16();
        r.extra_b = f.u16();
    }
    r.word_a = f.u32();
    r.word_b = f.u32();
    // The explicit move in the lambda is needed: r is captured by reference, so a plain return
    // would copy the filled tracks.
    return fill_keys(cursor.data(), budget, r.color, r.alpha, r.height_above, r.height_below).map([&] {
        return std::move(r);
    });
}

Result<M2Camera> read_m2_camera(Cursor& cursor, std::uint32_t version, KeyBudget& budget) {
    auto block = cursor.read_exact(camera_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Camera c;
    c.kind = f.u32();
    c.float_a = f.f32();
    c.float_b = f.f32();
    c.float_c = f.f32();
    // Each vector track is followed directly by its base vector, so the tracks cannot be decoded
    // as one group.
    c.position_track = decode_track<Vec3>(f, version);
    c.position_base = f.vec3();
    c.target_track = decode_track<Vec3>(f, version);
    c.target_base = f.vec3();
    c.roll_track = decode_track<float>(f, version);
    if (version >= 264) {
        c.extra_word = f.u32();
        c.extra_half = f.u16();
        // Fills the 6 bytes read here up to the 8 that camera_size counts.
        f.skip(2);
    }
    return fill_keys(cursor.data(), budget, c.position_track, c.target_track, c.roll_track).map([&] {
        return std::move(c);
    });
}

Result<M2Light> read_m2_light(Cursor& cursor, std::uint32_t version, KeyBudget& budget) {
    auto block = cursor.read_exact(light_size(version));
    if (!block)
        return tl::unexpected(std::move(block.error()));
    Fields f(*block);
    M2Light l;
    const auto kind = f.u8();
    // Unlike the emitter kind, an out-of-range byte falls back to 1, not 0: 4 becomes 1, while 3
    // is kept.
    l.kind = kind <= 3 ? kind : 1;
    l.value_a = f.u16();
    // The u16 above starts at the odd offset 1, and this skipped byte brings the position to
    // offset 4.
    f.skip(1);
    l.position = f.vec3();
    l.color_track_a = decode_track<Vec3>(f, version);
    l.color_track_b = decode_track<Vec3>(f, version);
    l.float_track_a = decode_track<float>(f, version);
    l.float_track_b = decode_track<float>(f, version);
    l.float_track_c = decode_track<float>(f, version);
    l.value_b = f.u32();
    l.value_c = f.u16();
    // The last 2 of the 24 bytes that light_size counts beside the five tracks.
    f.skip(2);
    return fill_keys(cursor.data(), budget, l.color_track_a, l.color_track_b, l.float_track_a,
                     l.float_track_b, l.float_track_c)
        .map([&] { return std::move(l); });
}

// Differs from a default emitter only in the global_sequence of its ten tracks. The loop goes over
// pointers to that member because it has one type in all of them, while the tracks hold float,
// Vec2 or Vec3. A new track must be added to the list.
M2ParticleEmitter empty_particle_emitter() {
    M2ParticleEmitter p;
    for (auto* gs : {&p.track_1.global_sequence, &p.track_2.global_sequence, &p.track_3.global_sequence,
                     &p.track_4.global_sequence, &p.track_5.global_sequence, &p.track_6.global_sequence,
                     &p.track_7.global_sequence, &p.track_8.global_sequence, &p.track_9.global_sequence,
                     &p.track_10.global_sequence}) {
        *gs = 0xffff;
    }
    return p;
}

}  // namespace qel_m2
