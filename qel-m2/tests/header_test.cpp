// The legacy header: its three layouts, the version and flag gates, and its failures.
#include <gtest/gtest.h>

#include "m2_builder.hpp"
#include "qel_m2/model.hpp"

namespace qel_m2 {
namespace {

using m2_test::Bytes;

// A header whose locators are numbered so that a misplaced field shows as a wrong count.
M2Header numbered_header(std::uint32_t version, std::uint32_t flags) {
    M2Header h;
    h.version = version;
    h.flags = flags;
    std::uint32_t n = 1;
    for (M2Array* a : {&h.name,
                       &h.global_sequences,
                       &h.sequences,
                       &h.sequence_lookup,
                       &h.bones,
                       &h.key_bone_lookup,
                       &h.vertices,
                       &h.colors,
                       &h.textures,
                       &h.transparency,
                       &h.texture_animations,
                       &h.replaceable_texture_lookup,
                       &h.materials,
                       &h.bone_lookup,
                       &h.texture_lookup,
                       &h.texture_unit_lookup,
                       &h.transparency_lookup,
                       &h.texture_animation_lookup,
                       &h.collision_triangles,
                       &h.collision_vertices,
                       &h.collision_normals,
                       &h.attachments,
                       &h.attachment_lookup,
                       &h.events,
                       &h.lights,
                       &h.cameras,
                       &h.camera_lookup,
                       &h.ribbon_emitters,
                       &h.particle_emitters}) {
        *a = M2Array{n, n * 1000};
        ++n;
    }
    // Fields that not every version has get numbers from 90 up, clear of the 1 to 29 above. They
    // are set for every version and flag value, so whether one is present after encoding and
    // reading depends on the gates alone.
    h.views = M2Array{90, 9000};
    h.skin_profile_count = 91;
    h.playable_sequence_lookup = M2Array{92, 9200};
    h.texture_flipbooks = M2Array{93, 9300};
    h.bit27_array = M2Array{94, 9400};
    h.texture_combiner_combos = M2Array{95, 9500};
    h.expansion6_array = M2Array{96, 9600};
    return h;
}

Result<M2Header> read(const Bytes& bytes) {
    Cursor cursor(bytes.data());
    return read_m2_header(cursor);
}

// Copies the bytes instead of casting the pointer, since an offset into the buffer need not be
// aligned for a 32-bit read. At least four bytes must follow `at`.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data().data() + at, 4);
    return v;
}

TEST(M2Header, ReadsEveryLayoutWithItsGates) {
    struct Case {
        std::uint32_t version;
        std::uint32_t flags;
        bool playable, views, flipbooks, bit27, combos, expansion6;
        std::size_t end;  // position after the header
    };
    // Each locator takes 8 bytes, which explains the sizes. Version 8 lacks the playable lookup:
    // 324 - 8 = 316. Version 264 also drops the flipbooks and has a 4-byte profile count in place
    // of views: 324 - 8 - 8 - 4 = 304. Flag 0x08000000 adds 8 bytes at 260 but none at 259 or 8,
    // flag 0x8 adds 8 for the combos, and versions 11 and 274 add 8 for expansion6_array. Version
    // 11 with flag 0x8 thus ends at 316 + 8 + 8 = 332.
    const Case cases[] = {
        {256, 0, true, true, true, false, false, false, 324},
        {263, 0, true, true, true, false, false, false, 324},
        {264, 0, false, false, false, false, false, false, 304},
        {259, 0x08000000, true, true, true, false, false, false, 324},
        {260, 0x08000000, true, true, true, true, false, false, 332},
        {260, 0x08000008, true, true, true, true, true, false, 340},
        {8, 0x08000000, false, true, true, false, false, false, 316},
        {11, 0x8, false, true, true, false, true, true, 332},
        {274, 0, false, false, false, false, false, true, 312},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " flags " << c.flags);
        const Bytes file = m2_test::encode_header(numbered_header(c.version, c.flags));
        Cursor cursor(file.data());
        auto h = read_m2_header(cursor);
        ASSERT_TRUE(h) << h.error();
        // The end position catches a field read or skipped by mistake even where its value is not
        // compared.
        EXPECT_EQ(cursor.position(), c.end);
        EXPECT_EQ(h->playable_sequence_lookup.has_value(), c.playable);
        // Unlike the optional fields, views is always a member, so a layout without it leaves the
        // default empty locator. The profile count stands in for it and is present exactly when
        // views is not.
        EXPECT_EQ(h->views, (c.views ? M2Array{90, 9000} : M2Array{}));
        EXPECT_EQ(h->skin_profile_count.has_value(), !c.views);
        EXPECT_EQ(h->texture_flipbooks.has_value(), c.flipbooks);
        EXPECT_EQ(h->bit27_array.has_value(), c.bit27);
        EXPECT_EQ(h->texture_combiner_combos.has_value(), c.combos);
        EXPECT_EQ(h->expansion6_array.has_value(), c.expansion6);
        // The first and last locators of the fixed part land in place in every layout.
        EXPECT_EQ(h->name, (M2Array{1, 1000}));
        EXPECT_EQ(h->bones, (M2Array{5, 5000}));
        EXPECT_EQ(h->particle_emitters, (M2Array{29, 29000}));
        if (c.expansion6) {
            EXPECT_EQ(*h->expansion6_array, (M2Array{96, 9600}));
        }
    }
}

TEST(M2Header, PlacesFieldsAtTheKnownOffsets) {
    // Layout A: views at 0x4C, flipbooks at 0x6C, particle emitters at 0x13C, bit27 at 0x144.
    const Bytes a = m2_test::encode_header(numbered_header(260, 0x08000008));
    // The first four bytes of a locator are its count, so the numbers given by numbered_header can
    // be compared directly.
    EXPECT_EQ(u32_at(a, 0x4C), 90u);
    EXPECT_EQ(u32_at(a, 0x6C), 93u);
    EXPECT_EQ(u32_at(a, 0x13C), 29u);
    EXPECT_EQ(u32_at(a, 0x144), 94u);
    EXPECT_EQ(u32_at(a, 0x14C), 95u);
    // Layout B: skin profile count at 0x44, particle emitters at 0x128.
    const Bytes b = m2_test::encode_header(numbered_header(264, 0));
    EXPECT_EQ(u32_at(b, 0x44), 91u);
    EXPECT_EQ(u32_at(b, 0x128), 29u);
    auto hb = read(b);
    ASSERT_TRUE(hb);
    EXPECT_EQ(*hb->skin_profile_count, 91u);
    // Small versions: views at 0x44, flipbooks at 0x64, particle emitters at 0x134.
    const Bytes s = m2_test::encode_header(numbered_header(8, 0));
    EXPECT_EQ(u32_at(s, 0x44), 90u);
    EXPECT_EQ(u32_at(s, 0x64), 93u);
    EXPECT_EQ(u32_at(s, 0x134), 29u);
}

TEST(M2Header, EmptiesAnImplausibleTextureAnimationLookup) {
    // The limit of one million entries is inclusive. Above it the locator is replaced by an empty
    // one and the header still reads successfully, so a bad count here does not cost the whole
    // model.
    const std::pair<std::uint32_t, M2Array> cases[] = {
        {1'000'000, M2Array{1'000'000, 500}},
        {1'000'001, M2Array{}},
        {4294967295u, M2Array{}},
    };
    for (const auto& [count, expected] : cases) {
        M2Header h = numbered_header(256, 0);
        h.texture_animation_lookup = M2Array{count, 500};
        auto read_back = read(m2_test::encode_header(h));
        ASSERT_TRUE(read_back);
        EXPECT_EQ(read_back->texture_animation_lookup, expected) << count;
    }
}

TEST(M2Header, RejectsBadMagicAndUnknownVersions) {
    Bytes bad_magic;
    // 0xFF can't occur in UTF-8, so the message shows the replacement character in its place. The
    // version that follows is a good one, which leaves the magic as the sole reason to fail.
    bad_magic.text("MD2").u8(0xFF).u32(256);
    auto magic = read(bad_magic);
    ASSERT_FALSE(magic);
    EXPECT_EQ(magic.error().message(), "Invalid magic number: expected 'MD20', got 'MD2\uFFFD'");

    // The version is reported even though nothing follows it.
    for (std::uint32_t version : {0u, 9u, 20u, 255u, 400u}) {
        Bytes file;
        file.text("MD20").u32(version);
        auto h = read(file);
        ASSERT_FALSE(h);
        EXPECT_EQ(h.error().message(), "Unsupported version: " + std::to_string(version));
    }
}

TEST(M2Header, TruncatedHeaderFailsWithEndOfData) {
    const Bytes full = m2_test::encode_header(numbered_header(260, 0x08000008));
    // Cut inside the fixed part, inside each optional array, and right after the version.
    for (std::size_t length : {8u, 9u, 100u, 323u, 324u, 331u, 339u}) {
        Bytes cut;
        cut.bytes(full.data().first(length));
        auto h = read(cut);
        ASSERT_FALSE(h) << length;
        EXPECT_EQ(h.error().message(), "I/O error: failed to fill whole buffer") << length;
    }
}

}  // namespace
}  // namespace qel_m2
