/*
 * Covers the scan that maps a file's chunks and the rules that derive file kind and version from
 * that map. Scan tests feed real bytes through `discover` and check offsets, counts, errors and
 * logged warnings. Rule tests skip the bytes: `with` builds a map from chunk names alone, and
 * tables pair each set of names with the expected answer.
 */
#include "chunk_discovery.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"

using namespace qel_adt;
using adt_test::Bytes;
using adt_test::LogCapture;

namespace {

tl::expected<ChunkDiscovery, AdtError> discover(const Bytes& b) {
    ByteStream s(b.v);
    return discover_chunks(s);
}

// Lays the named chunks out as bare headers, size 0 and 8 bytes apart, in the order given. An
// empty list gives an empty map, which no scanned file of the tests here produces.
ChunkDiscovery with(std::initializer_list<const char*> names) {
    ChunkDiscovery map = chunk_map_new();
    std::uint64_t at = 0;
    for (const char* n : names) {
        chunk_map_push(map, ChunkId::from_name(n), at, 0);
        at += 8;
    }
    return map;
}

}  // namespace

TEST(ChunkDiscovery, FilesBelowTwelveBytesAreTooSmall) {
    for (std::size_t n : {0u, 1u, 11u}) {
        auto r = discover(Bytes{}.zeros(n));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), fmt::format("IO error: File too small: {} bytes", n));
        ASSERT_NE(r.error().source(), nullptr);
        EXPECT_EQ(r.error().source()->kind, IoErrorKind::InvalidData);
    }
}

TEST(ChunkDiscovery, TwelveZeroBytesAreOneEmptyChunkAndIgnoredTail) {
    // Eight bytes form a header with a zero id and size 0; the four left are too few for another
    // header and are no error.
    auto r = discover(Bytes{}.zeros(12));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total_chunks, 1u);
    const auto* list = chunk_map_get(*r, ChunkId{});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)[0].offset, 0u);
    EXPECT_EQ((*list)[0].size, 0u);
    EXPECT_EQ(detect_adt_file_kind(*r), AdtFileType::Lod);
    EXPECT_EQ(detect_adt_version(*r), AdtVersion::Gen1Early);
}

TEST(ChunkDiscovery, RecordsRepeatedIdsInFileOrderAndALastChunkEndingAtTheEnd) {
    const Bytes b = Bytes{}
                        .chunk("MCNK", Bytes{}.zeros(4))
                        .chunk("MTEX", Bytes{}.text("a"))
                        .chunk("MCNK", Bytes{}.zeros(2));
    auto r = discover(b);
    ASSERT_TRUE(r);
    // `total_chunks` counts every chunk found, while `chunks` has one entry per distinct id, so
    // the two MCNKs share one.
    EXPECT_EQ(r->total_chunks, 3u);
    EXPECT_EQ(r->chunks.size(), 2u);
    const auto* mcnk = chunk_map_get(*r, chunk_ids::MCNK);
    ASSERT_NE(mcnk, nullptr);
    ASSERT_EQ(mcnk->size(), 2u);
    EXPECT_EQ((*mcnk)[0].offset, 0u);
    // The first MCNK takes 8 + 4 bytes and MTEX 8 + 1, which puts the second at 12 + 9 = 21.
    EXPECT_EQ((*mcnk)[1].offset, 21u);
    EXPECT_EQ((*mcnk)[1].size, 2u);
    EXPECT_FALSE(chunk_map_contains(*r, chunk_ids::MHDR));
    EXPECT_EQ(chunk_map_get(*r, chunk_ids::MHDR), nullptr);
}

TEST(ChunkDiscovery, ChunkRunningPastTheEndStopsTheScanWithAWarning) {
    // Must exist before the scan runs, as it registers the logger whose lines are checked.
    LogCapture log("qel_adt::chunk_discovery");
    // The MCNK header sits at 12 and its data at 20; claiming 5 bytes it would end at 25, one past
    // the 24 in the file.
    const Bytes b = Bytes{}.chunk("MHDR", Bytes{}.zeros(4)).header("MCNK", 5).zeros(4);
    auto r = discover(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total_chunks, 1u);
    EXPECT_TRUE(chunk_map_contains(*r, chunk_ids::MHDR));
    EXPECT_NE(
        log.text().find("warning|Chunk MCNK at offset 12 exceeds file size (chunk ends at 25, file size 24)"),
        std::string::npos)
        << log.text();
}

TEST(ChunkDiscovery, WarningShowsReplacementForInvalidIdBytes) {
    LogCapture log("qel_adt::chunk_discovery");
    Bytes b = Bytes{}.u8('A').u8(0xFF).u8('B').u8('C').u32(100).zeros(4);
    ASSERT_TRUE(discover(b));
    // The id shows reversed, with the UTF-8 bytes of U+FFFD in place of 0xFF. The literal is split
    // because the hex escape would otherwise take the following A as another digit.
    EXPECT_NE(log.text().find("Chunk CB\xEF\xBF\xBD"
                              "A at offset 0"),
              std::string::npos)
        << log.text();
}

TEST(ChunkDiscovery, KindRulesApplyInOrder) {
    struct Case {
        // The name arrays live as long as the `cases` table they are written in; a copy of a Case
        // must not outlive it.
        std::initializer_list<const char*> ids;
        AdtFileType kind;
    };
    // MHDR decides first: with MCNK it means Root, without it Lod, whatever else is there. Next
    // MTEX wins over the object chunks, then any one of those gives Obj0, and only then does a
    // lone MCNK mean Root. Everything else is Lod.
    const Case cases[] = {
        {{"MHDR", "MCNK"}, AdtFileType::Root},
        {{"MHDR", "MTEX", "MMDX", "MCNK"}, AdtFileType::Root},
        {{"MHDR"}, AdtFileType::Lod},
        {{"MHDR", "MTEX"}, AdtFileType::Lod},
        {{"MTEX", "MCNK"}, AdtFileType::Tex0},
        {{"MTEX", "MMDX"}, AdtFileType::Tex0},
        {{"MMDX"}, AdtFileType::Obj0},
        {{"MWMO", "MCNK"}, AdtFileType::Obj0},
        {{"MDDF"}, AdtFileType::Obj0},
        {{"MODF"}, AdtFileType::Obj0},
        {{"MCNK"}, AdtFileType::Root},
        {{"MVER"}, AdtFileType::Lod},
        {{}, AdtFileType::Lod},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_adt_file_kind(with(c.ids)), c.kind) << to_string(c.kind);
    }
}

TEST(ChunkDiscovery, VersionRulesApplyInOrder) {
    struct Case {
        std::initializer_list<const char*> ids;
        AdtVersion version;
    };
    // The newest generation is tried first, so a row may hold older markers too: MTXP beats MAMP,
    // and MH2O beats MFBO. A lack of MCIN means Gen4 only when MCNK is present, as the last row
    // shows with MTEX alone.
    const Case cases[] = {
        {{}, AdtVersion::Gen1Early},
        {{"MTXP", "MAMP", "MCNK"}, AdtVersion::Gen5},
        {{"MAMP", "MCIN", "MCNK"}, AdtVersion::Gen4},
        {{"MHDR", "MCNK", "MH2O"}, AdtVersion::Gen4},  // split root: no MCIN
        {{"MCIN", "MCNK", "MH2O", "MFBO"}, AdtVersion::Gen3},
        {{"MCIN", "MCNK", "MTXF"}, AdtVersion::Gen3},
        {{"MCIN", "MCNK", "MFBO", "MCCV"}, AdtVersion::Gen2},
        {{"MCIN", "MCNK", "MCCV"}, AdtVersion::Gen1Late},
        {{"MCIN", "MCNK"}, AdtVersion::Gen1Early},
        {{"MTEX"}, AdtVersion::Gen1Early},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_adt_version(with(c.ids)), c.version) << to_string(c.version);
    }
}
