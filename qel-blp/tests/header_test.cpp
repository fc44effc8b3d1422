// Header parse: magic, per-version flags, corrections with warnings, the mip count.
#include <gtest/gtest.h>

#include <qel_blp/blp.hpp>

#include "qel_blp_test/blp_test_files.hpp"

using namespace qel_blp;
using namespace blp_test;

namespace {

std::string load_error(const Bytes& bytes) {
    auto result = load_blp(bytes);
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : to_string(result.error());
}

// Only the header is parsed, so files built without a palette or levels are enough for these
// tests. After a failure the caller goes on with a default BlpHeader.
BlpHeader header_of(const Bytes& bytes) {
    auto header = parse_blp_header(bytes);
    EXPECT_TRUE(header.has_value()) << (header ? "" : to_string(header.error()));
    return header ? *header : BlpHeader{};
}

const std::string HEADER_VERSION = "Context: header. Error: Context: version. Error: ";

}  // namespace

// Magic bytes that read as text are quoted as text, others are listed as numbers. Three bytes fail
// before the magic can be judged, and a BLP1 file that ends after 2 of the content field's 4 bytes
// fails under that field's own context.
TEST(BlpHeaderParse, RejectsBadMagicAndShortFiles) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"three bytes", {'B', 'L', 'P'}, HEADER_VERSION + "Unexpected end of file"},
        {"png",
         {137, 80, 78, 71, 13, 10, 26, 10},
         HEADER_VERSION +
             "Unexpected magic value [137, 80, 78, 71]. The file format is not BLP or not supported."},
        {"lower case",
         {'b', 'l', 'p', '2', 0, 0, 0, 0},
         HEADER_VERSION + "Unexpected magic value blp2. The file format is not BLP or not supported."},
        {"jpeg",
         {255, 216, 255, 224},
         HEADER_VERSION +
             "Unexpected magic value [255, 216, 255, 224]. The file format is not BLP or not supported."},
        {"no content field",
         {'B', 'L', 'P', '1', 1, 0},
         "Context: header. Error: Context: content_field field. Error: Unexpected end of file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.bytes), c.expected) << c.name;
    }
}

TEST(BlpHeaderParse, ReadsBlp1AndBlp2Fields) {
    Bytes blp1 =
        blp1_file({.content = 1, .alpha_bits = 8, .width = 64, .height = 32, .extra = 5, .has_mipmaps = 1},
                  {}, {Bytes(10), Bytes(3)});
    BlpHeader h1 = header_of(blp1);
    EXPECT_EQ(h1.version, BlpVersion::Blp1);
    EXPECT_EQ(h1.content, BlpContentTag::Direct);
    const auto& old = std::get<OldFlags>(h1.flags);
    EXPECT_EQ(old.alpha_bits, 8u);
    EXPECT_EQ(old.extra, 5u);
    EXPECT_EQ(h1.width, 64u);
    EXPECT_EQ(h1.height, 32u);
    const auto& tables = std::get<InternalMipmaps>(h1.mipmap_locator);
    // Level data starts after the 4-byte magic, six 4-byte fields and two tables of 16 entries: 4
    // + 24 + 128 = 156. Level 0 is 10 bytes long, which puts level 1 at 166.
    EXPECT_EQ(tables.offsets[0], 156u);
    EXPECT_EQ(tables.sizes[0], 10u);
    EXPECT_EQ(tables.offsets[1], 166u);
    EXPECT_EQ(tables.sizes[1], 3u);

    Bytes blp2 = blp2_file({.content = 1,
                            .compression = 3,
                            .alpha_bits = 8,
                            .alpha_type = 7,
                            .has_mipmaps = 2,
                            .width = 16,
                            .height = 8},
                           {}, {Bytes(7)});
    BlpHeader h2 = header_of(blp2);
    const auto& flags = std::get<Blp2Flags>(h2.flags);
    EXPECT_EQ(flags.compression, BlpCompression::Raw3);
    EXPECT_EQ(flags.alpha_bits, 8);
    EXPECT_EQ(flags.alpha_type, AlphaType::Enhanced);
    // The stored flag is 2, so a value other than 1 counts as having mipmaps too.
    EXPECT_TRUE(h2.has_mipmaps());
    // BLP2 stores compression, alpha bits, alpha type and the mipmap flag in one byte each, so its
    // data starts at 4 + 4 + 4 + 8 + 128 = 148.
    EXPECT_EQ(std::get<InternalMipmaps>(h2.mipmap_locator).offsets[0], 148u);

    Bytes blp0 = {'B', 'L', 'P', '0'};
    for (std::uint32_t v : {1u, 0u, 8u, 8u, 0u, 0u})
        append_u32(blp0, v);
    // The file ends right after the six fields and still parses, so for BLP0 no tables may be
    // read.
    EXPECT_TRUE(std::holds_alternative<ExternalMipmaps>(header_of(blp0).mipmap_locator));
}

TEST(BlpHeaderParse, CorrectsOddValuesWithWarnings) {
    const std::string target = "qel_blp::parser::header";
    clear_log();
    BlpHeader h = header_of(blp1_file({.content = 5}, {}, {}));
    EXPECT_EQ(h.content, BlpContentTag::Jpeg);
    EXPECT_TRUE(logged(target, spdlog::level::warn, "Unexpected value for content 5, defaulting to jpeg"));

    h = header_of(blp1_file({.content = 1, .alpha_bits = 2}, {}, {}));
    EXPECT_EQ(h.alpha_bits(), 0u);
    EXPECT_TRUE(logged(target, spdlog::level::warn,
                       "For direct content detected non standard alpha bits value 2 when 0, 1, 4 "
                       "or 8 is expected, defaulting to 0"));

    // One alpha bit is valid for direct content but not for JPEG, so the content kind has to be
    // settled before the alpha bits are checked.
    h = header_of(blp1_file({.content = 0, .alpha_bits = 1}, {}, {}));
    EXPECT_EQ(h.alpha_bits(), 0u);
    EXPECT_TRUE(logged(target, spdlog::level::warn,
                       "For jpeg content detected non standard alpha bits value 1 when 0 or 8 is "
                       "expected, defaulting to 0"));

    // Values that are in range pass without a record.
    clear_log();
    EXPECT_EQ(header_of(blp1_file({.content = 0, .alpha_bits = 8}, {}, {})).alpha_bits(), 8u);
    EXPECT_EQ(header_of(blp1_file({.content = 1, .alpha_bits = 4}, {}, {})).alpha_bits(), 4u);
    // The whole capture must be empty, not just free of warnings, so any record the header parse
    // adds for valid values would fail here.
    EXPECT_TRUE(capture()->records.empty());
}

// An unknown code fails the parse, where an odd content value or alpha bit count is only
// corrected. Alpha type 8 is not unknown at this stage: the header lets it through, and it is DXT
// content that refuses it later.
TEST(BlpHeaderParse, RejectsUnknownBlp2CodesWithoutFieldContext) {
    Bytes bad_compression = blp2_file({.compression = 4}, {}, {});
    EXPECT_EQ(load_error(bad_compression),
              "Context: header. Error: Library doesn't support compression tag: 4");
    Bytes bad_alpha_type = blp2_file({.alpha_type = 3}, {}, {});
    EXPECT_EQ(load_error(bad_alpha_type), "Context: header. Error: Unknown alpha type value: 3");
}

TEST(BlpHeaderParse, RejectsFileEndingInsideSizesTable) {
    Bytes bytes = blp2_file({}, {}, {});
    // Leaves two 4-byte sizes and half of a third. The table has to be complete even though this
    // file stores no levels.
    bytes.resize(BLP2_SIZES + 10);
    EXPECT_EQ(load_error(bytes),
              "Context: header. Error: Context: mipmap locator. Error: Unexpected end of file");
}

TEST(BlpMipmapCount, FollowsTheLargerSide) {
    struct Case {
        std::uint32_t width, height;
        std::uint8_t has_mipmaps;
        // The count is the base-2 logarithm of the larger side, rounded down: 100 lies between 64
        // and 128 and gives 6, 65535 gives 15, 65536 gives 16. Level 0 is not included, so a count
        // of 8 means levels 0 to 8. A cleared flag gives 0, and so does 0x0, which has no
        // logarithm.
        std::uint32_t expected;
    } cases[] = {
        {0, 0, 1, 0},      {256, 64, 1, 8}, {256, 64, 0, 0},   {1, 1, 1, 0},
        {65536, 1, 1, 16}, {3, 100, 1, 6},  {65535, 2, 1, 15},
    };
    for (const auto& c : cases) {
        BlpHeader h = header_of(
            blp2_file({.has_mipmaps = c.has_mipmaps, .width = c.width, .height = c.height}, {}, {}));
        EXPECT_EQ(blp_mipmap_count(h), c.expected) << c.width << "x" << c.height;
    }
}
