#include <gtest/gtest.h>

#include "chunk_header.hpp"
#include "adt_test_support.hpp"
#include "qel_adt/error.hpp"

using namespace qel_adt;

TEST(ChunkId, StoresTheReadableNameReversed) {
    const ChunkId mhdr = chunk_ids::MHDR;
    EXPECT_EQ(mhdr.self_0, (std::array<std::uint8_t, 4>{82, 68, 72, 77}));
    EXPECT_EQ(mhdr.value(), 0x4d484452u);
    EXPECT_EQ(mhdr.to_string(), "MHDR");
    EXPECT_EQ(mhdr.debug_string(), "ChunkId([82, 68, 72, 77])");
}

TEST(ChunkId, BytesSpellingTheNameInFileOrderAreAnotherChunk) {
    const ChunkId forward{{'M', 'H', 'D', 'R'}};
    EXPECT_NE(forward, chunk_ids::MHDR);
    EXPECT_EQ(forward.to_string(), "RDHM");
}

TEST(ChunkId, TextFormReplacesInvalidUtf8) {
    const ChunkId bad{{'A', 0xFF, 'B', 'C'}};  // reversed: C B 0xFF A
    EXPECT_EQ(bad.to_string(),
              "CB\xEF\xBF\xBD"
              "A");
}

TEST(ChunkHeader, CutShortHeaderNamesBothRecordsAndRewinds) {
    const adt_test::Bytes b = adt_test::Bytes{}.u8(1).u8(2).u8(3);
    ByteStream s(b.v);
    auto h = read_chunk_header(s);
    ASSERT_FALSE(h);
    ASSERT_EQ(h.error().contexts().size(), 2u);
    EXPECT_EQ(h.error().contexts()[0].text, "While parsing field 'self_0' in ChunkId");
    EXPECT_EQ(h.error().contexts()[1].text, "While parsing field 'id' in ChunkHeader");
    EXPECT_EQ(s.position(), 0u);

    const adt_test::Bytes six = adt_test::Bytes{}.id("MCNK").u16(0);
    ByteStream s2(six.v);
    auto h2 = read_chunk_header(s2);
    ASSERT_FALSE(h2);
    EXPECT_EQ(h2.error().contexts()[0].text, "While parsing field 'size' in ChunkHeader");
    EXPECT_EQ(s2.position(), 0u);
}
