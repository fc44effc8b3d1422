// Readers of one record each: tracks, core records and effect records of a legacy
// model, with their file sizes per header version. Every reader takes the cursor at
// the record's first byte and leaves it at the first byte of the next record.
#pragma once

#include <cstdint>
#include <span>

#include "array_reader.hpp"
#include "fields.hpp"
#include "qel_m2/cursor.hpp"
#include "qel_m2/error.hpp"
#include "qel_m2/records.hpp"

namespace qel_m2 {

// ------------------------------------------------------------- sizes in the file
// Versions up to 263 (the small versions 8..19 included) carry a ranges locator in
// every track; from 264 on tracks are 8 bytes shorter.
constexpr bool has_ranges(std::uint32_t version) { return version <= 263; }
constexpr std::uint64_t track_size(std::uint32_t version) { return has_ranges(version) ? 28 : 20; }
constexpr std::uint64_t event_track_size(std::uint32_t version) { return has_ranges(version) ? 20 : 12; }

std::uint64_t sequence_size(std::uint32_t version);
std::uint64_t bone_size(std::uint32_t version);
constexpr std::uint64_t VERTEX_SIZE = 48;
constexpr std::uint64_t TEXTURE_SIZE = 16;
constexpr std::uint64_t MATERIAL_SIZE = 4;
std::uint64_t color_size(std::uint32_t version);
std::uint64_t texture_animation_size(std::uint32_t version);
std::uint64_t event_size(std::uint32_t version);
std::uint64_t attachment_size(std::uint32_t version);
// Without the five flag-gated floats, which only some records carry.
std::uint64_t particle_emitter_min_size(std::uint32_t version);
std::uint64_t ribbon_emitter_size(std::uint32_t version);
std::uint64_t camera_size(std::uint32_t version);
std::uint64_t light_size(std::uint32_t version);

// ------------------------------------------------------------- tracks
M2TrackHeader decode_track_header(Fields& fields, std::uint32_t version);

Result<M2TrackHeader> read_m2_track_header(Cursor& cursor, std::uint32_t version);

// A full track with its keys (float, Vec2, Vec3 or u16), read in its 28 or 20 bytes.
// The readers of records with full tracks charge their keys to the parse's key budget.
template <class K>
Result<M2Track<K>> read_m2_track(Cursor& cursor, std::uint32_t version, KeyBudget& budget);

// Decodes a full track's 28 or 20 bytes; its keys are read afterwards by fill_keys.
template <class K>
inline M2Track<K> decode_track(Fields& f, std::uint32_t version) {
    M2Track<K> track;
    const auto interpolation = f.u16();
    track.interpolation = interpolation <= 3 ? static_cast<std::uint8_t>(interpolation) : 0;
    track.global_sequence = f.u16();
    if (has_ranges(version))
        track.ranges = f.array();
    track.timestamps = f.array();
    track.values = f.array();
    return track;
}

template <class K>
inline Result<void> fill_track_keys(std::span<const std::uint8_t> data, KeyBudget& budget,
                                    M2Track<K>& track) {
    auto keys = read_track_keys<K>(data, track.values, budget);
    if (!keys)
        return tl::unexpected(std::move(keys.error()));
    track.keys = std::move(*keys);
    return {};
}

// Reads the keys of every track in order; the first failure is the one returned.
template <class... Tracks>
inline Result<void> fill_keys(std::span<const std::uint8_t> data, KeyBudget& budget, Tracks&... tracks) {
    Result<void> result;
    ((result = result ? fill_track_keys(data, budget, tracks) : result), ...);
    return result;
}

// ------------------------------------------------------------- core records
Result<M2Sequence> read_m2_sequence(Cursor& cursor, std::uint32_t version);
Result<M2Bone> read_m2_bone(Cursor& cursor, std::uint32_t version);
Result<M2Vertex> read_m2_vertex(Cursor& cursor, std::uint32_t bone_count);
// Clamps bone indices that name no bone; a vertex left without weight follows bone 0.
void check_bone_influences(std::array<std::uint8_t, 4>& indices, std::array<std::uint8_t, 4>& weights,
                           std::uint32_t bone_count);
Result<M2Texture> read_m2_texture(Cursor& cursor);
Result<M2Material> read_m2_material(Cursor& cursor);
Result<M2Color> read_m2_color(Cursor& cursor, std::uint32_t version, KeyBudget& budget);
Result<M2TextureAnimation> read_m2_texture_animation(Cursor& cursor, std::uint32_t version,
                                                     KeyBudget& budget);
Result<M2Event> read_m2_event(Cursor& cursor, std::uint32_t version);
Result<M2Attachment> read_m2_attachment(Cursor& cursor, std::uint32_t version, KeyBudget& budget);

// ------------------------------------------------------------- effect records
Result<M2ParticleEmitter> read_particle_emitter(Cursor& cursor, std::uint32_t version, KeyBudget& budget);
Result<M2RibbonEmitter> read_m2_ribbon_emitter(Cursor& cursor, std::uint32_t version, KeyBudget& budget);
Result<M2Camera> read_m2_camera(Cursor& cursor, std::uint32_t version, KeyBudget& budget);
Result<M2Light> read_m2_light(Cursor& cursor, std::uint32_t version, KeyBudget& budget);

// The empty emitter the EXPT/EXP2 entries carry: zeros, no optional fields, and ten
// tracks without keys on global sequence 0xffff.
M2ParticleEmitter empty_particle_emitter();

}  // namespace qel_m2
