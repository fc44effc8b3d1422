#include "chunks/mcnk/header.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"

using namespace qel_adt;
using adt_test::Bytes;
namespace f = adt_test::mcnk_field;

namespace {

McnkHeader read_with(std::size_t field, std::uint32_t value) {
    Bytes b = Bytes{}.zeros(128);
    b.set_u32(field, value);
    ByteStream s(b.v);
    return *read_mcnk_header(s);
}

}  // namespace

TEST(McnkHeader, ReadsFieldsInOrder) {
    Bytes b = Bytes{}.zeros(128);
    b.set_u32(f::FLAGS, 0x41);
    b.set_u32(f::AREA_ID, 1234);
    b.set_u16(f::HOLES, 0xA5A5);
    b.set_f32(f::POSITION, 1.0f);
    b.set_f32(f::POSITION + 8, -3.5f);
    b.set_u32(f::UNUSED, 77);
    ByteStream s(b.v);
    auto h = read_mcnk_header(s);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->flags.value, 0x41u);
    EXPECT_EQ(h->area_id, 1234u);
    EXPECT_EQ(h->holes_low_res, 0xA5A5);
    EXPECT_EQ(h->position[0], 1.0f);
    EXPECT_EQ(h->position[2], -3.5f);
    EXPECT_EQ(h->unused, 77u);
    EXPECT_EQ(s.position(), 128u);
}

TEST(McnkHeader, HugeValuesAreStoredAsZero) {
    struct Case {
        std::size_t field;
        std::uint32_t value;
        std::uint32_t McnkHeader::*member;
        std::uint32_t stored;
    };
    const Case cases[] = {
        {f::OFS_LIQUID, 0x100000, &McnkHeader::ofs_liquid, 0},
        {f::OFS_LIQUID, 0xFFFFF, &McnkHeader::ofs_liquid, 0xFFFFF},
        {f::SIZE_LIQUID, 0x100000, &McnkHeader::size_liquid, 0},
        {f::OFS_SND, 0x100000, &McnkHeader::ofs_snd_emitters, 0},
        {f::N_SND, 65536, &McnkHeader::n_snd_emitters, 0},
        {f::N_SND, 65535, &McnkHeader::n_snd_emitters, 65535},
        {f::OFS_MCCV, 0x1000000, &McnkHeader::ofs_mccv, 0},
        {f::OFS_MCCV, 0xFFFFFF, &McnkHeader::ofs_mccv, 0xFFFFFF},
        {f::OFS_MCLV, 0x1000000, &McnkHeader::ofs_mclv, 0},
        {f::UNUSED, 0xFFFFFFFF, &McnkHeader::unused, 0},
        {f::SIZE_ALPHA, 0xFFFFFFFF, &McnkHeader::size_alpha, 0xFFFFFFFF},  // not limited
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_with(c.field, c.value).*c.member, c.stored) << c.field << " " << c.value;
    }
}

TEST(McnkHeader, HeightOffsetsAreUsableOnlyInRangeAndWithoutScanFlag) {
    struct Case {
        std::uint32_t flags;
        std::uint32_t offset;
        bool usable;
    };
    const Case cases[] = {
        {0, 0, false}, {0, 1, true}, {0, 0x3FFFF, true}, {0, 0x40000, false}, {0x200, 136, false}};
    for (const auto& c : cases) {
        Bytes b = Bytes{}.zeros(128);
        b.set_u32(f::FLAGS, c.flags);
        b.set_u32(f::MCVT, c.offset);
        b.set_u32(f::MCNR, c.offset);
        ByteStream s(b.v);
        auto h = read_mcnk_header(s);
        EXPECT_EQ(h->has_mcvt_offset(), c.usable) << c.offset;
        EXPECT_EQ(h->has_mcnr_offset(), c.usable) << c.offset;
        EXPECT_EQ(h->mcvt_offset(), c.offset);
    }
}

TEST(McnkHeader, VertexColoursNeedFlagAndOffset) {
    Bytes b = Bytes{}.zeros(128);
    b.set_u32(f::FLAGS, 0x40);
    b.set_u32(f::OFS_MCCV, 0x1000000);
    ByteStream s(b.v);
    EXPECT_FALSE(read_mcnk_header(s)->has_mccv());
    b.set_u32(f::OFS_MCCV, 500);
    ByteStream s2(b.v);
    EXPECT_TRUE(read_mcnk_header(s2)->has_mccv());
    b.set_u32(f::FLAGS, 0);
    ByteStream s3(b.v);
    EXPECT_FALSE(read_mcnk_header(s3)->has_mccv());
}

TEST(McnkHeader, CutShortHeaderNamesTheFirstMissingFieldAndRewinds) {
    struct Case {
        std::size_t bytes;
        std::vector<std::string> contexts;
    };
    const Case cases[] = {
        {2, {"While parsing field 'value' in McnkFlags", "While parsing field 'flags' in McnkHeader"}},
        {54, {"While parsing field 'area_id' in McnkHeader"}},
        {127, {"While parsing field 'unused' in McnkHeader"}},
    };
    for (const auto& c : cases) {
        Bytes b = Bytes{}.zeros(3).zeros(c.bytes);
        ByteStream s(b.v);
        s.seek(3);
        auto h = read_mcnk_header(s);
        ASSERT_FALSE(h);
        ASSERT_EQ(h.error().contexts().size(), c.contexts.size());
        for (std::size_t i = 0; i < c.contexts.size(); ++i)
            EXPECT_EQ(h.error().contexts()[i].text, c.contexts[i]);
        EXPECT_NE(h.error().render().find("src/chunks/mcnk/header.cpp:"), std::string::npos)
            << h.error().render();
        EXPECT_EQ(s.position(), 3u);
    }
}
