#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "adt_test_support.hpp"
#include "chunks/mcnk/subchunks.hpp"

using namespace qel_adt;
using adt_test::Bytes;

namespace {

Bytes body(float min, float max, std::size_t total = 720) {
    Bytes b;
    b.f32(min).f32(max);
    for (int i = 0; i < 81; ++i)
        b.u8(1).u8(2).u8(3).u8(4).f32(static_cast<float>(i));
    for (int i = 0; i < 64; ++i)
        b.u8(static_cast<std::uint8_t>(i));
    b.v.resize(total, 0xEE);
    return b;
}

StreamResult<MclqChunk> read(const Bytes& b, std::uint32_t flags = 0) {
    ByteStream s(b.v);
    return read_mclq(s, flags);
}

}  // namespace

TEST(Mclq, ReadsRangeVerticesAndTiles) {
    auto r = read(body(-1, 2, 800));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->min_height, -1.0f);
    EXPECT_EQ(r->max_height, 2.0f);
    ASSERT_EQ(r->vertices.size(), 81u);
    EXPECT_EQ(r->vertices[80].height, 80.0f);
    EXPECT_EQ(r->vertices[3].union_data, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(r->tiles[63], 63);
}

TEST(Mclq, AcceptsOnlyFiniteOrderedRangesWithinTenThousand) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float min, max;
        bool ok;
    };
    const Case cases[] = {
        {0, 0, true},    {-10000, 10000, true}, {0, 10000.001f, false}, {-10000.001f, 0, false},
        {nan, 0, false}, {0, nan, false},       {-inf, 0, false},       {0, inf, false},
        {5, 4, false}};
    for (const auto& c : cases) {
        auto r = read(body(c.min, c.max));
        EXPECT_EQ(r.has_value(), c.ok) << c.min << " " << c.max;
        if (!r) {
            EXPECT_EQ(r.error().kind(), StreamError::Kind::Assertion);
            EXPECT_EQ(r.error().position(), 0u);
        }
    }
    // The numbers read as plain decimals, never in exponent form.
    const struct {
        float min, max;
        const char* text;
    } messages[] = {{5, 4, "min=5, max=4"},
                    {1e20f, 0, "min=100000000000000000000, max=0"},
                    {12345.5f, 0, "min=12345.5, max=0"},
                    {-1e-7f, -0.5f, "min=-0.0000001, max=-0.5"},
                    {nan, -inf, "min=NaN, max=-inf"}};
    for (const auto& m : messages) {
        auto r = read(body(m.min, m.max));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  std::string("MCLQ has invalid height range: ") + m.text + " (likely corrupted/empty)");
    }
}

TEST(Mclq, LiquidKindComesFromTheFirstSetKindFlag) {
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0x18, 1}, {0x30, 2}, {0x24, 3},
                                                            {0x4, 0},  {0x8, 1},  {0, 0}};
    for (auto [flags, kind] : cases)
        EXPECT_EQ(read(body(0, 1), flags)->kind, kind) << flags;
}

TEST(Mclq, ShortBodiesFail) {
    EXPECT_TRUE(read(Bytes{}.f32(0)).error().contexts().empty());  // no context on the heights
    auto in_vertices = read(body(0, 1, 8 + 8 * 40 + 6));
    ASSERT_FALSE(in_vertices);
    EXPECT_EQ(in_vertices.error().contexts().at(0).text, "While parsing field 'height' in LiquidVertex");
    auto in_tiles = read(body(0, 1, 719));
    ASSERT_FALSE(in_tiles);
    EXPECT_TRUE(in_tiles.error().is_eof());
}
