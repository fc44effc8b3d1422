#include "chunks/mcnk/chunk.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"

using namespace qel_adt;
using adt_test::Bytes;
using adt_test::LogCapture;
using adt_test::McnkBuilder;
namespace f = adt_test::mcnk_field;

namespace {

// Parses the MCNK chunk that starts `lead` bytes into a file made of `lead` filler bytes,
// the chunk and `tail`.
StreamResult<McnkChunk> parse(const McnkBuilder& m, std::size_t lead = 4, const Bytes& tail = {}) {
    const Bytes file = Bytes{}.fill(lead, 0xAB).raw(m.chunk()).raw(tail);
    ByteStream s(file.v);
    s.seek(lead + 8);
    return parse_mcnk(s, lead, static_cast<std::uint32_t>(m.payload().size()));
}

Bytes heights(float first) { return adt_test::floats(145, first); }

Bytes mclq_body(float min, float max) {
    Bytes b;
    b.f32(min).f32(max).zeros(81 * 8 + 64);
    return b;
}

}  // namespace

TEST(McnkChunk, SubchunksAtHeaderOffsetsAreRead) {
    McnkBuilder m;
    m.set(f::MCVT, m.add("MCVT", heights(1)));
    m.set(f::MCNR, m.add("MCNR", Bytes{}.zeros(435 + 13)));
    m.set(f::OFS_LAYER, m.add("MCLY", Bytes{}.u32(4).zeros(12)));
    m.set(f::FLAGS, 0x40).set(f::OFS_MCCV, m.add("MCCV", Bytes{}.fill(580, 9)));
    m.set(f::OFS_MCLV, m.add("MCLV", Bytes{}.zeros(580)));
    m.set(f::N_SND, 1).set(f::OFS_SND, m.add("MCSE", Bytes{}.zeros(28)));
    m.set(f::AREA_ID, 42);
    auto c = parse(m);
    ASSERT_TRUE(c) << c.error().render();
    EXPECT_EQ(c->header.area_id, 42u);
    ASSERT_TRUE(c->mcvt);
    EXPECT_EQ(c->mcvt->heights[144], 145.0f);
    ASSERT_TRUE(c->mcnr);
    EXPECT_EQ(c->mcnr->padding.size(), 13u);
    ASSERT_TRUE(c->mcly);
    EXPECT_EQ(c->mcly->layers.at(0).texture_id, 4u);
    ASSERT_TRUE(c->mccv);
    EXPECT_EQ(c->mccv->colors[0].r, 9);
    EXPECT_TRUE(c->mclv);
    ASSERT_TRUE(c->mcse);
    EXPECT_EQ(c->mcse->emitters.size(), 1u);
    EXPECT_FALSE(c->mcal || c->mcsh || c->mclq || c->mcrf);
}

TEST(McnkChunk, HeightsAndNormalsAreFoundByScanningWhenOffsetsAreUnusable) {
    for (std::uint32_t flags : {0x200u, 0u}) {
        McnkBuilder m;
        m.add("MCLY", Bytes{}.zeros(16));  // skipped by the scan
        const std::uint32_t at = m.add("MCVT", heights(7));
        m.add("MCNR", Bytes{}.zeros(435));
        m.set(f::FLAGS, flags);
        m.set(f::MCVT, flags ? at : 0x40000);  // a right offset is ignored under 0x200
        auto c = parse(m);
        ASSERT_TRUE(c) << c.error().render();
        ASSERT_TRUE(c->mcvt) << flags;
        EXPECT_EQ(c->mcvt->heights[0], 7.0f);
        EXPECT_TRUE(c->mcnr);
        EXPECT_FALSE(c->mcly);  // no layer offset in the header
    }
}

TEST(McnkChunk, ScanFindsNothingInShortChunksOrPastAnOversizedSubchunk) {
    McnkBuilder none;
    EXPECT_FALSE(parse(none)->mcvt);

    // A chunk shorter than its header: the header is read from the bytes after it.
    Bytes file = Bytes{}.header("MCNK", 100).zeros(100).chunk("MCVT", heights(1));
    ByteStream s(file.v);
    s.seek(8);
    auto shortc = parse_mcnk(s, 0, 100);
    ASSERT_TRUE(shortc);
    EXPECT_FALSE(shortc->mcvt);

    McnkBuilder oversized;
    oversized.body.header("MCLY", 5000).zeros(8);
    oversized.add("MCVT", heights(1));
    auto c = parse(oversized);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->mcvt);
}

TEST(McnkChunk, EmptySubchunkAtAUsableOffsetLeavesTheRecordEmptyWithoutScanning) {
    McnkBuilder m;
    m.set(f::MCVT, m.add("MCVT", Bytes{}));
    m.add("MCVT", heights(1));  // a scan would find this one
    auto c = parse(m);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->mcvt);
}

TEST(McnkChunk, SubchunkAtOffsetIsTakenWhateverItsId) {
    McnkBuilder m;
    m.set(f::MCVT, m.add("MCNR", heights(3)));
    auto c = parse(m);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->mcvt);
    EXPECT_EQ(c->mcvt->heights[0], 3.0f);
}

TEST(McnkChunk, SubchunkRunningPastTheFileFailsTheChunk) {
    McnkBuilder m;
    const std::uint32_t at = m.add("MCLY", Bytes{});
    m.body.set_u32(at - 136 + 4, 0xFFFFFFF0);  // claims ~4 GiB
    m.set(f::OFS_LAYER, at);
    auto c = parse(m);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().is_eof());
}

TEST(McnkChunk, UnreadableSubchunkHeaderGivesThePositionedText) {
    McnkBuilder m;
    m.set(f::OFS_LAYER, 0x3000);
    auto c = parse(m, 4);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), StreamError::Kind::Custom);
    EXPECT_EQ(c.error().position(), 4u + 0x3000);
    EXPECT_EQ(c.error().message().rfind(
                  "Failed to read MCLY subchunk header at file offset 12292 (MCNK+12288): ", 0),
              0u)
        << c.error().message();
}

TEST(McnkChunk, ReferencesNeedAnOffsetAndACountAndFillAllThreeRecords) {
    for (auto [doodads, objects] : {std::pair{0u, 0u}, std::pair{2u, 0u}, std::pair{0u, 1u}}) {
        McnkBuilder m;
        m.set(f::OFS_REFS, m.add("MCRF", Bytes{}.u32(10).u32(11).u32(12)));
        m.set(f::N_DOODAD_REFS, doodads).set(f::N_MAP_OBJ_REFS, objects);
        auto c = parse(m);
        ASSERT_TRUE(c);
        const bool present = doodads || objects;
        EXPECT_EQ(c->mcrf.has_value(), present);
        if (present) {
            const std::vector<std::uint32_t> all{10, 11, 12};
            EXPECT_EQ(c->mcrf->references, all);
            EXPECT_EQ(c->mcrd->doodad_refs, all);
            EXPECT_EQ(c->mcrw->wmo_refs, all);
        }
    }
}

TEST(McnkChunk, AlphaAndShadowUseTheHeaderSizeAndOnlyLogOddHeaders) {
    LogCapture log("qel_adt::chunks::mcnk::chunk");
    McnkBuilder m;
    const std::uint32_t shadow = m.add("MCSH", Bytes{}.fill(0x800, 1));
    m.add("ZZZZ", Bytes{}.zeros(8));
    m.set(f::OFS_ALPHA, shadow).set(f::SIZE_ALPHA, 0x808);  // alpha offset points at MCSH
    m.set(f::OFS_SHADOW, shadow).set(f::SIZE_SHADOW, 512);
    auto c = parse(m);
    ASSERT_TRUE(c) << c.error().render();
    ASSERT_TRUE(c->mcal);
    EXPECT_EQ(c->mcal->data.size(), 0x808u);
    ASSERT_TRUE(c->mcsh);
    EXPECT_EQ(c->mcsh->shadow_map[511], 1);
    const std::string text = log.text();
    const std::uint64_t at = 4 + shadow;
    EXPECT_NE(text.find(fmt::format(
                  "warning|MCAL subchunk at 0x{:x} has unexpected magic 'MCSH' (expected 'MCAL')", at)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("debug|MCAL subchunk size mismatch: header says 0x800, MCNK header says 0x808"),
              std::string::npos);
    EXPECT_NE(text.find("debug|MCSH subchunk size mismatch: header says 0x800, MCNK header says 0x200"),
              std::string::npos);
}

TEST(McnkChunk, HugeSubchunkHeaderSizesAreNotLoggedAsMismatch) {
    LogCapture log("qel_adt::chunks::mcnk::chunk");
    McnkBuilder m;
    const std::uint32_t at = m.add("MCAL", Bytes{}.zeros(16));
    m.body.set_u32(at - 136 + 4, 0x100000);
    m.set(f::OFS_ALPHA, at).set(f::SIZE_ALPHA, 16);
    auto c = parse(m);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->mcal->data.size(), 16u);
    EXPECT_EQ(log.text(), "");
}

TEST(McnkChunk, ShortShadowMapFailsTheChunk) {
    McnkBuilder m;
    m.set(f::OFS_SHADOW, m.add("MCSH", Bytes{}.zeros(511))).set(f::SIZE_SHADOW, 511);
    auto c = parse(m);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().contexts().back().text, "While parsing field 'shadow_map' in McshChunk");
}

TEST(McnkChunk, DamagedLegacyLiquidIsDroppedQuietly) {
    LogCapture log("qel_adt::chunks::mcnk::chunk");
    McnkBuilder m;
    m.set(f::MCVT, m.add("MCVT", heights(0)));
    m.set(f::OFS_LIQUID, m.add("MCLQ", mclq_body(5, 4))).set(f::SIZE_LIQUID, 720);
    auto c = parse(m);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->mclq);
    EXPECT_TRUE(c->mcvt);
    EXPECT_EQ(log.text(), "");
}

TEST(McnkChunk, LegacyLiquidTakesItsKindFromTheChunkFlags) {
    McnkBuilder m;
    m.set(f::FLAGS, 0x10);
    m.set(f::OFS_LIQUID, m.add("MCLQ", mclq_body(1, 2))).set(f::SIZE_LIQUID, 720);
    auto c = parse(m);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->mclq);
    EXPECT_EQ(c->mclq->kind, 2);
    EXPECT_EQ(c->mclq->max_height, 2.0f);
}

TEST(McnkChunk, LegacyLiquidBodyPastTheFileFailsTheChunk) {
    McnkBuilder m;
    const std::uint32_t at = m.add("MCLQ", mclq_body(1, 2));
    m.set(f::OFS_LIQUID, at).set(f::SIZE_LIQUID, 721);
    auto c = parse(m);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().is_eof());
}
