#include "chunks/mcnk/subchunks.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "adt_test_support.hpp"

using namespace qel_adt;
using adt_test::Bytes;

namespace {

template <typename Reader>
auto read(const Bytes& b, Reader reader) {
    ByteStream s(b.v);
    return reader(s);
}

std::string first_context(const StreamError& e) { return e.contexts().empty() ? "" : e.contexts()[0].text; }

}  // namespace

TEST(McnkRecords, FixedCountRecordsNeedAllTheirBytes) {
    using Probe = std::function<std::optional<StreamError>(ByteStream&)>;
    const auto probe = [](auto reader) -> Probe {
        return [reader](ByteStream& s) -> std::optional<StreamError> {
            auto r = reader(s);
            if (r)
                return std::nullopt;
            return r.error();
        };
    };
    struct Case {
        Probe reader;
        std::size_t bytes;
        const char* outer_context;  // empty: the read succeeds
    };
    const Case cases[] = {
        {probe(read_mcvt), 579, "While parsing field 'heights' in McvtChunk"},
        {probe(read_mcvt), 600, ""},
        {probe(read_mcsh), 511, "While parsing field 'shadow_map' in McshChunk"},
        {probe(read_mcsh), 512, ""},
        {probe(read_mccv), 579, "While parsing field 'colors' in MccvChunk"},
        {probe(read_mclv), 579, "While parsing field 'colors' in MclvChunk"},
        {probe(read_mclv), 580, ""},
        {probe(read_mcnr), 434, "While parsing field 'normals' in McnrChunk"},
    };
    for (const auto& c : cases) {
        const Bytes b = Bytes{}.zeros(c.bytes);
        ByteStream s(b.v);
        const auto error = c.reader(s);
        EXPECT_EQ(error.has_value(), std::string(c.outer_context) != "") << c.outer_context << " " << c.bytes;
        if (error) {
            EXPECT_EQ(error->contexts().back().text, c.outer_context);
        }
    }
}

TEST(McnkRecords, HeightsAreReadInFileOrder) {
    auto r = read(adt_test::floats(145, 10.0f, 0.5f).zeros(20), read_mcvt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->heights[0], 10.0f);
    EXPECT_EQ(r->heights[144], 10.0f + 0.5f * 144);
}

TEST(McnkRecords, NormalsAreXZYAndTrailingBytesArePadding) {
    Bytes b;
    b.u8(1).u8(static_cast<std::uint8_t>(-2)).u8(3).zeros(432);
    auto exact = read(b, read_mcnr);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->normals[0].x, 1);
    EXPECT_EQ(exact->normals[0].z, -2);
    EXPECT_EQ(exact->normals[0].y, 3);
    EXPECT_TRUE(exact->padding.empty());
    auto padded = read(Bytes{b}.fill(13, 7), read_mcnr);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->padding, std::vector<std::uint8_t>(13, 7));
}

TEST(McnkRecords, CutNormalNamesTheNormalFieldInsideTheList) {
    auto r = read(Bytes{}.zeros(434), read_mcnr);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().contexts().size(), 2u);
    EXPECT_EQ(first_context(r.error()), "While parsing field 'y' in VertexNormal");
    EXPECT_EQ(r.error().contexts()[1].text, "While parsing field 'normals' in McnrChunk");
}

TEST(McnkRecords, ListsToTheEndDropATrailingRemainder) {
    Bytes layers;
    layers.u32(5).u32(0x100).u32(64).u32(9).u32(6).u32(0).u32(128).u32(0).zeros(8);  // 40 bytes
    auto mcly = read(layers, read_mcly);
    ASSERT_TRUE(mcly);
    ASSERT_EQ(mcly->layers.size(), 2u);
    EXPECT_EQ(mcly->layers[0].texture_id, 5u);
    EXPECT_EQ(mcly->layers[0].flags.value, 0x100u);
    EXPECT_EQ(mcly->layers[0].offset_in_mcal, 64u);
    EXPECT_EQ(mcly->layers[0].effect_id, 9u);
    EXPECT_EQ(mcly->layers[1].offset_in_mcal, 128u);

    EXPECT_EQ(read(Bytes{}.zeros(56), read_mcse)->emitters.size(), 2u);
    EXPECT_EQ(read(Bytes{}.zeros(55), read_mcse)->emitters.size(), 1u);
    EXPECT_EQ(read(Bytes{}.u32(1).u32(2).u16(3), read_mcrf)->references, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(read(Bytes{}.u32(4).u8(1), read_mcrd)->doodad_refs, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(read(Bytes{}.u32(8), read_mcrw)->wmo_refs, (std::vector<std::uint32_t>{8}));
    EXPECT_TRUE(read(Bytes{}, read_mcly)->layers.empty());
}

TEST(McnkRecords, VertexColoursAreStoredBlueGreenRedAlpha) {
    auto r = read(Bytes{}.u8(1).u8(2).u8(3).u8(4).zeros(576), read_mccv);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->colors[0].b, 1);
    EXPECT_EQ(r->colors[0].g, 2);
    EXPECT_EQ(r->colors[0].r, 3);
    EXPECT_EQ(r->colors[0].a, 4);
}

TEST(McnkRecords, SoundEmitterFieldsInOrder) {
    Bytes b;
    b.u32(77).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    auto r = read(b, read_mcse);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->emitters.size(), 1u);
    EXPECT_EQ(r->emitters[0].sound_entry_id, 77u);
    EXPECT_EQ(r->emitters[0].position[2], 3.0f);
    EXPECT_EQ(r->emitters[0].size_min[0], 4.0f);
}
