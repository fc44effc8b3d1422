// Skeleton reading and bone sampling. The numbers (timestamps, keys, sequence spans,
// global sequence durations) are read from the file bytes with the m2 module's
// bounds-checked readers, assuming the vanilla layouts whatever the model's version.
#include "player/skeleton/skeleton.hpp"

#include <algorithm>
#include <cmath>

#include "world/m2/m2.hpp"

namespace skeleton {
namespace {

// Distance in bytes between sequence records, of which read_sequence uses just the first 12.
constexpr std::size_t SEQUENCE_STRIDE = 68;
constexpr std::size_t VEC3_KEY = 12;
constexpr std::size_t QUAT_KEY = 16;
constexpr std::uint16_t NO_GLOBAL_SEQUENCE = 65535;
constexpr float NEARLY_ONE = 0.99999988f;  // 1 - 2^-23

using Bytes = std::span<const std::uint8_t>;

// A list of u32 values (timestamps, durations), 4 bytes apart.
tl::expected<std::vector<std::uint32_t>, std::string> read_u32_list(Bytes bytes,
                                                                    const qel_m2::M2Array& array) {
    return m2::read_array(bytes, array.count, array.offset, 4, m2::read_u32_at);
}

// The components of key i: `n` floats from offset + key_size * i.
template <std::size_t N>
tl::expected<std::array<float, N>, std::string> read_key(Bytes bytes, const qel_m2::M2Array& values,
                                                         std::size_t key_size, std::uint32_t i) {
    std::array<float, N> out{};
    for (std::size_t c = 0; c < N; ++c) {
        // The position is computed in 64 bits so that a large offset or index from the file cannot
        // wrap round to a valid one. With offset 1000 and 12-byte keys, component 1 of key 2 lies
        // at 1028.
        auto v = m2::read_f32_at(bytes, std::uint64_t{values.offset} + key_size * std::uint64_t{i} + 4 * c);
        if (!v) {
            return tl::unexpected(v.error());
        }
        out[c] = *v;
    }
    return out;
}

// Reads what vector and rotation tracks have in common. The values stay empty for the caller,
// which converts each key to its own type.
template <class V>
tl::expected<BoneTrack<V>, std::string> read_track_head(Bytes bytes, const qel_m2::M2TrackHeader& header) {
    BoneTrack<V> track;
    if (header.global_sequence != NO_GLOBAL_SEQUENCE) {
        track.global_sequence = header.global_sequence;
    }
    // Any nonzero interpolation kind is sampled as a plain blend between neighbouring keys.
    track.interpolated = header.interpolation != 0;
    auto timestamps = read_u32_list(bytes, header.timestamps);
    if (!timestamps) {
        return tl::unexpected(timestamps.error());
    }
    track.timestamps = std::move(*timestamps);
    return track;
}

// The first 12 bytes of a sequence record: id, variation, start, end.
tl::expected<AnimSequence, std::string> read_sequence(Bytes bytes, std::uint64_t offset) {
    auto id = m2::read_u16_at(bytes, offset);
    auto variation = m2::read_u16_at(bytes, offset + 2);
    auto start = m2::read_u32_at(bytes, offset + 4);
    auto end = m2::read_u32_at(bytes, offset + 8);
    if (!id || !variation || !start || !end) {
        return tl::unexpected(std::string(m2::OUT_OF_BOUNDS));
    }
    return AnimSequence{*id, *variation, *start, *end};
}

// Returns an index into ts, not a count from `from`: the first key that is not below v, or not at
// or below it when inclusive, and `to` if there is none. For {0, 100, 100, 200} and v = 100 that
// is 1, or 3 when inclusive. The timestamps must be non-decreasing.
std::size_t count_below(const std::vector<std::uint32_t>& ts, std::size_t from, std::size_t to,
                        std::uint32_t v, bool inclusive) {
    // Binary search for the first key not counted, over [from, to).
    std::size_t lo = from, hi = to;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        bool counted = inclusive ? ts[mid] <= v : ts[mid] < v;
        if (counted) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Narrows the keys to [a, b), those stamped within [low, high], then blends the two around t. With
// keys at 1000, 1100 and 1300 and a window of 1000 to 1200, t = 1025 mixes the first two at 0.25.
// At t = 1150 the value of 1100 is held, since the key at 1300 lies outside the window and may
// belong to another sequence.
template <class V, class Mix>
std::optional<V> sample_track(const BoneTrack<V>& track, std::uint32_t t, std::uint32_t low,
                              std::uint32_t high, Mix mix) {
    const std::vector<std::uint32_t>& ts = track.timestamps;
    // Timestamps and values are counted separately in the file; surplus entries of the longer list
    // are ignored.
    std::size_t keys = std::min(ts.size(), track.values.size());
    std::size_t a = count_below(ts, 0, keys, low, false);
    std::size_t b = count_below(ts, 0, keys, high, true);
    if (b <= a) {
        return std::nullopt;
    }
    // Number of window keys at or before t. Zero means t precedes the first key, whose value is
    // then held.
    std::size_t n = count_below(ts, a, b, t, true) - a;
    if (n == 0) {
        return track.values[a];
    }
    if (n == b - a || !track.interpolated) {
        return track.values[a + n - 1];
    }
    // Here t0 <= t < t1, so the unsigned difference t - t0 cannot wrap.
    std::uint32_t t0 = ts[a + n - 1], t1 = ts[a + n];
    float f = static_cast<float>(t - t0) / static_cast<float>(std::max<std::uint32_t>(t1 - t0, 1));
    return mix(track.values[a + n - 1], track.values[a + n], f);
}

glm::vec3 lerp(const glm::vec3& p, const glm::vec3& q, float f) { return p * (1.0f - f) + q * f; }

// The window a track follows: its global sequence's clock, or the sequence's span.
struct SampleTime {
    std::uint32_t t;
    std::uint32_t low;
    std::uint32_t high;
};

// Picks the clock and key window for one track. A global sequence of 3000 ms at global_ms 7500 is
// sampled at 1500, with a window wide enough for every key. An index beyond the known global
// sequences falls back to the sequence's own time.
template <class V>
SampleTime time_for(const BoneTrack<V>& track, const Skeleton& skeleton, const SampleTime& in_sequence,
                    std::uint32_t global_ms) {
    if (track.global_sequence && *track.global_sequence < skeleton.global_sequences.size()) {
        // A duration of 0 becomes 1, because the modulo below would otherwise divide by zero.
        std::uint32_t duration =
            std::max<std::uint32_t>(skeleton.global_sequences[*track.global_sequence], 1);
        return {global_ms % duration, 0, 0xFFFFFFFFu};
    }
    return in_sequence;
}

}  // namespace

tl::expected<BoneTrack<glm::vec3>, std::string> read_vec3_track(Bytes bytes,
                                                                const qel_m2::M2TrackHeader& header,
                                                                std::size_t key_size) {
    auto track = read_track_head<glm::vec3>(bytes, header);
    if (!track) {
        return track;
    }
    // The values grow key by key rather than being reserved from the file's count, so an absurd
    // count ends at the first key out of bounds instead of in a huge allocation.
    for (std::uint32_t i = 0; i < header.values.count; ++i) {
        auto key = read_key<3>(bytes, header.values, key_size, i);
        if (!key) {
            return tl::unexpected(key.error());
        }
        const auto& k = *key;
        track->values.emplace_back(k[1], k[2], k[0]);
    }
    return track;
}

// Normalises each key while reading, because slerp_shortest takes the dot product of two keys as
// the cosine of the angle between them.
tl::expected<BoneTrack<glm::quat>, std::string> read_quat_track(Bytes bytes,
                                                                const qel_m2::M2TrackHeader& header,
                                                                std::size_t key_size) {
    auto track = read_track_head<glm::quat>(bytes, header);
    if (!track) {
        return track;
    }
    for (std::uint32_t i = 0; i < header.values.count; ++i) {
        auto key = read_key<4>(bytes, header.values, key_size, i);
        if (!key) {
            return tl::unexpected(key.error());
        }
        const auto& k = *key;
        glm::quat q(k[3], k[1], k[2], k[0]);  // (w, x, y, z): file (x, y, z) as (y, z, x)
        float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        // A key of length 0 (or not a number) has no direction: it becomes the identity.
        track->values.push_back(length > 0.0f && std::isfinite(length) ? q / length : glm::quat(1, 0, 0, 0));
    }
    return track;
}

// All or nothing: the first failed read returns its error and drops what was gathered so far.
// Bones keep the model's order, which sample_bone's index relies on.
tl::expected<Skeleton, std::string> read_skeleton(const qel_m2::M2Model& model, Bytes bytes) {
    Skeleton skeleton;
    auto globals = read_u32_list(bytes, model.header.global_sequences);
    if (!globals) {
        return tl::unexpected(globals.error());
    }
    skeleton.global_sequences = std::move(*globals);

    const qel_m2::M2Array& sequences = model.header.sequences;
    auto read = m2::read_array(bytes, sequences.count, sequences.offset, SEQUENCE_STRIDE, read_sequence);
    if (!read) {
        return tl::unexpected(read.error());
    }
    skeleton.sequences = std::move(*read);

    skeleton.bones.reserve(model.bones.size());
    for (const qel_m2::M2Bone& m2_bone : model.bones) {
        Bone bone;
        auto translation = read_vec3_track(bytes, m2_bone.translation, VEC3_KEY);
        if (!translation) {
            return tl::unexpected(translation.error());
        }
        auto rotation = read_quat_track(bytes, m2_bone.rotation, QUAT_KEY);
        if (!rotation) {
            return tl::unexpected(rotation.error());
        }
        auto scale = read_vec3_track(bytes, m2_bone.scale, VEC3_KEY);
        if (!scale) {
            return tl::unexpected(scale.error());
        }
        bone.translation = std::move(*translation);
        bone.rotation = std::move(*rotation);
        bone.scale = std::move(*scale);
        // A negative parent marks a root, so the field stays empty.
        if (m2_bone.parent >= 0) {
            bone.parent = static_cast<std::size_t>(m2_bone.parent);
        }
        // Permuted like the translation keys, since sample_bone adds the two.
        bone.pivot = glm::vec3(m2_bone.pivot.y, m2_bone.pivot.z, m2_bone.pivot.x);
        skeleton.bones.push_back(std::move(bone));
    }
    return skeleton;
}

std::optional<glm::vec3> sample_vec3_track(const BoneTrack<glm::vec3>& track, std::uint32_t t,
                                           std::uint32_t low, std::uint32_t high) {
    return sample_track(track, t, low, high, lerp);
}

std::optional<glm::quat> sample_quat_track(const BoneTrack<glm::quat>& track, std::uint32_t t,
                                           std::uint32_t low, std::uint32_t high) {
    return sample_track(track, t, low, high, slerp_shortest);
}

// Expects unit quaternions. From the identity to a 90 degree turn, dot is 0.707 and theta 0.785;
// at f = 0.5 both weights are 0.541, which gives the 45 degree turn.
glm::quat slerp_shortest(const glm::quat& p, const glm::quat& q_in, float f) {
    glm::quat q = q_in;
    float dot = p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
    // q and -q are the same rotation; flipping the sign picks the one on p's side, so the blend
    // takes the short way round.
    if (dot < 0.0f) {
        q = -q;
        dot = -dot;
    }
    // Near 1, sin(theta) approaches 0 and the division below would lose its precision. This branch
    // also keeps rounding above 1 away from acos.
    if (dot > NEARLY_ONE) {
        glm::quat mixed = p * (1.0f - f) + q * f;
        float length =
            std::sqrt(mixed.w * mixed.w + mixed.x * mixed.x + mixed.y * mixed.y + mixed.z * mixed.z);
        return length > 0.0f ? mixed / length : p;
    }
    float theta = std::acos(dot);
    float sin_theta = std::sin(theta);
    return (p * std::sin((1.0f - f) * theta) + q * std::sin(f * theta)) / sin_theta;
}

// Uses just the bone's own tracks and does not walk up to the parent, so combining poses along the
// hierarchy is left to the caller.
engine::Transform sample_bone(const Skeleton& skeleton, std::size_t index, const AnimSequence& sequence,
                              std::uint32_t t, std::uint32_t global_ms) {
    const Bone& bone = skeleton.bones[index];
    // An end before the start counts as length 0. Time past the end is held there, not looped: in
    // a span of 1000 to 1200, t = 500 samples 1200.
    std::uint32_t duration = sequence.end >= sequence.start ? sequence.end - sequence.start : 0;
    SampleTime in_sequence{sequence.start + std::min(t, duration), sequence.start, sequence.end};

    // Each track gets its own time, so one bone can, for example, move with the sequence while it
    // turns on a global clock.
    SampleTime tt = time_for(bone.translation, skeleton, in_sequence, global_ms);
    SampleTime rt = time_for(bone.rotation, skeleton, in_sequence, global_ms);
    SampleTime st = time_for(bone.scale, skeleton, in_sequence, global_ms);
    // A track without keys in its window contributes nothing: no shift, no turn and a scale of 1.
    glm::vec3 translation =
        sample_vec3_track(bone.translation, tt.t, tt.low, tt.high).value_or(glm::vec3(0.0f));
    glm::quat rotation =
        sample_quat_track(bone.rotation, rt.t, rt.low, rt.high).value_or(glm::quat(1, 0, 0, 0));
    glm::vec3 scale = sample_vec3_track(bone.scale, st.t, st.low, st.high).value_or(glm::vec3(1.0f));

    // translate(P) * translate(T) * rotate(R) * scale(S) * translate(-P)
    engine::Transform pose;
    pose.rotation = rotation;
    pose.scale = scale;
    // Expanding the product for a point x gives R(S x) + T + P - R(S P), and the part without x is
    // the translation. With P = (0, 1, 0) and a half turn about X it is (0, 2, 0), which leaves
    // the pivot itself in place.
    pose.translation = translation + bone.pivot - rotation * (scale * bone.pivot);
    return pose;
}

}  // namespace skeleton
