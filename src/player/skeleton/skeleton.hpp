// Skeleton and animation sampling: the bones and sequences of a vanilla character
// model, read straight from the model file's bytes, and the local pose of any bone
// at any moment of a sequence.
//
// Vectors are stored in the scene's axis order: a file vector (x, y, z) becomes
// (y, z, x); the permutation is a rotation, so a rotation key's vector part is
// permuted alike. A `Skeleton` is built once per model load and is read-only after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "engine/core/transform.hpp"
#include "qel_m2/model.hpp"

namespace skeleton {

// One animation's span on the model's timeline.
struct AnimSequence {
    std::uint16_t id = 0;  // "animationdata" id; 0 is Stand
    std::uint16_t variation = 0;  // 0 for an id's base variation
    std::uint32_t start = 0;  // first millisecond
    std::uint32_t end = 0;  // last millisecond

    friend bool operator==(const AnimSequence&, const AnimSequence&) = default;
};

// Keys of one animated value; the i-th value belongs to the i-th timestamp.
template <class V>
struct BoneTrack {
    std::optional<std::size_t> global_sequence;  // follows that global clock instead of the sequence
    bool interpolated = false;  // false: steps from key to key
    std::vector<std::uint32_t> timestamps;  // milliseconds, expected non-decreasing
    std::vector<V> values;
};

struct Bone {
    std::optional<std::size_t> parent;  // none for a root bone
    BoneTrack<glm::vec3> translation;
    BoneTrack<glm::quat> rotation;
    BoneTrack<glm::vec3> scale;
    glm::vec3 pivot{0.0f};
};

struct Skeleton {
    std::vector<Bone> bones;  // a bone's index is its position
    std::vector<AnimSequence> sequences;  // file order
    std::vector<std::uint32_t> global_sequences;  // durations in milliseconds
};

// Reads the skeleton of a parsed model from its file bytes. Fails with
// "M2 data out of bounds" when any value it reads lies past the bytes.
tl::expected<Skeleton, std::string> read_skeleton(const qel_m2::M2Model& model,
                                                  std::span<const std::uint8_t> bytes);

// One track's keys: 12-byte vectors or 16-byte rotation keys.
tl::expected<BoneTrack<glm::vec3>, std::string> read_vec3_track(std::span<const std::uint8_t> bytes,
                                                                const qel_m2::M2TrackHeader& header,
                                                                std::size_t key_size);
tl::expected<BoneTrack<glm::quat>, std::string> read_quat_track(std::span<const std::uint8_t> bytes,
                                                                const qel_m2::M2TrackHeader& header,
                                                                std::size_t key_size);

// The track's value at time `t`, using only keys inside [low, high]; none when the
// window holds no key.
std::optional<glm::vec3> sample_vec3_track(const BoneTrack<glm::vec3>& track, std::uint32_t t,
                                           std::uint32_t low, std::uint32_t high);
std::optional<glm::quat> sample_quat_track(const BoneTrack<glm::quat>& track, std::uint32_t t,
                                           std::uint32_t low, std::uint32_t high);

// Spherical interpolation from p to q along the shorter arc; nearly equal rotations
// are mixed linearly and normalised.
glm::quat slerp_shortest(const glm::quat& p, const glm::quat& q, float f);

// Bone `bone`'s pose relative to its parent, `t` milliseconds into `sequence`, with
// `global_ms` the clock of global-sequence tracks. `bone` must be below the bone count.
engine::Transform sample_bone(const Skeleton& skeleton, std::size_t bone, const AnimSequence& sequence,
                              std::uint32_t t, std::uint32_t global_ms);

}  // namespace skeleton
