// Decoded records of a legacy "MD20" model: array locators, animated tracks, the core
// records, the effect records and the raw data the key-loading pass and the views keep.
// Plain values; every list is owned, nothing points back into the file bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qel_m2 {

// Locator of an array in the file: count elements from an absolute offset.
struct M2Array {
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
    bool operator==(const M2Array&) const = default;
};

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    bool operator==(const Vec3&) const = default;
};

// ---------------------------------------------------------------- tracks

// Track of a bone: header only; the skeleton reads the keys itself.
struct M2TrackHeader {
    std::uint8_t interpolation = 0;  // 0..3; a file value above 3 becomes 1
    std::uint16_t global_sequence = 0;  // 65535: no global sequence
    std::optional<M2Array> ranges;  // present up to version 263
    M2Array timestamps;  // u32 each
    M2Array values;
};

// Full track of every other record, with its keys of type K read.
template <class K>
struct M2Track {
    std::uint8_t interpolation = 0;  // 0..3; a file value above 3 becomes 0
    std::uint16_t global_sequence = 0;
    std::optional<M2Array> ranges;  // present up to version 263
    M2Array timestamps;
    M2Array values;
    std::vector<K> keys;
};

// Track of an event: no values, interpolation kept exactly as read.
struct M2EventTrack {
    std::uint16_t interpolation = 0;
    std::uint16_t global_sequence = 0;
    std::optional<M2Array> ranges;  // present up to version 263
    M2Array timestamps;
};

// ---------------------------------------------------------------- core records

struct M2Sequence {
    std::uint16_t id = 0;  // animation id
    std::uint16_t variation = 0;
    std::uint32_t start = 0;  // start timestamp up to 263, duration from 264 on
    std::optional<std::uint32_t> end;  // version 256 or lower
    float movement_speed = 0.0f;
    std::uint32_t flags = 0;
    std::int16_t frequency = 0;
    std::uint16_t reserved = 0;
    std::optional<Vec2> replay;  // version 256 or lower
    std::optional<Vec3> bounds_min;  // the five below: later versions only
    std::optional<Vec3> bounds_max;
    std::optional<float> bound_radius;
    std::optional<std::int16_t> next;
    std::optional<std::uint16_t> alias;
};

struct M2Bone {
    std::int32_t key_bone_id = 0;
    std::uint32_t flags = 0;
    std::int16_t parent = 0;  // index of the parent bone, -1 for none
    std::uint16_t submesh = 0;
    std::optional<std::uint32_t> extra_word;  // version 260 and later
    M2TrackHeader translation;  // vec3 keys
    M2TrackHeader rotation;  // quaternion keys
    M2TrackHeader scale;  // vec3 keys
    Vec3 pivot;  // NaN components stored as 0
};

struct M2Vertex {
    Vec3 position;
    std::array<std::uint8_t, 4> bone_weights{};
    std::array<std::uint8_t, 4> bone_indices{};  // after the influence check
    Vec3 normal;
    Vec2 uv;
    std::optional<Vec2> uv2;
};

struct M2Texture {
    std::uint8_t kind = 0;  // 0..14 as read, 255 for anything larger
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> filename;  // bytes before the first NUL
    M2Array filename_array;
};

struct M2Material {
    std::uint16_t flags = 0;
    std::uint16_t blending_mode = 0;
};

struct M2Color {
    M2Track<Vec3> color;
    M2Track<std::uint16_t> alpha;
};

struct M2TextureAnimation {
    std::uint8_t kind = 0;  // 0..4, larger values become 0
    std::array<M2Track<float>, 5> tracks;
};

struct M2Event {
    std::array<std::uint8_t, 4> identifier{};
    std::uint32_t data = 0;
    std::int16_t bone = 0;
    std::uint16_t event_word = 0;
    Vec3 position;
    M2EventTrack track;
};

struct M2Attachment {
    std::uint32_t id = 0;
    std::array<std::uint8_t, 4> attachment_word{};
    Vec3 position;
    M2Track<float> track;
};

// ---------------------------------------------------------------- effect records

// Particle emitter; the optional groups depend on the expansion index of the version.
struct M2ParticleEmitter {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    Vec3 position;
    std::uint16_t bone = 0;
    std::uint16_t texture = 0;
    M2Array array_a;
    std::uint16_t value_a = 0;
    std::uint16_t value_b = 0;
    std::optional<M2Array> array_b;  // with array_c: expansion index 6 and later
    std::uint8_t byte_a = 0;
    std::uint8_t kind = 0;  // 0..4, anything else becomes 0
    std::uint8_t byte_b = 0;
    std::uint8_t byte_c = 0;
    std::optional<M2Array> array_c;
    std::optional<std::uint8_t> byte_d;  // expansion index 5 and later
    std::optional<std::uint32_t> word_a;  // with word_b: expansion index 7 and later
    std::optional<std::uint32_t> word_b;
    M2Array array_d;
    std::array<float, 45> floats_a{};
    Vec3 vector_a;
    std::array<float, 4> floats_b{};
    std::uint32_t word_c = 0;
    float float_c = 0.0f;
    M2Track<float> track_1;
    M2Track<float> track_2;
    M2Track<float> track_3;
    M2Track<Vec2> track_4;
    M2Track<float> track_5;
    M2Track<Vec3> track_6;
    M2Track<float> track_7;
    M2Track<float> track_8;
    M2Track<float> track_9;
    M2Track<float> track_10;
    std::optional<std::uint32_t> tail_word;  // the three tail values: index 6 and later
    std::optional<float> tail_float_a;
    std::optional<float> tail_float_b;
    std::optional<std::array<float, 5>> flagged_floats;  // flag 0x200000, index 4 and later
};

struct M2RibbonEmitter {
    std::uint32_t id = 0;
    Vec3 position;
    M2Array texture_indices;
    M2Array material_indices;
    M2Track<Vec3> color;
    M2Track<float> alpha;
    M2Track<float> height_above;
    M2Track<float> height_below;
    float float_a = 0.0f;
    float float_b = 0.0f;
    float float_c = 0.0f;
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    std::optional<std::uint16_t> extra_a;  // with extra_b: version 272 and later
    std::optional<std::uint16_t> extra_b;
    std::uint32_t word_a = 0;
    std::uint32_t word_b = 0;
};

struct M2Camera {
    std::uint32_t kind = 0;
    float float_a = 0.0f;
    float float_b = 0.0f;
    float float_c = 0.0f;
    M2Track<Vec3> position_track;
    Vec3 position_base;
    M2Track<Vec3> target_track;
    Vec3 target_base;
    M2Track<float> roll_track;
    std::uint32_t extra_word = 0;  // 0 below version 264
    std::uint16_t extra_half = 0;  // 0 below version 264
};

struct M2Light {
    std::uint8_t kind = 0;  // 0..3, anything else becomes 1
    std::uint16_t value_a = 0;
    Vec3 position;
    M2Track<Vec3> color_track_a;
    M2Track<Vec3> color_track_b;
    M2Track<float> float_track_a;
    M2Track<float> float_track_b;
    M2Track<float> float_track_c;
    std::uint32_t value_b = 0;
    std::uint16_t value_c = 0;
};

// ---------------------------------------------------------------- raw copies

// One track's arrays copied out as raw bytes by the key-loading pass.
struct M2TrackData {
    std::size_t element_index = 0;  // owning record's index in its list
    std::uint8_t track_index = 0;  // position of the track inside its record
    std::vector<std::uint8_t> timestamps;  // 4 bytes per timestamp
    std::vector<std::uint8_t> values;  // key size per value
    std::vector<std::uint8_t> ranges;  // 8 bytes per range
    std::uint32_t timestamps_offset = 0;
    std::uint32_t values_offset = 0;
    std::optional<std::uint32_t> ranges_offset;
};

struct M2EventTrackData {
    std::size_t element_index = 0;
    std::vector<std::uint8_t> ranges;
    std::vector<std::uint8_t> timestamps;
    std::uint32_t timestamps_offset = 0;
    std::optional<std::uint32_t> ranges_offset;
};

// One embedded view with its five arrays as raw bytes.
struct ModelViewData {
    std::array<std::uint8_t, 44> view{};  // the ModelView record as stored
    std::vector<std::uint8_t> indices;  // u16 vertex lookup
    std::vector<std::uint8_t> triangles;  // u16 corners, three per triangle
    std::vector<std::uint8_t> properties;  // 4 bytes per entry
    std::vector<std::uint8_t> submeshes;  // 32 bytes each below version 260, else 48
    std::vector<std::uint8_t> batches;  // 24 bytes each
    std::uint32_t view_offset = 0;
    std::uint32_t indices_offset = 0;
    std::uint32_t triangles_offset = 0;
    std::uint32_t properties_offset = 0;
    std::uint32_t submeshes_offset = 0;
    std::uint32_t batches_offset = 0;
};

}  // namespace qel_m2
