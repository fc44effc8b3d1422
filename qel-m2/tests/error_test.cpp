// The read cursor, the error texts and the version table.
#include "qel_m2/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "qel_m2/cursor.hpp"
#include "qel_m2/model.hpp"

namespace qel_m2 {
namespace {

// Four bytes are asked for and three are left. The read fails as a whole, yet the position still
// moves to 3, so a caller can't retry a smaller read from the old position without seeking back.
TEST(M2Cursor, ShortReadFailsWithEndOfDataAndMovesToTheEnd) {
    const std::vector<std::uint8_t> data{1, 2, 3};
    Cursor cursor(data);
    auto value = cursor.read_u32();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), "I/O error: failed to fill whole buffer");
    // A fatal check, because the next line dereferences the cause.
    ASSERT_NE(value.error().cause(), nullptr);
    EXPECT_EQ(value.error().cause()->kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(cursor.position(), 3u);

    // From a position past the end a short read also leaves the position at the end.
    cursor.seek(10);
    EXPECT_FALSE(cursor.read_u8());
    EXPECT_EQ(cursor.position(), 3u);
}

TEST(M2Cursor, ReadingNothingNeverFailsWherePositionLies) {
    const std::vector<std::uint8_t> data{1, 2, 3};
    Cursor cursor(data);
    // Inside, exactly at the end and far past it. A zero-length read leaves even 1000 unchanged,
    // unlike a failing read of one byte or more, which pulls the position back to the end.
    for (std::uint64_t position : {0u, 3u, 1000u}) {
        cursor.seek(position);
        auto bytes = cursor.read_exact(0);
        ASSERT_TRUE(bytes) << position;
        EXPECT_TRUE(bytes->empty());
        EXPECT_EQ(cursor.position(), position);
    }
}

TEST(M2Cursor, ReadsLittleEndianAndSeeksPastTheEndWithoutFailing) {
    const std::vector<std::uint8_t> data{0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    Cursor cursor(data);
    // The low byte comes first: 34 12 gives 0x1234, and the next four bytes 78 56 34 12 give
    // 0x12345678. The second value also shows that the first read advanced by exactly two.
    EXPECT_EQ(*cursor.read_u16(), 0x1234);
    EXPECT_EQ(*cursor.read_u32(), 0x12345678u);
    // Seeking does not compare the target with the data size; going too far shows at the next read
    // of at least one byte.
    cursor.seek(1000);
    EXPECT_EQ(cursor.position(), 1000u);
    EXPECT_FALSE(cursor.read_u8());
}

TEST(M2Cursor, SignedSeeksRejectNegativeAndOverflowingPositions) {
    const std::vector<std::uint8_t> data(10);
    Cursor cursor(data);
    cursor.seek(4);
    // 4 - 5 is -1, which an unsigned position can't hold. The seek has to report this instead of
    // wrapping to a huge position.
    auto back = cursor.seek_relative(-5);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), "I/O error: invalid seek to a negative or overflowing position");
    EXPECT_EQ(back.error().cause()->kind, IoErrorKind::InvalidInput);
    // Counted from the end: 10 - 2 = 8. The result carries the new absolute position.
    EXPECT_EQ(*cursor.seek_from_end(-2), 8u);
    // The other end of the range: adding 5 to the maximum minus 1 would wrap around to 3, a valid
    // looking position.
    cursor.seek(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_FALSE(cursor.seek_relative(5));
}

TEST(M2Error, DisplayTextsFillTheirTemplates) {
    struct Case {
        M2Error error;
        const char* text;
    };
    // Magic bytes are printed as decimal numbers in file order, so 0x30 0x32 0x44 0x4D reads 48,
    // 50, 68, 77, while the string form of the magic is put in quotes. Formats appear by their
    // names and numbers without padding.
    const Case cases[] = {
        {M2Error::InvalidMagicBytes{{0x30, 0x32, 0x44, 0x4D}}, "Invalid magic bytes: [48, 50, 68, 77]"},
        {M2Error::InvalidMagicBytes{{0x00, 0xFF, 0x10, 0x41}}, "Invalid magic bytes: [0, 255, 16, 65]"},
        {M2Error::InvalidMagic{"MD20", "XY"}, "Invalid magic number: expected 'MD20', got 'XY'"},
        {M2Error::UnsupportedVersion{"9"}, "Unsupported version: 9"},
        {M2Error::ParseError{"p"}, "Parse error: p"},
        {M2Error::ValidationError{"v"}, "Validation error: v"},
        {M2Error::ConversionError{264, 256, "x"},
         "Conversion error: cannot convert from version 264 to 256: x"},
        {M2Error::ChunkError{"c"}, "Chunk error: c"},
        {M2Error::ReferenceError{"r"}, "Reference error: r"},
        {M2Error::InternalError{"i"}, "Internal error: i"},
        {M2Error::AnimFormatError{"a"}, "ANIM format detection failed: a"},
        {M2Error::LegacyAnimError{"l"}, "Legacy ANIM parsing error: l"},
        {M2Error::AnimConversionError{AnimFormat::Legacy, AnimFormat::Modern, "y"},
         "ANIM format conversion error: from Legacy to Modern: y"},
        {M2Error::MissingMD21Chunk{}, "Missing required MD21 chunk"},
        {M2Error::MalformedChunk{}, "Malformed chunk header"},
        {M2Error::UnknownFileDataId{42}, "Unknown FileDataID: 42"},
        {M2Error::ExternalFileError{"e"}, "Failed to resolve external file: e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), c.text);
}

TEST(M2Error, VariantsKeepTheirDeclarationOrderAndOnlyIoHasACause) {
    // The index is the alternative's place in the variant, so inserting or reordering alternatives
    // before these two changes the numbers and fails here.
    EXPECT_EQ(M2Error(M2Error::ExternalFileError{"x"}).value().index(), 16u);
    EXPECT_EQ(M2Error(M2Error::InvalidMagicBytes{}).value().index(), 12u);
    EXPECT_EQ(M2Error(M2Error::ParseError{"x"}).cause(), nullptr);
    // The debug form differs from the message: it names the variant and its fields and puts
    // strings in quotes. The I/O error nests its own kind and text inside.
    EXPECT_EQ(eof_error().debug(),
              R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");
    EXPECT_EQ(M2Error(M2Error::ConversionError{1, 2, "r"}).debug(),
              R"(ConversionError { from: 1, to: 2, reason: "r" })");
    EXPECT_EQ(M2Error(M2Error::InvalidMagicBytes{{1, 2, 3, 4}}).debug(), "InvalidMagicBytes([1, 2, 3, 4])");
}

TEST(M2VersionTable, MapsVersionsToExpansionIndexes) {
    // Both edges of a range are listed where it has them, such as 256 and 259 for index 0 and 260
    // and 263 for index 1. Small version numbers have entries of their own, so the order of
    // versions is not the order of indexes: 8 gives 4 but 272 gives 3. A result of 255 marks a
    // version without an entry, including the gaps at 9, 12 and 20.
    const std::pair<std::uint32_t, int> cases[] = {
        {256, 0},   {259, 0},   {260, 1},           {263, 1},  {264, 2}, {271, 2}, {272, 3},  {8, 4},
        {10, 5},    {11, 6},    {273, 6},           {279, 6},  {16, 7},  {289, 7}, {17, 8},   {18, 9},
        {309, 9},   {19, 10},   {310, 10},          {399, 10}, {0, 255}, {9, 255}, {12, 255}, {20, 255},
        {255, 255}, {400, 255}, {4294967295u, 255},
    };
    for (const auto& [version, expansion] : cases) {
        EXPECT_EQ(m2_version_to_expansion(version), expansion) << "version " << version;
    }
}

}  // namespace
}  // namespace qel_m2
