#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_adt/error.hpp"

using namespace qel_adt;

namespace {

const ChunkId MHDR = chunk_ids::MHDR;
const ChunkId MCNK = chunk_ids::MCNK;

}  // namespace

TEST(AdtError, EveryVariantRendersItsMessage) {
    struct Case {
        AdtError error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {AdtError::Io{IoError{IoErrorKind::InvalidData, "File too small: 11 bytes"}},
         "IO error: File too small: 11 bytes"},
        {AdtError::InvalidMagic{MHDR, MCNK, 12},
         "Invalid magic bytes: expected MHDR, found MCNK at offset 12"},
        {AdtError::MissingRequiredChunk{MHDR}, "Missing required chunk: ChunkId([82, 68, 72, 77])"},
        {AdtError::MissingRequiredChunk{chunk_ids::MCIN},
         "Missing required chunk: ChunkId([78, 73, 67, 77])"},
        {AdtError::MissingRequiredChunk{chunk_ids::MTEX},
         "Missing required chunk: ChunkId([88, 69, 84, 77])"},
        {AdtError::InvalidChunkCombination{MHDR, MCNK},
         "Invalid chunk combination: ChunkId([82, 68, 72, 77]) and ChunkId([75, 78, 67, 77]) cannot coexist"},
        {AdtError::OffsetOutOfBounds{MCNK, 7, 99},
         "Offset out of bounds for chunk ChunkId([75, 78, 67, 77]): offset 7 at file position 99"},
        {AdtError::InvalidChunkSize{MCNK, 128, 4},
         "Invalid chunk size for ChunkId([75, 78, 67, 77]): expected 128, got 4"},
        {AdtError::InvalidSubchunkOffset{MCNK, 500, 400},
         "Invalid subchunk offset for ChunkId([75, 78, 67, 77]): offset 500 exceeds chunk size 400"},
        {AdtError::InvalidWaterStructure{"bad"}, "Invalid water structure: bad"},
        {AdtError::InvalidTextureReference{5, 3},
         "Invalid texture reference: index 5 exceeds texture count 3"},
        {AdtError::InvalidModelReference{5, 3}, "Invalid model reference: index 5 exceeds model count 3"},
        {AdtError::InvalidMcinEntry{17}, "Invalid MCIN entry at index 17: references non-existent MCNK"},
        {AdtError::ChunkParseError{MHDR, 12, "details"},
         "Chunk parse error for ChunkId([82, 68, 72, 77]) at offset 12: details"},
        {AdtError::ReaderError{"text"}, "ByteStream error: text"},
        {AdtError::Utf8Error{"x"}, "UTF-8 conversion error: x (using lossy conversion)"},
        {AdtError::UnknownChunk{{1, 2, 3, 4}, 8},
         "Unknown chunk encountered: [1, 2, 3, 4] at offset 8 (skipping)"},
        {AdtError::MemoryLimitExceeded{100, 10},
         "Memory limit exceeded: attempted to allocate 100 bytes, limit is 10"},
        {AdtError::VersionDetectionFailed{"why"}, "Version detection failed: why"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(fmt::format("{}", c.error), c.message);
    }
}

TEST(AdtError, OnlyIoHasASource) {
    const AdtError io = AdtError::Io{IoError{IoErrorKind::UnexpectedEof, "cut"}};
    ASSERT_NE(io.source(), nullptr);
    EXPECT_EQ(io.source()->message, "cut");
    EXPECT_EQ(AdtError(AdtError::ReaderError{"x"}).source(), nullptr);
    EXPECT_EQ(AdtError(AdtError::MissingRequiredChunk{MHDR}).source(), nullptr);
}

TEST(AdtError, DebugFormShowsVariantAndFields) {
    EXPECT_EQ(AdtError(AdtError::MissingRequiredChunk{MHDR}).debug_string(),
              "MissingRequiredChunk(ChunkId([82, 68, 72, 77]))");
    EXPECT_EQ(AdtError(AdtError::ChunkParseError{MHDR, 12, "a \"b\""}).debug_string(),
              "ChunkParseError { chunk: ChunkId([82, 68, 72, 77]), offset: 12, details: \"a \\\"b\\\"\" }");
    EXPECT_EQ(AdtError(AdtError::ReaderError{"t"}).debug_string(), "ReaderError(\"t\")");
}

TEST(AdtError, VariantNumberingFollowsDeclarationOrder) {
    EXPECT_EQ(AdtError(AdtError::Io{}).value.index(), 0u);
    EXPECT_EQ(AdtError(AdtError::ReaderError{}).value.index(), 12u);
    EXPECT_EQ(AdtError(AdtError::VersionDetectionFailed{}).value.index(), 16u);
}
