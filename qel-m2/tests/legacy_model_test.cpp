// Whole legacy models, one per header layout: every record kind twice (sequences three
// times) back to back, with markers in each record's first and last fields, so a record
// size that is wrong for a version shows as a misplaced second record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "m2_builder.hpp"
#include "qel_m2/model.hpp"

namespace qel_m2 {
namespace {

using m2_test::Bytes;
using m2_test::ModelFile;

// A result of 255 is turned into 0, so the `e >= 4` to `e >= 7` conditions in particle_emitter add
// no fields for such a version. Left as 255 it would pass them all and the builder would write the
// longest record.
std::uint32_t expansion(std::uint32_t version) {
    const auto e = m2_version_to_expansion(version);
    return e == 255 ? 0 : e;
}

// Records are 68 bytes long up to version 263 and 64 from 264 on. The index i goes into the id,
// the start time and the flags, so a reader that steps by the wrong size finds values that don't
// fit the record's place.
Bytes sequences(std::uint32_t v) {
    Bytes b;
    for (std::uint16_t i = 0; i < 3; ++i) {
        b.u16(10 + i).u16(i).u32(1000 * i);
        if (v <= 263)
            b.u32(1000 * i + 500);  // end timestamp
        b.f32(1.5f).u32(0x20 + i).i16(-3).u16(7);
        // Both tails are 44 bytes long (8 + 36, and 12 + 24 + 4 + 4), so the switch after 256
        // changes what the bytes mean but not the record size. Only field checks can tell a wrong
        // choice here.
        if (v <= 256) {
            b.f32(0.25f).f32(0.75f).zeros(36);
        } else {
            b.zeros(12).vec3(1, 2, 3).vec3(4, 5, 6).f32(9.0f).i16(-1).u16(40 + i);
        }
    }
    return b;
}

// A record takes 108 bytes below version 260, 112 from 260 to 263 and 88 from 264 on, where tracks
// shrink. The two locators hold absolute offsets, so their blobs must already be added to the same
// ModelFile.
Bytes bones(std::uint32_t v, M2Array rotation_timestamps, M2Array rotation_values) {
    Bytes b;
    for (std::int32_t i = 0; i < 2; ++i) {
        // The parent is i - 1: bone 0 gets -1 and bone 1 points at bone 0.
        b.i32(100 + i).u32(0x200).i16(static_cast<std::int16_t>(i - 1)).u16(5);
        if (v >= 260)
            b.u32(0xABCD0000u + i);
        b.track(v, 1, 65535, {}, {}, {});
        // Keys go to bone 0's middle track alone, so the key loading test can expect exactly one
        // bone entry, with track index 1. The interpolation 7 is out of range on purpose.
        if (i == 0) {
            b.track(v, 7, 2, M2Array{}, rotation_timestamps, rotation_values);
        } else {
            b.empty_track(v);
        }
        b.track(v, 2, static_cast<std::uint16_t>(300 + i), {}, {}, {});
        // NaN is put in x alone, so y and z of the same vector must still come through as 1.5 and
        // 2. As the last field, z also marks the record's end: 2 for bone 0, 3 for bone 1.
        b.vec3(i == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0f, 1.5f, 2.0f + i);
    }
    return b;
}

// The record length depends on the flags as well as the version, so a reader has to decide it per
// emitter. The id is written first and again as a float after the 45 numbered floats, to show a
// slip in between.
Bytes particle_emitter(std::uint32_t v, std::uint32_t id, std::uint32_t flags, M2Array keys6) {
    const auto e = expansion(v);
    Bytes b;
    b.u32(id).u32(flags).vec3(1, 2, 3).u16(4).u16(5).array(6, 7).u16(8).u16(9);
    if (e >= 6)
        b.array(10, 11);
    b.u8(12).u8(7 /* kind out of range */).u8(13).u8(14);
    if (e >= 6)
        b.array(15, 16);
    if (e >= 5)
        b.u8(17);
    if (e >= 7)
        b.u32(18).u32(19);
    b.array(20, 21);
    for (int i = 0; i < 45; ++i)
        b.f32(static_cast<float>(i));
    b.vec3(1, 1, 1).f32(0).f32(0).f32(0).f32(0).u32(22).f32(static_cast<float>(id));
    // Tracks are numbered from 1 through their global sequence, so track_10 must read back 10.
    // Only number 6 can carry keys; the key loading pass counts from zero and reports it as index
    // 5.
    for (int t = 1; t <= 10; ++t) {
        b.track(v, 0, static_cast<std::uint16_t>(t), {}, {}, t == 6 ? keys6 : M2Array{});
    }
    if (e >= 6)
        b.u32(23).f32(24).f32(25);
    // These 20 bytes come after the last track. A reader that misses the flag would start the next
    // emitter 20 bytes too early.
    if (e >= 4 && (flags & 0x200000) != 0)
        b.f32(26).f32(27).f32(28).f32(29).f32(30);
    return b;
}

// The last word is id + 1000, so record 601 must end in 1601. From version 272 on, four more bytes
// sit before the closing words, and skipping them would spoil that value.
Bytes ribbon_emitter(std::uint32_t v, std::uint32_t id) {
    Bytes b;
    b.u32(id).vec3(0, 0, 0).array(1, 2).array(3, 4);
    for (int t = 0; t < 4; ++t)
        b.empty_track(v);
    b.f32(1).f32(2).f32(3).u16(8).u16(9);
    if (v >= 272)
        b.u16(10).u16(11);
    return b.u32(12).u32(id + 1000);
}

// The kind doubles as the marker: it is the first field, the last track's global sequence and,
// from version 264 on, part of the closing eight bytes as kind + 1000.
Bytes camera(std::uint32_t v, std::uint32_t kind) {
    Bytes b;
    b.u32(kind).f32(1).f32(2).f32(3).empty_track(v).vec3(4, 5, 6).empty_track(v).vec3(7, 8, 9);
    b.track(v, 0, static_cast<std::uint16_t>(kind), {}, {}, {});
    if (v >= 264)
        b.u32(kind + 1000).u16(33).u16(0);
    return b;
}

// The 16-bit value starts at byte 1 of the record, so it can't be read as an aligned field. The
// marker follows the five tracks and shows whether their size was right: 140 bytes up to version
// 263, 100 from 264 on.
Bytes light(std::uint32_t v, std::uint8_t kind, std::uint32_t marker) {
    Bytes b;
    b.u8(kind).u16(0x1234).u8(0).vec3(1, 2, 3);
    for (int t = 0; t < 5; ++t)
        b.empty_track(v);
    return b.u32(marker).u16(77).u16(0);
}

// A complete model of the given version; the offsets of its blobs are fixed by the
// order of `add`, so keys can be placed before the records that point at them.
std::vector<std::uint8_t> build_model(std::uint32_t v) {
    // The offset of the first blob is fixed here from the version and zero flags. Setting header
    // flags later that add a locator would make `build` abort, because the encoded header would no
    // longer have that length.
    ModelFile f(v);
    M2Header& h = f.header;
    // The count of 7 covers the bytes after the terminator too, so the name must end at the zero
    // byte and not at the count.
    h.name = f.add(Bytes().text("Foo").u8(0).text("bar"), 7);
    h.global_sequences = f.add(Bytes().u32(100).u32(200), 2);
    h.sequences = f.add(sequences(v), 3);
    h.sequence_lookup = f.add(Bytes().u16(1).u16(2), 2);

    const M2Array rotation_timestamps = f.add(Bytes().u32(0).u32(10), 2);
    // The pass that loads keys keeps 8 bytes of each 16-byte key, so these 32 bytes become 16.
    const M2Array rotation_values = f.add(Bytes().zeros(32), 2);  // stored 16 bytes a key
    h.bones = f.add(bones(v, rotation_timestamps, rotation_values), 2);
    h.key_bone_lookup = f.add(Bytes().u16(0xFFFF), 1);

    Bytes vertices;
    for (int i = 0; i < 2; ++i) {
        // A vertex is 48 bytes. The four weights come first, then the bone indices 1, 9, 0, 0,
        // where 9 is beyond the two bones of this model.
        vertices.vec3(1.0f * i, 2, 3).u8(255).u8(0).u8(0).u8(0).u8(1).u8(9).u8(0).u8(0);
        vertices.vec3(0, 0, 1).f32(0.5f).f32(0.25f).f32(0.125f).f32(static_cast<float>(i));
    }
    h.vertices = f.add(vertices, 2);

    const M2Array filename = f.add(Bytes().text("tex.blp").u8(0).text("junk"), 12);
    // The second texture has kind 15, which is read as 255, and an empty filename locator. The
    // first must lose the bytes after its terminator.
    h.textures = f.add(Bytes().u32(0).u32(3).array(filename).u32(15).u32(4).array(0, 0), 2);
    h.materials = f.add(Bytes().u16(1).u16(2).u16(3).u16(9), 2);

    const M2Array keys6 = f.add(Bytes().vec3(1, 2, 3).vec3(4, 5, 6), 2);
    // The emitter with the flag comes first, so the place of the second depends on the optional
    // floats having been consumed.
    Bytes emitters = particle_emitter(v, 500, 0x200000, keys6);
    emitters.bytes(particle_emitter(v, 501, 0, {}));
    h.particle_emitters = f.add(emitters, 2);
    h.ribbon_emitters = f.add(Bytes().bytes(ribbon_emitter(v, 600)).bytes(ribbon_emitter(v, 601)), 2);

    Bytes animations;
    for (std::uint16_t i = 0; i < 2; ++i) {
        // The kinds 4 and 5 sit on either side of the limit: 4 is kept, 5 is read as 0.
        animations.u16(i == 0 ? 4 : 5).u16(0xEEEE);
        for (int t = 0; t < 5; ++t) {
            animations.track(v, 0, static_cast<std::uint16_t>(700 + i), {}, {}, {});
        }
    }
    h.texture_animations = f.add(animations, 2);

    const M2Array alpha_timestamps = f.add(Bytes().u32(0).u32(5).u32(9), 3);
    // The count is 3, so the fourth value lies outside the array and the loaded keys must be 6
    // bytes, not 8.
    const M2Array alpha_keys = f.add(Bytes().u16(0x7FFF).u16(0).u16(0x1234).u16(0), 3);
    const M2Array color_ranges = f.add(Bytes().u32(0).u32(1), 1);
    Bytes colors;
    // The ranges reach the file only up to version 263, since `track` drops them from 264 on.
    // Colour 0 thus has one track without timestamps or keys and one with both.
    colors.track(v, 9, 800, color_ranges, {}, {}).track(v, 1, 801, {}, alpha_timestamps, alpha_keys);
    colors.empty_track(v).track(v, 0, 802, {}, {}, {});
    h.colors = f.add(colors, 2);
    h.transparency = f.add(Bytes().track(v, 0, 900, {}, {}, {}).track(v, 0, 901, {}, {}, {}), 2);

    Bytes events;
    for (std::uint16_t i = 0; i < 2; ++i) {
        // An event track has no values array, so it is written by hand here instead of through
        // `track`. Its global sequence, 1000 + i, is the marker near the record's end.
        events.text("$BTH").u32(i).i16(-1).u16(0).vec3(1, 2, 3).u16(9).u16(1000 + i);
        if (v <= 263)
            events.array(i == 0 ? color_ranges : M2Array{});  // ranges, no timestamps
        events.array(0, 0);
    }
    h.events = f.add(events, 2);

    Bytes attachments;
    for (std::uint32_t i = 0; i < 2; ++i) {
        attachments.u32(1100 + i).text("ABCD").vec3(0, 0, 0);
        attachments.track(v, 0, static_cast<std::uint16_t>(1200 + i), {}, {}, {});
    }
    h.attachments = f.add(attachments, 2);
    h.cameras = f.add(Bytes().bytes(camera(v, 1300)).bytes(camera(v, 1301)), 2);
    h.lights = f.add(Bytes().bytes(light(v, 9, 1400)).bytes(light(v, 2, 1401)), 2);

    h.bone_lookup = f.add(Bytes().u16(3), 1);
    h.texture_lookup = f.add(Bytes().u16(0).u16(1), 2);
    h.collision_vertices = f.add(Bytes().zeros(36), 3);
    h.collision_triangles = f.add(Bytes().u16(0).u16(1).u16(2), 3);
    h.attachment_lookup = f.add(Bytes().u16(5), 1);
    // Locators the reader never follows may point anywhere.
    h.replaceable_texture_lookup = M2Array{5, 0xFFFFFFF0};
    if (v <= 263)
        h.texture_flipbooks = M2Array{5, 0xFFFFFFF0};

    // Below 264 the header holds a locator for views, from 264 on a plain count in its place. The
    // batches locator in the view pairs a count of 4 with offset 0.
    if (v < 264) {
        const M2Array indices = f.add(Bytes().u16(0).u16(1).u16(1), 3);
        const M2Array properties = f.add(Bytes().zeros(12), 3);
        Bytes view;
        view.array(indices).array(0, 0).array(properties).array(0, 0).array(4, 0).u32(0);
        h.views = f.add(view, 1);
    }
    return f.build();
}

class LegacyModelLayout : public testing::TestWithParam<std::uint32_t> {};

TEST_P(LegacyModelLayout, PlacesEveryRecordAndAppliesItsClamps) {
    const std::uint32_t v = GetParam();
    const auto bytes = build_model(v);
    Cursor cursor(bytes);
    auto parsed = parse_m2_legacy(cursor);
    ASSERT_TRUE(parsed) << parsed.error();
    const M2Model& m = *parsed;

    EXPECT_EQ(m.name, "Foo");
    EXPECT_EQ(m.global_sequences, (std::vector<std::uint32_t>{100, 200}));

    // Sizes are asserted before elements are indexed, so a record list that came out short ends
    // the test instead of reading past the vector.
    ASSERT_EQ(m.sequences.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) {
        const M2Sequence& s = m.sequences[i];
        EXPECT_EQ(s.id, 10 + i);
        EXPECT_EQ(s.flags, 0x20u + i);
        EXPECT_EQ(s.frequency, -3);
        EXPECT_EQ(s.start, 1000u * i);
        // The end word is in the file up to version 263 but is expected in the result only up to
        // 256. For 259 to 263 the reader must step over it, or the flags and frequency would shift
        // by four bytes.
        EXPECT_EQ(s.end.has_value(), v <= 256);
        EXPECT_EQ(s.bounds_min.has_value(), v > 256);
        if (v <= 256) {
            EXPECT_EQ(*s.end, 1000u * i + 500);
            EXPECT_EQ(*s.replay, (Vec2{0.25f, 0.75f}));
        } else {
            EXPECT_EQ(*s.bounds_max, (Vec3{4, 5, 6}));
            EXPECT_EQ(*s.alias, 40 + i);
        }
    }

    ASSERT_EQ(m.bones.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const M2Bone& b = m.bones[i];
        EXPECT_EQ(b.key_bone_id, 100 + i);
        EXPECT_EQ(b.parent, i - 1);
        EXPECT_EQ(b.extra_word.has_value(), v >= 260);
        EXPECT_EQ(b.scale.global_sequence, 300 + i);
        EXPECT_EQ(b.translation.global_sequence, 65535);
        // Presence follows the layout and not the content: this track was written with an empty
        // ranges array, yet the field must exist up to 263.
        EXPECT_EQ(b.translation.ranges.has_value(), v <= 263);
        EXPECT_EQ(b.pivot.y, 1.5f);
        EXPECT_EQ(b.pivot.z, 2.0f + i);
    }
    EXPECT_EQ(m.bones[0].pivot.x, 0.0f);  // NaN cleared
    EXPECT_EQ(m.bones[0].rotation.interpolation, 1);  // 7 clamps to 1 in a bone track
    EXPECT_EQ(m.bones[0].rotation.values.count, 2u);

    ASSERT_EQ(m.vertices.size(), 2u);
    EXPECT_EQ(m.vertices[1].position.x, 1.0f);
    EXPECT_EQ(m.vertices[1].uv2->y, 1.0f);
    // Two bones: index 9 names no bone and becomes 0.
    EXPECT_EQ(m.vertices[0].bone_indices, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));

    ASSERT_EQ(m.textures.size(), 2u);
    EXPECT_EQ(m.textures[0].filename, (std::vector<std::uint8_t>{'t', 'e', 'x', '.', 'b', 'l', 'p'}));
    EXPECT_EQ(m.textures[0].flags, 3u);
    EXPECT_EQ(m.textures[1].kind, 255);
    EXPECT_TRUE(m.textures[1].filename.empty());
    ASSERT_EQ(m.materials.size(), 2u);
    // Blending mode 9 is kept as read, unlike the texture kind above.
    EXPECT_EQ(m.materials[1].blending_mode, 9);

    ASSERT_EQ(m.particle_emitters.size(), 2u);
    const M2ParticleEmitter& p0 = m.particle_emitters[0];
    const M2ParticleEmitter& p1 = m.particle_emitters[1];
    EXPECT_EQ(p0.float_c, 500.0f);
    EXPECT_EQ(p1.id, 501u);
    EXPECT_EQ(p1.float_c, 501.0f);
    EXPECT_EQ(p1.track_10.global_sequence, 10);
    EXPECT_EQ(p0.kind, 0);
    // Emitter 0 has the flag set, so here the version alone decides whether the floats exist.
    EXPECT_EQ(p0.flagged_floats.has_value(), expansion(v) >= 4);
    EXPECT_EQ(p0.byte_d.has_value(), expansion(v) >= 5);
    EXPECT_EQ(p0.tail_word.has_value(), expansion(v) >= 6);
    EXPECT_EQ(p0.track_6.keys, (std::vector<Vec3>{{1, 2, 3}, {4, 5, 6}}));

    ASSERT_EQ(m.ribbon_emitters.size(), 2u);
    EXPECT_EQ(m.ribbon_emitters[1].id, 601u);
    EXPECT_EQ(m.ribbon_emitters[1].word_b, 1601u);
    EXPECT_EQ(m.ribbon_emitters[1].extra_a.has_value(), v >= 272);

    ASSERT_EQ(m.texture_animations.size(), 2u);
    EXPECT_EQ(m.texture_animations[0].kind, 4);
    EXPECT_EQ(m.texture_animations[1].kind, 0);
    EXPECT_EQ(m.texture_animations[1].tracks[4].global_sequence, 701);

    ASSERT_EQ(m.colors.size(), 2u);
    EXPECT_EQ(m.colors[0].color.interpolation, 0);  // 9 clamps to 0 in a full track
    EXPECT_EQ(m.colors[0].alpha.keys, (std::vector<std::uint16_t>{0x7FFF, 0, 0x1234}));
    EXPECT_EQ(m.colors[1].alpha.global_sequence, 802);
    ASSERT_EQ(m.transparency.size(), 2u);
    EXPECT_EQ(m.transparency[1].global_sequence, 901);

    ASSERT_EQ(m.events.size(), 2u);
    EXPECT_EQ(m.events[1].data, 1u);
    EXPECT_EQ(m.events[1].track.global_sequence, 1001);
    EXPECT_EQ(m.events[0].track.interpolation, 9);  // events keep it as read
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[1].id, 1101u);
    EXPECT_EQ(m.attachments[1].track.global_sequence, 1201);

    ASSERT_EQ(m.cameras.size(), 2u);
    EXPECT_EQ(m.cameras[1].kind, 1301u);
    EXPECT_EQ(m.cameras[1].roll_track.global_sequence, 1301);
    // A missing word reads as 0 here and isn't optional; when present it is 1301 + 1000 = 2301.
    EXPECT_EQ(m.cameras[1].extra_word, v >= 264 ? 2301u : 0u);
    ASSERT_EQ(m.lights.size(), 2u);
    EXPECT_EQ(m.lights[0].kind, 1);  // 9 clamps to 1
    EXPECT_EQ(m.lights[1].kind, 2);
    EXPECT_EQ(m.lights[1].value_a, 0x1234);
    EXPECT_EQ(m.lights[1].value_b, 1401u);

    EXPECT_EQ(m.bone_lookup, (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(m.texture_lookup, (std::vector<std::uint16_t>{0, 1}));
    // Collision data is kept as raw bytes, so the sizes are 3 * 12 = 36 and 3 * 2 = 6, not the
    // element counts.
    EXPECT_EQ(m.collision_vertices.size(), 36u);
    EXPECT_EQ(m.collision_triangles.size(), 6u);
    EXPECT_TRUE(m.collision_normals.empty());
    EXPECT_EQ(m.attachment_lookup, (std::vector<std::uint16_t>{5}));
    EXPECT_FALSE(m.sfid.has_value());
}

TEST_P(LegacyModelLayout, CopiesTrackArraysInTheKeyLoadingPass) {
    const std::uint32_t v = GetParam();
    const auto bytes = build_model(v);
    Cursor cursor(bytes);
    auto m = parse_m2_legacy(cursor);
    ASSERT_TRUE(m) << m.error();

    // Bone 0's rotation: 2 timestamps, 2 keys kept at 8 bytes each; no ranges offset
    // since its ranges array is empty.
    ASSERT_EQ(m->bone_track_data.size(), 1u);
    const M2TrackData& rotation = m->bone_track_data[0];
    EXPECT_EQ(rotation.element_index, 0u);
    EXPECT_EQ(rotation.track_index, 1);
    EXPECT_EQ(rotation.timestamps.size(), 8u);
    EXPECT_EQ(rotation.values.size(), 16u);
    EXPECT_FALSE(rotation.ranges_offset.has_value());

    // Colour 0: its colour track has ranges only (no entry), its alpha track has keys.
    ASSERT_EQ(m->color_track_data.size(), 1u);
    EXPECT_EQ(m->color_track_data[0].track_index, 1);
    EXPECT_EQ(m->color_track_data[0].values.size(), 6u);
    // The alpha track was written without ranges of its own, but an offset is still expected up to
    // 263; the only ranges in this record belong to the colour track before it.
    EXPECT_EQ(m->color_track_data[0].ranges_offset.has_value(), v <= 263);

    ASSERT_EQ(m->particle_emitter_track_data.size(), 1u);
    EXPECT_EQ(m->particle_emitter_track_data[0].track_index, 5);
    EXPECT_EQ(m->particle_emitter_track_data[0].values.size(), 24u);
    // Event 0 has a range and no timestamps: an entry with empty timestamps where the
    // layout has ranges at all.
    ASSERT_EQ(m->event_track_data.size(), v <= 263 ? 1u : 0u);
    if (v <= 263) {
        EXPECT_EQ(m->event_track_data[0].ranges.size(), 8u);
        EXPECT_TRUE(m->event_track_data[0].timestamps.empty());
    }
    EXPECT_TRUE(m->light_track_data.empty());

    // Views: only below 264; the batches offset 0 keeps no batches whatever the count.
    if (v < 264) {
        ASSERT_EQ(m->views.size(), 1u);
        EXPECT_EQ(m->views[0].indices.size(), 6u);
        EXPECT_EQ(m->views[0].properties.size(), 12u);
        EXPECT_TRUE(m->views[0].batches.empty());
    } else {
        EXPECT_TRUE(m->views.empty());
    }
}

// The versions sit on both sides of the layout switches in the builders: 256 and 259 for
// sequences, 259 and 260 for the extra bone word, 263 and 264 for tracks, 264 and 272 for ribbons.
// The small ones, 8, 10 and 16, use the 316-byte header with the old record layouts.
INSTANTIATE_TEST_SUITE_P(Versions, LegacyModelLayout,
                         testing::Values(256u, 259u, 260u, 263u, 264u, 272u, 274u, 8u, 10u, 16u),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
}  // namespace qel_m2
