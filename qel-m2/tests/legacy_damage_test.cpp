// Record sizes per version, the clamps of single records, and damaged legacy models:
// truncation anywhere, counts that overrun the file, and the stub bone list rule.
#include <gtest/gtest.h>

#include <limits>

#include "array_reader.hpp"
#include "m2_builder.hpp"
#include "qel_m2/model.hpp"
#include "records.hpp"

namespace qel_m2 {
namespace {

using m2_test::Bytes;
using m2_test::ModelFile;

const char* const END_OF_DATA = "I/O error: failed to fill whole buffer";

TEST(M2RecordSize, EachRecordEndsWhereTheNextBegins) {
    using Reader = std::function<bool(Cursor&, std::uint32_t)>;
    // The readers return different result types. Reducing each to a bool gives them one signature,
    // so a single table can hold them.
    auto ok = [](auto result) { return result.has_value(); };
    KeyBudget keys(0);  // the records below hold no keys
    // The map's entries capture ok and keys by reference and must not outlive this test. Readers
    // that take no key budget simply leave it out, which keeps the calls below uniform.
    const std::map<std::string, Reader> readers{
        {"sequence", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_sequence(c, v)); }},
        {"bone", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_bone(c, v)); }},
        {"color", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_color(c, v, keys)); }},
        {"texanim", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_texture_animation(c, v, keys)); }},
        {"event", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_event(c, v)); }},
        {"attachment", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_attachment(c, v, keys)); }},
        {"particle", [&](Cursor& c, std::uint32_t v) { return ok(read_particle_emitter(c, v, keys)); }},
        {"ribbon", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_ribbon_emitter(c, v, keys)); }},
        {"camera", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_camera(c, v, keys)); }},
        {"light", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_light(c, v, keys)); }},
        {"track", [&](Cursor& c, std::uint32_t v) { return ok(read_m2_track<float>(c, v, keys)); }},
    };
    struct Case {
        const char* record;
        std::uint32_t version;
        std::uint32_t flags;  // the particle emitter's flags field
        std::uint64_t size;
    };
    // Track sizes explain most differences: 28 bytes before version 264 and for the small
    // versions, 20 from 264 on. A bone has three tracks, so 112 - 3 * 8 = 88, and a color has two,
    // 56 - 2 * 8 = 40. The bone grows by a 4-byte field at 260, the ribbon emitter by 4 bytes at
    // 272. Small versions such as 8, 16 and 19 follow the old track layout, so 16 has 108-byte
    // bones and 19 has 168-byte ribbon emitters.
    const Case cases[] = {
        {"sequence", 256, 0, 68},       {"sequence", 16, 0, 68},
        {"sequence", 260, 0, 68},       {"sequence", 264, 0, 64},
        {"bone", 259, 0, 108},          {"bone", 16, 0, 108},
        {"bone", 260, 0, 112},          {"bone", 263, 0, 112},
        {"bone", 264, 0, 88},           {"color", 263, 0, 56},
        {"color", 264, 0, 40},          {"texanim", 263, 0, 144},
        {"texanim", 264, 0, 104},       {"event", 263, 0, 44},
        {"event", 264, 0, 36},          {"attachment", 263, 0, 48},
        {"attachment", 264, 0, 40},     {"track", 8, 0, 28},
        {"track", 264, 0, 20},          {"particle", 256, 0x200000, 544},
        {"particle", 8, 0x200000, 564}, {"particle", 10, 0, 545},
        {"particle", 274, 0, 493},      {"particle", 16, 0, 581},
        {"particle", 264, 0, 464},      {"particle", 280, 0x200000, 521},
        {"ribbon", 263, 0, 168},        {"ribbon", 271, 0, 136},
        {"ribbon", 272, 0, 140},        {"ribbon", 19, 0, 168},
        {"camera", 263, 0, 124},        {"camera", 264, 0, 108},
        {"light", 256, 0, 164},         {"light", 264, 0, 124},
    };
    for (const auto& c : cases) {
        Bytes data;
        // The flags land in bytes 4 to 7, where the particle emitter reads them. The other bytes
        // are zero, so all array counts are zero and no data is followed. The 1008 bytes exceed
        // the largest record, 581 bytes, so none of the reads can run short.
        data.u32(0).u32(c.flags).zeros(1000);
        Cursor cursor(data.data());
        ASSERT_TRUE(readers.at(c.record)(cursor, c.version)) << c.record << " " << c.version;
        // The reader must leave the cursor right behind the record, because lists are read by
        // calling it again for the next element.
        EXPECT_EQ(cursor.position(), c.size) << c.record << " version " << c.version;
    }
}

TEST(M2Vertex, BoneInfluenceCheckClampsIndicesThatNameNoBone) {
    using Four = std::array<std::uint8_t, 4>;
    struct Case {
        std::uint32_t bones;
        Four indices, weights, want_indices, want_weights;
    };
    // An index equal to or above the bone count becomes 0 and weights normally stay: with 20
    // bones, 25 and 30 are replaced while 3 and 7 remain. The exception is a vertex whose weights
    // are all zero and which had an index replaced: its first weight becomes 255, binding it fully
    // to bone 0. All-zero weights with valid indices, as in the second row, stay zero. With no
    // bones at all every index is replaced.
    const Case cases[] = {
        {20, {3, 25, 7, 30}, {128, 64, 63, 0}, {3, 0, 7, 0}, {128, 64, 63, 0}},
        {10, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 1, 2, 3}, {0, 0, 0, 0}},
        {10, {12, 4, 40, 0}, {0, 0, 0, 0}, {0, 4, 0, 0}, {255, 0, 0, 0}},
        {10, {12, 1, 2, 3}, {10, 0, 0, 0}, {0, 1, 2, 3}, {10, 0, 0, 0}},
        {0, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}},
        {0, {5, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}},
    };
    // Taken by value, because the check changes both arrays in place and the table is const.
    for (auto c : cases) {
        check_bone_influences(c.indices, c.weights, c.bones);
        EXPECT_EQ(c.indices, c.want_indices);
        EXPECT_EQ(c.weights, c.want_weights);
    }
}

TEST(M2ArrayReader, StringsAndByteRunsStopWhereTheyShould) {
    Bytes data;
    // The locator takes 8 bytes and the zeros another 8, so offset 16 is where the text starts.
    // Its count of 5 covers "abc", the zero byte and "d"; the result ends at the zero byte and "d"
    // is dropped.
    data.array(5, 16).zeros(8).text("abc").u8(0).text("d");
    Cursor cursor(data.data());
    auto text = read_m2_string(cursor);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->first, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // Following the locator must not disturb the record being read: the cursor is back right
    // behind the 8-byte locator.
    EXPECT_EQ(cursor.position(), 8u);
    // A count of 0 reads nothing, wherever the offset points.
    Bytes empty;
    empty.array(0, 0xFFFFFFF0);
    Cursor nothing(empty.data());
    auto none = read_m2_string(nothing);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->first.empty());
    EXPECT_EQ(none->second, (M2Array{0, 0xFFFFFFF0}));
    EXPECT_EQ(nothing.position(), 8u);

    Bytes run;
    run.zeros(40);
    Cursor bytes(run.data());
    // Three elements of 12 bytes make 36 bytes out of the 40 available.
    EXPECT_EQ(read_m2_bytes(bytes, M2Array{3, 0}, 12)->size(), 36u);
    EXPECT_TRUE(read_m2_bytes(bytes, M2Array{0, 0xFFFFFFFF}, 12)->empty());
    EXPECT_TRUE(read_m2_values<std::uint16_t>(bytes, M2Array{0, 0xFFFFFFFF})->empty());
    // With a count of 1 the same far offset fails, so it is the count of zero that makes the two
    // reads above succeed.
    EXPECT_FALSE(read_m2_values<std::uint16_t>(bytes, M2Array{1, 0xFFFFFFFF}));
    // The budget equals the 40 bytes of data. The key array below starts inside the data but is
    // far too long, and it must be reported as end of data and not as an exhausted budget.
    KeyBudget keys(run.size());
    auto huge = read_track_keys<Vec3>(run.data(), M2Array{0xFFFFFFFF, 0}, keys);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(), END_OF_DATA);
}

TEST(M2LegacyModel, DecodesTheNameLossily) {
    struct Case {
        Bytes bytes;
        std::uint32_t count;
        std::optional<std::string> name;
    };
    // A count of 0 gives no name at all, not an empty one. A zero byte ends the name before its
    // count does. Invalid bytes become the replacement character: 0xFF on its own, and 0xE2 0x82,
    // the start of a three-byte sequence that "A" interrupts, as one character for both bytes.
    const Case cases[] = {
        {Bytes().text("Foo").u8(0).text("bar"), 7, "Foo"},
        {Bytes().text("Foo"), 3, "Foo"},
        {Bytes().text("Foo"), 0, std::nullopt},
        {Bytes().u8(0x41).u8(0xFF).u8(0x42), 3, "A\uFFFDB"},
        {Bytes().u8(0xE2).u8(0x82).u8(0x41), 3, "\uFFFDA"},
    };
    for (const auto& c : cases) {
        ModelFile f(256);
        f.header.name = f.add(c.bytes, c.count);
        const auto bytes = f.build();
        Cursor cursor(bytes);
        auto m = parse_m2_legacy(cursor);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->name, c.name);
    }
}

// A small model with something in most arrays, to damage in the tests below.
std::vector<std::uint8_t> small_model(std::uint32_t version) {
    ModelFile f(version);
    Bytes bone;
    // The 12 bytes before a bone's tracks, 16 from version 260 on. With three tracks and the
    // closing vector that makes 12 + 84 + 12 = 108, 16 + 84 + 12 = 112 and, with the shorter
    // tracks of 264, 16 + 60 + 12 = 88 bytes, matching the record size table.
    bone.i32(0).u32(0).i16(-1).u16(0);
    if (version >= 260)
        bone.u32(0);
    const M2Array timestamps = f.add(Bytes().u32(0).u32(100), 2);
    const M2Array values = f.add(Bytes().vec3(0, 0, 0).vec3(1, 1, 1), 2);
    // Just the first track has keys, so cutting the file can also hit data that is reached through
    // a locator inside a record.
    bone.track(version, 1, 65535, {}, timestamps, values).empty_track(version).empty_track(version);
    bone.vec3(0, 0, 0);
    f.header.bones = f.add(bone, 1);
    Bytes vertex;
    vertex.vec3(0, 0, 0).u32(255).u32(0).vec3(0, 0, 1).zeros(16);
    f.header.vertices = f.add(vertex, 1);
    f.header.texture_lookup = f.add(Bytes().u16(0), 1);
    // Added last, so these 12 bytes close the file. If the file ended in bytes that the parser
    // does not read, short cuts would still parse and the truncation test would fail.
    f.header.collision_normals = f.add(Bytes().zeros(12), 1);
    return f.build();
}

TEST(M2LegacyModel, EveryTruncationFailsWithEndOfData) {
    for (std::uint32_t version : {256u, 260u, 264u, 11u}) {
        const auto full = small_model(version);
        {
            // The uncut model must parse first; without this check a broken fixture could fail at
            // every length and look like success.
            Cursor cursor(full);
            ASSERT_TRUE(parse_m2_legacy(cursor)) << version;
        }
        // From the empty file to one missing its last byte. The cut may fall in the magic, the
        // header, a record or the keys, and the outcome must be the same each time.
        for (std::size_t length = 0; length < full.size(); ++length) {
            const std::vector<std::uint8_t> cut(full.begin(), full.begin() + length);
            Cursor cursor(cut);
            auto m = parse_m2_legacy(cursor);
            ASSERT_FALSE(m) << "version " << version << " length " << length;
            EXPECT_EQ(m.error().message(), END_OF_DATA) << "length " << length;
        }
    }
}

TEST(M2LegacyModel, CountsThatOverrunTheFileFailWithoutReserving) {
    using Field = M2Array M2Header::*;
    // Pointers to members let one loop damage one locator at a time. A locator that the parser
    // does not follow can't be listed, because damage to it leaves the parse successful; the test
    // of unfollowed locators below covers such fields.
    const Field followed[] = {
        &M2Header::name,
        &M2Header::global_sequences,
        &M2Header::sequences,
        &M2Header::sequence_lookup,
        &M2Header::bones,
        &M2Header::key_bone_lookup,
        &M2Header::vertices,
        &M2Header::views,
        &M2Header::colors,
        &M2Header::textures,
        &M2Header::transparency,
        &M2Header::texture_animations,
        &M2Header::materials,
        &M2Header::bone_lookup,
        &M2Header::texture_lookup,
        &M2Header::texture_unit_lookup,
        &M2Header::transparency_lookup,
        &M2Header::collision_triangles,
        &M2Header::collision_vertices,
        &M2Header::collision_normals,
        &M2Header::attachments,
        &M2Header::attachment_lookup,
        &M2Header::events,
        &M2Header::lights,
        &M2Header::cameras,
        &M2Header::camera_lookup,
        &M2Header::ribbon_emitters,
        &M2Header::particle_emitters,
    };
    // The largest count shows that memory is not reserved before the size is checked. 0x10000000
    // elements of 16 bytes would be exactly 2^32 bytes, a product that wraps to 0 in 32 bits. Two
    // is the small case: even with one-byte elements, as in the name, just one byte is left.
    for (std::uint32_t count : {0xFFFFFFFFu, 0x10000000u, 2u}) {
        for (std::size_t i = 0; i < std::size(followed); ++i) {
            ModelFile f(260);
            // Nothing has been added yet, so this is where the data after the header would start.
            const auto end = f.next_offset();
            f.header.*followed[i] = M2Array{count, end - 1};  // one byte of data left at most
            const auto bytes = f.build();
            Cursor cursor(bytes);
            auto m = parse_m2_legacy(cursor);
            ASSERT_FALSE(m) << "field " << i << " count " << count;
            EXPECT_EQ(m.error().message(), END_OF_DATA);
        }
    }
}

TEST(M2LegacyModel, OverrunningKeyCountsFailTheParse) {
    for (std::uint32_t version : {256u, 264u}) {
        ModelFile f(version);
        Bytes colors;
        // A color record is two tracks. The first is empty and the second claims 0xFFFFFFFF values
        // at offset 0, which lies inside the file, so the count and not the offset has to be
        // rejected. The header's own locator is correct, so this failure comes from inside a
        // record.
        colors.empty_track(version).track(version, 0, 0, {}, {}, M2Array{0xFFFFFFFF, 0});
        f.header.colors = f.add(colors, 1);
        const auto bytes = f.build();
        Cursor cursor(bytes);
        auto m = parse_m2_legacy(cursor);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), END_OF_DATA);
    }
}

TEST(M2LegacyModel, LocatorsThatAreNeverFollowedMayPointAnywhere) {
    // Flag 0x8 makes the header carry texture_combiner_combos; without it the bad locator set
    // below would not be in the file.
    ModelFile f(256, 0x8);
    f.header.replaceable_texture_lookup = M2Array{0xFFFFFFFF, 0xFFFFFFFF};
    f.header.texture_flipbooks = M2Array{0xFFFFFFFF, 0xFFFFFFFF};
    f.header.playable_sequence_lookup = M2Array{0xFFFFFFFF, 0xFFFFFFFF};
    f.header.texture_combiner_combos = M2Array{0xFFFFFFFF, 0xFFFFFFFF};
    f.header.texture_animation_lookup = M2Array{0xFFFFFFFF, 0xFFFFFFFF};  // read as empty
    // Unlike the locators above, this one belongs to an array that is read. Its count of 0 is what
    // keeps the far offset from mattering.
    f.header.sequence_lookup = M2Array{0, 0xFFFFFFFF};
    f.header.views = M2Array{3, 0};  // a views offset of 0 means no views
    const auto bytes = f.build();
    Cursor cursor(bytes);
    auto m = parse_m2_legacy(cursor);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->texture_animation_lookup.empty());
    EXPECT_TRUE(m->sequence_lookup.empty());
    EXPECT_TRUE(m->views.empty());
}

TEST(M2LegacyModel, StubBoneListOfVersion260IsDroppedNotFailed) {
    struct Case {
        std::uint32_t version;
        std::uint32_t count;
        // Signed, because the cases count back from the end of the file.
        std::int64_t offset_from_end;  // bones offset relative to the file length
        bool parses;
    };
    // The first row needs version 260, exactly 203 bones and 18676 bytes that do not fit, which is
    // 203 * 92. In the last row the list starts exactly 18676 bytes before the end, so those fit
    // and the list is read as usual, but 203 records of 112 bytes need 22736 bytes and the parse
    // fails.
    const Case cases[] = {
        {260, 203, -100, true},  // 18676 bytes do not fit: the list is dropped
        {261, 203, -100, false},  // only version 260 has the rule
        {260, 202, -100, false},  // only 203 bones
        {260, 203, -18676, false},  // the 18676 bytes fit, the 112-byte records do not
    };
    for (const auto& c : cases) {
        ModelFile f(c.version);
        // A marker: finding 7 afterwards shows that parsing went on past the dropped bone list.
        f.header.key_bone_lookup = f.add(Bytes().u16(7), 1);
        Bytes vertex;
        vertex.vec3(0, 0, 0).u32(0).u8(5).u8(0).u8(0).u8(0).vec3(0, 0, 1).zeros(16);
        f.header.vertices = f.add(vertex, 1);
        const auto length = f.next_offset() + 20000;
        // The padding is longer than 18676 bytes, so even the lowest bones offset falls into these
        // zeros and not into the vertex or the lookup.
        f.add(Bytes().zeros(20000), 0);
        f.header.bones = M2Array{c.count, static_cast<std::uint32_t>(length + c.offset_from_end)};
        const auto bytes = f.build();
        // Offsets were computed from the expected length, so the cases mean something only if the
        // file really has it.
        ASSERT_EQ(bytes.size(), length);
        Cursor cursor(bytes);
        auto m = parse_m2_legacy(cursor);
        ASSERT_EQ(m.has_value(), c.parses) << c.version << " " << c.count << " " << c.offset_from_end;
        if (m) {
            EXPECT_TRUE(m->bones.empty());
            EXPECT_EQ(m->key_bone_lookup, (std::vector<std::uint16_t>{7}));
            // The vertex still sees the header's 203 bones: index 5 is kept.
            EXPECT_EQ(m->vertices[0].bone_indices[0], 5);
        } else {
            EXPECT_EQ(m.error().message(), END_OF_DATA);
        }
    }
}

// Tracks that all point at the same keys pass each bounds check on their own; their
// sum must still stay near the file's size instead of growing with tracks × keys.
TEST(M2KeyLoading, TracksSharingKeysCannotMultiplyTheFile) {
    struct Case {
        std::uint32_t tracks;
        bool loads;
    };
    // One track points at 65536 timestamps and 65536 values of 4 bytes, 512 KiB, about the size of
    // the file. Four tracks add up to 2 MiB and must load, as ordinary models share keys too. Two
    // hundred would need 100 MiB from the same file and must be refused.
    for (const Case c : {Case{4, true}, Case{200, false}}) {
        const std::uint32_t keys = 64 * 1024;
        ModelFile f(256);
        const M2Array timestamps = f.add(Bytes().zeros(keys * 4), keys);
        const M2Array values = f.add(Bytes().zeros(keys * 4), keys);
        Bytes tracks;
        for (std::uint32_t i = 0; i < c.tracks; ++i)
            tracks.track(256, 1, 0xFFFF, {}, timestamps, values);
        f.header.transparency = f.add(tracks, c.tracks);
        const auto bytes = f.build();
        Cursor cursor(bytes);
        auto m = parse_m2_legacy(cursor);
        EXPECT_EQ(m.has_value(), c.loads) << c.tracks;
        if (m) {
            // The tracks that do load each get their own entry, even though their keys are the
            // same bytes.
            EXPECT_EQ(m->transparency_track_data.size(), c.tracks);
        } else {
            // The text is matched up to the amount, which this test does not fix.
            EXPECT_NE(m.error().message().find("Animation keys need more than"), std::string::npos)
                << m.error().message();
        }
    }
}

// The typed keys of full tracks are read with their records, long before the key-loading
// pass: shared keys must run out of budget there already, not after every copy is made.
// A broken array after the tracks tells the two apart: it is never reached.
TEST(M2KeyLoading, TypedKeysOfSharingTracksAreChargedWhenTheRecordsAreRead) {
    const std::uint32_t keys = 64 * 1024;
    const std::uint32_t tracks = 200;
    ModelFile f(256);
    const M2Array values = f.add(Bytes().zeros(keys * 4), keys);
    Bytes records;
    // The timestamps stay empty, so the values alone have to use up the budget: 200 * 256 KiB is
    // 50 MiB from a file of little more than 256 KiB.
    for (std::uint32_t i = 0; i < tracks; ++i)
        records.track(256, 0, 0xFFFF, {}, {}, values);
    f.header.transparency = f.add(records, tracks);
    // Five lights far past the end would fail with end of data if they were read. Getting the
    // budget error instead shows that parsing stopped at the transparency records.
    f.header.lights = M2Array{5, 0xFFFFFF00};
    const auto bytes = f.build();
    Cursor cursor(bytes);
    auto m = parse_m2_legacy(cursor);
    ASSERT_FALSE(m);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the amount open.
    EXPECT_EQ(m.error().message().rfind("Parse error: Animation keys need more than ", 0), 0u)
        << m.error().message();
}

// The budget is for arrays that lie in the file; one that does not fit fails with end of
// data like every other array, however large its count.
TEST(M2KeyLoading, KeyArraysPastTheEndFailWithEndOfDataNotTheBudget) {
    // The first two arrays start inside the file and overrun it by their count; the third has a
    // single key that starts past the end, next to a value array that fits. The two kinds of
    // damage must give the same error, which means the range is checked before anything is charged
    // to the budget.
    const std::pair<M2Array, M2Array> cases[] = {
        {M2Array{0xFFFFFFFF, 0}, M2Array{}},  // timestamps
        {M2Array{}, M2Array{0x40000000, 0}},  // values
        {M2Array{1, 0xFFFFFFF0}, M2Array{1, 0x10}},  // a small array past the end
    };
    for (const auto& [timestamps, values] : cases) {
        ModelFile f(256);
        Bytes bone;
        bone.i32(0).u32(0).i16(-1).u16(0);
        // The damaged track comes first and the other two are empty, so nothing else in the bone
        // can cause the failure.
        bone.track(256, 0, 0xFFFF, {}, timestamps, values).empty_track(256).empty_track(256);
        bone.vec3(0, 0, 0);
        f.header.bones = f.add(bone, 1);
        const auto bytes = f.build();
        Cursor cursor(bytes);
        auto m = parse_m2_legacy(cursor);
        ASSERT_FALSE(m) << timestamps.count << " " << values.count;
        EXPECT_EQ(m.error().message(), END_OF_DATA);
    }
}

}  // namespace
}  // namespace qel_m2
