/*
 * Runs the whole parser over small in-memory tiles built chunk by chunk, and checks the kind each
 * one yields, the version and names it carries, and the exact text of two failures. Every buffer
 * goes through `parse`, whose result holds either the parsed tile or an error.
 */
#include "qel_adt/adt.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"

using namespace qel_adt;
using adt_test::Bytes;
using adt_test::chunk;
using adt_test::McnkBuilder;

namespace {

tl::expected<ParsedAdt, AdtError> parse(const Bytes& b) {
    return parse_adt(std::span<const std::uint8_t>(b.v));
}

}  // namespace

TEST(ParseAdt, DispatchesOnTheDetectedKind) {
    const Bytes root = Bytes{}.chunk("MHDR", Bytes{}.zeros(64)).raw(McnkBuilder{}.chunk());
    // An empty map chunk is enough here: split files carry no MCNK header, so the sub-chunk walk
    // has nothing to visit.
    const Bytes tex = Bytes{}.chunk("MTEX", Bytes{}.text("a.blp")).chunk("MCNK", Bytes{});
    const Bytes obj = Bytes{}.chunk("MWMO", Bytes{}.text("b.wmo")).chunk("MCNK", Bytes{});
    const Bytes lod = Bytes{}.chunk("MHDR", Bytes{}.zeros(64));
    struct Case {
        const Bytes& file;
        AdtFileType kind;
    };
    for (const auto& c : {Case{root, AdtFileType::Root}, Case{tex, AdtFileType::Tex0},
                          Case{obj, AdtFileType::Obj0}, Case{lod, AdtFileType::Lod}}) {
        auto r = parse(c.file);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->root() != nullptr, c.kind == AdtFileType::Root);
        EXPECT_EQ(r->tex() != nullptr, c.kind == AdtFileType::Tex0);
        EXPECT_EQ(r->obj() != nullptr, c.kind == AdtFileType::Obj0);
        EXPECT_EQ(r->lod() != nullptr, c.kind == AdtFileType::Lod);
    }
    // With MCNK but no MCIN the tile counts as a split root, hence Gen4.
    EXPECT_EQ(parse(root)->root()->version, AdtVersion::Gen4);
    EXPECT_EQ(parse(tex)->tex()->textures, (std::vector<std::string>{"a.blp"}));
}

TEST(ParseAdt, TwelveZeroBytesAreALodFile) {
    auto r = parse(Bytes{}.zeros(12));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, AdtFileType::Lod);
    EXPECT_EQ(r->lod()->version, AdtVersion::Gen1Early);
}

TEST(ParseAdt, ElevenBytesAreTooSmall) {
    auto r = parse(Bytes{}.zeros(11));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "IO error: File too small: 11 bytes");
}

TEST(ParseAdt, TruncatedTileKeepsTheMapChunksBeforeTheCut) {
    Bytes file = Bytes{}.chunk("MHDR", Bytes{}.zeros(64));
    for (int i = 0; i < 3; ++i)
        file.raw(McnkBuilder{}.set(adt_test::mcnk_field::AREA_ID, i).chunk());
    // The last chunk starts at 72 + 2 * 136 = 344 and claims to end at 480; with 479 bytes in the
    // file it is dropped and the two before it stay.
    file.v.pop_back();
    auto r = parse(file);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->root()->mcnk_chunks.size(), 2u);
}

TEST(ParseAdt, MapChunkAloneIsARootMissingItsHeader) {
    auto r = parse(McnkBuilder{}.chunk());
    ASSERT_FALSE(r);
    // The id prints as its stored bytes, the name reversed: 82, 68, 72, 77 are R, D, H, M.
    EXPECT_EQ(r.error().message(), "Missing required chunk: ChunkId([82, 68, 72, 77])");
}
