#include "chunks/placement.hpp"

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

}  // namespace

TEST(Placement, ListsRunToTheEndOfTheirBufferDroppingARemainder) {
    const std::pair<std::size_t, std::size_t> mddf[] = {{72, 2}, {71, 1}, {0, 0}};
    for (auto [bytes, count] : mddf)
        EXPECT_EQ(read(Bytes{}.zeros(bytes), read_mddf)->placements.size(), count);
    const std::pair<std::size_t, std::size_t> modf[] = {{128, 2}, {100, 1}, {63, 0}};
    for (auto [bytes, count] : modf)
        EXPECT_EQ(read(Bytes{}.zeros(bytes), read_modf)->placements.size(), count);
}

TEST(Placement, DoodadFieldsAndScale) {
    Bytes b;
    b.u32(3).u32(99).f32(1).f32(2).f32(3).f32(10).f32(20).f32(30).u16(1536).u16(4);
    auto r = read(b, read_mddf);
    ASSERT_TRUE(r);
    const DoodadPlacement& p = r->placements.at(0);
    EXPECT_EQ(p.name_id, 3u);
    EXPECT_EQ(p.unique_id, 99u);
    EXPECT_EQ(p.position[1], 2.0f);
    EXPECT_EQ(p.rotation[2], 30.0f);
    EXPECT_EQ(p.flags, 4);
    EXPECT_EQ(p.scale_factor(), 1.5f);
    const std::pair<std::uint16_t, float> scales[] = {
        {1024, 1.0f}, {512, 0.5f}, {0, 0.0f}, {65535, 63.999023f}};
    for (auto [scale, factor] : scales)
        EXPECT_FLOAT_EQ(DoodadPlacement{.scale = scale}.scale_factor(), factor);
}

TEST(Placement, WmoTailFields) {
    Bytes b = Bytes{}.zeros(56).u16(1).u16(2).u16(3).u16(4);
    auto r = read(b, read_modf);
    ASSERT_TRUE(r);
    const WmoPlacement& p = r->placements.at(0);
    EXPECT_EQ(p.flags, 1);
    EXPECT_EQ(p.doodad_set, 2);
    EXPECT_EQ(p.name_set, 3);
    EXPECT_EQ(p.scale, 4);
}
