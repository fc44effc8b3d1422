// Key loading: after all record arrays are read, every track's ranges, timestamps and
// values are copied into the model as raw bytes, one list per record kind.
#include <array>

#include "array_reader.hpp"
#include "body_readers.hpp"
#include "records.hpp"

namespace qel_m2 {
namespace {

// Copies the keyed data of a model's tracks out of the file, once the records holding their
// locators have been parsed. load_all_track_data walks the record lists in a fixed order; a loader
// for each list skips tracks without keys and appends one entry per remaining track, tagged with
// its record index. Every copy passes through copy_keys, which charges a shared KeyBudget before
// reading. Bones and events have loaders of their own because their rules on ranges differ. The
// first failure ends the pass and is returned.
constexpr std::uint64_t RANGE_SIZE = 8;
constexpr std::uint64_t TIMESTAMP_SIZE = 4;
// The key-loading pass keeps bone rotations as 8 bytes per key.
constexpr std::uint64_t BONE_ROTATION_KEY_SIZE = 8;
// Shared by the translation and scale tracks of a bone, which are passed as plain track headers
// without a key type to take a size from.
constexpr std::uint64_t BONE_VECTOR_KEY_SIZE = 12;

// One array of a track as raw bytes, charged to the key budget. An array that does not
// lie in the file fails with end of data before anything is charged or reserved.
Result<std::vector<std::uint8_t>> copy_keys(Cursor& cursor, KeyBudget& budget, M2Array array,
                                            std::uint64_t element_size) {
    // Empty arrays are not charged. For the others the charge must come before the read: a count
    // taken from a damaged file is then refused before memory is reserved for it.
    if (array.count != 0) {
        if (auto taken = budget.take(cursor.data().size(), array, element_size); !taken) {
            return tl::unexpected(std::move(taken.error()));
        }
    }
    return read_m2_bytes(cursor, array, element_size);
}

// A track's ranges (when it has them) and timestamps, in that order, into `data`.
template <class Data>
Result<void> copy_ranges_and_timestamps(Cursor& cursor, KeyBudget& budget,
                                        const std::optional<M2Array>& ranges, M2Array timestamps,
                                        Data& data) {
    // Offsets are recorded even for an empty array, so a non-zero offset in the result does not
    // prove that bytes were loaded.
    data.timestamps_offset = timestamps.offset;
    if (ranges) {
        data.ranges_offset = ranges->offset;
        auto bytes = copy_keys(cursor, budget, *ranges, RANGE_SIZE);
        if (!bytes)
            return tl::unexpected(std::move(bytes.error()));
        data.ranges = std::move(*bytes);
    }
    auto bytes = copy_keys(cursor, budget, timestamps, TIMESTAMP_SIZE);
    if (!bytes)
        return tl::unexpected(std::move(bytes.error()));
    data.timestamps = std::move(*bytes);
    return {};
}

// The locators of one track and the size of its keys.
struct TrackRef {
    // Empty when the track has no ranges locator at all. That differs from a locator with count 0,
    // whose offset load_track_keys still records.
    std::optional<M2Array> ranges;
    M2Array timestamps;
    M2Array values;
    std::uint64_t key_size = 0;
};

// The key size is that of the C++ type, so K must have the same size in memory as in the file,
// without padding. For the M2Track<float> records of the transparency list it is 4.
template <class K>
TrackRef ref(const M2Track<K>& track) {
    return TrackRef{track.ranges, track.timestamps, track.values, sizeof(K)};
}

// For headers that carry no C++ key type. The caller names the size in bytes, and it must match
// the file because copy_keys uses it both for the charge and for the read.
TrackRef ref(const M2TrackHeader& track, std::uint64_t key_size) {
    return TrackRef{track.ranges, track.timestamps, track.values, key_size};
}

// Ranges do not count here: a track that has ranges but neither timestamps nor values is skipped.
// Event tracks use a different test.
bool has_keys(const TrackRef& t) { return t.timestamps.count != 0 || t.values.count != 0; }

// Reads ranges, timestamps and values in that order and appends to out only when the copies have
// succeeded, so out holds no half-filled entry. The order decides which error is reported when
// more than one array is bad.
Result<void> load_track_keys(Cursor& cursor, KeyBudget& budget, const TrackRef& t, std::size_t element_index,
                             std::uint8_t track_index, std::vector<M2TrackData>& out) {
    M2TrackData data;
    data.element_index = element_index;
    data.track_index = track_index;
    data.values_offset = t.values.offset;
    if (auto copied = copy_ranges_and_timestamps(cursor, budget, t.ranges, t.timestamps, data); !copied)
        return copied;
    auto values = copy_keys(cursor, budget, t.values, t.key_size);
    if (!values)
        return tl::unexpected(std::move(values.error()));
    data.values = std::move(*values);
    out.push_back(std::move(data));
    return {};
}

// Bone tracks read ranges last, and name their offset only when bytes were loaded.
Result<void> load_bone_track_keys(Cursor& cursor, KeyBudget& budget, const TrackRef& t,
                                  std::size_t element_index, std::uint8_t track_index, std::uint32_t version,
                                  std::vector<M2TrackData>& out) {
    M2TrackData data;
    data.element_index = element_index;
    data.track_index = track_index;
    data.timestamps_offset = t.timestamps.offset;
    data.values_offset = t.values.offset;
    auto timestamps = copy_keys(cursor, budget, t.timestamps, TIMESTAMP_SIZE);
    if (!timestamps)
        return tl::unexpected(std::move(timestamps.error()));
    auto values = copy_keys(cursor, budget, t.values, t.key_size);
    if (!values)
        return tl::unexpected(std::move(values.error()));
    data.timestamps = std::move(*timestamps);
    data.values = std::move(*values);
    // Later versions skip this even if the header has a ranges locator. Then data.ranges and
    // data.ranges_offset keep their defaults, as they do for a locator with count 0.
    if (version <= 263 && t.ranges && t.ranges->count > 0) {
        auto ranges = copy_keys(cursor, budget, *t.ranges, RANGE_SIZE);
        if (!ranges)
            return tl::unexpected(std::move(ranges.error()));
        data.ranges = std::move(*ranges);
        data.ranges_offset = t.ranges->offset;
    }
    out.push_back(std::move(data));
    return {};
}

// One list per record kind: every record in order, every track in its record's order.
template <class Record, class RefsOf>
Result<std::vector<M2TrackData>> load_track_data(Cursor& cursor, KeyBudget& budget,
                                                 const std::vector<Record>& records, RefsOf refs_of) {
    std::vector<M2TrackData> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // refs_of returns a fixed-size array by value, and a track's place in it becomes
        // track_index. The longest list built below has 10 entries, so the cast to std::uint8_t
        // loses nothing.
        const auto refs = refs_of(records[i]);
        for (std::size_t t = 0; t < refs.size(); ++t) {
            // Skipped tracks leave a gap in the indices rather than shifting the later ones: if
            // record 2 has an empty first track and a keyed second one, it adds an entry with
            // element_index 2 and track_index 1.
            if (!has_keys(refs[t]))
                continue;
            auto loaded = load_track_keys(cursor, budget, refs[t], i, static_cast<std::uint8_t>(t), out);
            if (!loaded)
                return tl::unexpected(std::move(loaded.error()));
        }
    }
    return out;
}

Result<std::vector<M2TrackData>> load_bone_track_data(Cursor& cursor, KeyBudget& budget,
                                                      const std::vector<M2Bone>& bones,
                                                      std::uint32_t version) {
    std::vector<M2TrackData> out;
    for (std::size_t i = 0; i < bones.size(); ++i) {
        // Fixes the track indices of a bone: 0 translation, 1 rotation, 2 scale. A rotation with 5
        // keys is copied as 5 * 8 = 40 bytes, a translation with 5 keys as 5 * 12 = 60.
        const std::array refs{ref(bones[i].translation, BONE_VECTOR_KEY_SIZE),
                              ref(bones[i].rotation, BONE_ROTATION_KEY_SIZE),
                              ref(bones[i].scale, BONE_VECTOR_KEY_SIZE)};
        for (std::size_t t = 0; t < refs.size(); ++t) {
            if (!has_keys(refs[t]))
                continue;
            auto loaded =
                load_bone_track_keys(cursor, budget, refs[t], i, static_cast<std::uint8_t>(t), version, out);
            if (!loaded)
                return tl::unexpected(std::move(loaded.error()));
        }
    }
    return out;
}

Result<std::vector<M2EventTrackData>> load_event_track_data(Cursor& cursor, KeyBudget& budget,
                                                            const std::vector<M2Event>& events) {
    std::vector<M2EventTrackData> out;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& track = events[i].track;
        // An event track is kept for its ranges alone, unlike in has_keys, and there are no values
        // to copy. When it has timestamps but a ranges locator with count 0,
        // copy_ranges_and_timestamps still notes the locator's offset.
        const bool has_ranges = track.ranges && track.ranges->count > 0;
        if (!has_ranges && track.timestamps.count == 0)
            continue;
        M2EventTrackData data;
        data.element_index = i;
        if (auto copied = copy_ranges_and_timestamps(cursor, budget, track.ranges, track.timestamps, data);
            !copied)
            return tl::unexpected(std::move(copied.error()));
        out.push_back(std::move(data));
    }
    return out;
}

}  // namespace

// Must run after the record lists and header.version of m are filled, since it takes the locators
// from them. On failure m may already hold some of the key lists; parse_m2_legacy then returns the
// error and drops the model.
Result<void> load_all_track_data(Cursor& cursor, KeyBudget& budget, M2Model& m) {
    Result<void> status;
    // Each step runs only while no earlier one failed, so the first failure is reported.
    auto run = [&](auto load, auto& into) { read_step(status, into, load); };
    run([&] { return load_bone_track_data(cursor, budget, m.bones, m.header.version); }, m.bone_track_data);
    run(
        [&] {
            return load_track_data(cursor, budget, m.particle_emitters, [](const M2ParticleEmitter& p) {
                // The order of this list is part of the result: track_1 becomes track_index 0 and
                // track_10 becomes 9. Reordering the entries would relabel the loaded keys.
                return std::array{ref(p.track_1), ref(p.track_2), ref(p.track_3), ref(p.track_4),
                                  ref(p.track_5), ref(p.track_6), ref(p.track_7), ref(p.track_8),
                                  ref(p.track_9), ref(p.track_10)};
            });
        },
        m.particle_emitter_track_data);
    run(
        [&] {
            return load_track_data(cursor, budget, m.ribbon_emitters, [](const M2RibbonEmitter& r) {
                return std::array{ref(r.color), ref(r.alpha), ref(r.height_above), ref(r.height_below)};
            });
        },
        m.ribbon_emitter_track_data);
    run(
        [&] {
            return load_track_data(cursor, budget, m.texture_animations, [](const M2TextureAnimation& a) {
                const auto& t = a.tracks;
                return std::array{ref(t[0]), ref(t[1]), ref(t[2]), ref(t[3]), ref(t[4])};
            });
        },
        m.texture_animation_track_data);
    run(
        [&] {
            return load_track_data(cursor, budget, m.colors, [](const M2Color& c) {
                return std::array{ref(c.color), ref(c.alpha)};
            });
        },
        m.color_track_data);
    run(
        [&] {
            // Each record of this list is itself a track, so track_index is 0 throughout and
            // element_index alone tells the entries apart.
            return load_track_data(cursor, budget, m.transparency,
                                   [](const M2Track<float>& t) { return std::array{ref(t)}; });
        },
        m.transparency_track_data);
    run([&] { return load_event_track_data(cursor, budget, m.events); }, m.event_track_data);
    run(
        [&] {
            return load_track_data(cursor, budget, m.attachments,
                                   [](const M2Attachment& a) { return std::array{ref(a.track)}; });
        },
        m.attachment_track_data);
    run(
        [&] {
            return load_track_data(cursor, budget, m.cameras, [](const M2Camera& c) {
                return std::array{ref(c.position_track), ref(c.target_track), ref(c.roll_track)};
            });
        },
        m.camera_track_data);
    run(
        [&] {
            return load_track_data(cursor, budget, m.lights, [](const M2Light& l) {
                // Indices 0 and 1 are the color tracks, 2 to 4 the float tracks.
                return std::array{ref(l.color_track_a), ref(l.color_track_b), ref(l.float_track_a),
                                  ref(l.float_track_b), ref(l.float_track_c)};
            });
        },
        m.light_track_data);
    return status;
}

}  // namespace qel_m2
