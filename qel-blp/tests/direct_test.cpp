// Direct content parse: palette, level kinds, level location and its failures.
#include <gtest/gtest.h>

#include <qel_blp/blp.hpp>

#include "qel_blp_test/blp_test_files.hpp"

using namespace qel_blp;
using namespace blp_test;

namespace {

// The check is EXPECT because gtest's ASSERT macros need a function that returns void. A failed
// load is therefore recorded with its error text, and the calling test carries on with a default
// BlpImage.
BlpImage parsed(const Bytes& bytes) {
    auto image = load_blp(bytes);
    EXPECT_TRUE(image.has_value()) << (image ? "" : to_string(image.error()));
    return image ? std::move(*image) : BlpImage{};
}

// If the load succeeds against expectation, the result is an empty string, so a caller that
// compares it with a non-empty text fails there as well.
std::string load_error(const Bytes& bytes) {
    auto result = load_blp(bytes);
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : to_string(result.error());
}

const std::string DIRECT = "Context: image content. Error: Context: direct content. Error: ";
const std::string BLP2_TARGET = "qel_blp::parser::direct::blp2";

}  // namespace

TEST(BlpDirectParse, ReadsPaletteAndRaw1Levels) {
    Bytes palette = test_palette();
    Bytes level0 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xAA, 0xBB};  // 4x4, 1-bit alpha
    Bytes bytes = blp1_file({.content = 1, .alpha_bits = 1, .width = 4, .height = 4}, palette, {level0});
    BlpImage image = parsed(bytes);
    const auto& raw1 = std::get<Raw1Content>(image.content);
    ASSERT_EQ(raw1.palette.size(), 256u);
    EXPECT_EQ(raw1.palette[1], 0x80030201u);
    ASSERT_EQ(raw1.images.size(), 1u);
    EXPECT_EQ(raw1.images[0].indexes, Bytes(level0.begin(), level0.begin() + 16));
    EXPECT_EQ(raw1.images[0].alpha, (Bytes{0xAA, 0xBB}));
}

TEST(BlpDirectParse, Raw1LevelTakesIndexesThenPackedAlpha) {
    struct Case {
        std::uint8_t alpha_bits;
        // Alpha is packed over the level's 3 pixels and rounded up to whole bytes: 4 bits each
        // make 12 bits, so 2 bytes; 1 bit each makes 3 bits, so 1 byte; 8 bits give 3 bytes and 0
        // bits none.
        std::size_t alpha_bytes;
    } cases[] = {{4, 2}, {1, 1}, {0, 0}, {8, 3}};
    for (const auto& c : cases) {
        Bytes level = {7, 8, 9, 0xF1, 0xF2, 0xF3, 0xF4};  // trailing bytes are ignored
        Bytes bytes = blp2_file({.compression = 1, .alpha_bits = c.alpha_bits, .width = 3, .height = 1},
                                test_palette(), {level});
        BlpImage image = parsed(bytes);
        const auto& l = std::get<Raw1Content>(image.content).images.at(0);
        EXPECT_EQ(l.indexes, (Bytes{7, 8, 9}));
        EXPECT_EQ(l.alpha, Bytes(level.begin() + 3, level.begin() + 3 + c.alpha_bytes)) << int(c.alpha_bits);
    }
}

TEST(BlpDirectParse, Raw1ChainStopsAtFirstZeroSize) {
    std::vector<Bytes> levels;
    for (std::uint32_t k = 0; k < 7; ++k) {
        std::uint32_t side = 64 >> k;
        levels.push_back(Bytes(std::size_t{side} * side, static_cast<std::uint8_t>(k)));
    }
    Bytes full =
        blp1_file({.content = 1, .width = 64, .height = 64, .has_mipmaps = 1}, test_palette(), levels);
    EXPECT_EQ(std::get<Raw1Content>(parsed(full).content).images.size(), 7u);

    Bytes cut = full;
    // Table entries are 4 bytes wide, so this zeroes the size of level 3 alone. The data of levels
    // 3 to 6 is still in the file, yet the parse must end with levels 0, 1 and 2.
    put_u32(cut, BLP1_SIZES + 4 * 3, 0);
    EXPECT_EQ(std::get<Raw1Content>(parsed(cut).content).images.size(), 3u);
}

TEST(BlpDirectParse, Raw3ChainStopsAtZeroSizeWithTrace) {
    Bytes level0(4 * 4 * 4, 0x11), level1(2 * 2 * 4, 0x22);
    Bytes bytes = blp2_file({.compression = 3, .has_mipmaps = 1, .width = 4, .height = 4}, test_palette(),
                            {level0, level1});
    put_u32(bytes, BLP2_SIZES + 4, 0);
    // Captured records outlive a single parse, so the log is emptied first; otherwise a record
    // left by an earlier parse could satisfy the check below.
    clear_log();
    BlpImage image = parsed(bytes);
    const auto& raw3 = std::get<Raw3Content>(image.content);
    ASSERT_EQ(raw3.images.size(), 1u);
    EXPECT_EQ(raw3.images[0], std::vector<std::uint32_t>(16, 0x11111111));
    EXPECT_TRUE(
        logged(BLP2_TARGET, spdlog::level::trace, "Size of mipmap 1 is 0 bytes, I stop reading of images"));
}

TEST(BlpDirectParse, DxtLevelKeepsWholeBlocksOfItsSize) {
    struct Case {
        const char* name;
        std::uint8_t alpha_type;
        std::uint32_t width, height;
        // The kept length is blocks times block size, limited by what is stored. Blocks per side
        // round up, so 8x2 DXT1 needs 2 * 1 blocks of 8 bytes = 16. With 12 bytes stored only one
        // whole block fits and 8 are kept; of 40 bytes stored for 4x4 DXT3, the first 16 are kept.
        std::size_t stored, kept;
        // Marks the cases that must warn. Too little data still parses, even when nothing is
        // stored, while surplus data is dropped without this warning.
        bool short_data;
    } cases[] = {
        {"dxt1 8x2 is two blocks", 0, 8, 2, 16, 16, false},
        {"dxt1 1x1 is one block", 0, 1, 1, 8, 8, false},
        {"dxt5 2x2 is one block", 7, 2, 2, 16, 16, false},
        {"dxt3 longer data is cut", 1, 4, 4, 40, 16, false},
        {"dxt1 short data keeps whole blocks", 0, 8, 2, 12, 8, true},
        {"empty level", 0, 4, 4, 0, 0, true},
    };
    for (const auto& c : cases) {
        Bytes level(c.stored);
        for (std::size_t i = 0; i < level.size(); ++i)
            level[i] = static_cast<std::uint8_t>(i + 1);
        Bytes bytes =
            blp2_file({.compression = 2, .alpha_type = c.alpha_type, .width = c.width, .height = c.height},
                      test_palette(), {level});
        // An offset has to lie before the end of the file even when the size is 0, so the empty
        // level is pointed at the start of the content.
        if (c.stored == 0) {
            put_u32(bytes, BLP2_OFFSETS, BLP2_CONTENT);  // inside the file, zero bytes long
        }
        clear_log();
        BlpImage image = parsed(bytes);
        const auto& dxt = std::get<DxtnContent>(image.content);
        ASSERT_EQ(dxt.images.size(), 1u) << c.name;
        EXPECT_EQ(dxt.images[0].blocks, Bytes(level.begin(), level.begin() + c.kept)) << c.name;
        EXPECT_EQ(logged(BLP2_TARGET, spdlog::level::warn,
                         "Data is smaller than expected! Trying to read only whole number of blocks"),
                  c.short_data)
            << c.name;
    }
    // The alpha type picks the DXT variant.
    for (auto [alpha_type, format] :
         {std::pair{0, DxtnFormat::Dxt1}, {1, DxtnFormat::Dxt3}, {7, DxtnFormat::Dxt5}}) {
        Bytes bytes = blp2_file({.compression = 2, .alpha_type = static_cast<std::uint8_t>(alpha_type)},
                                test_palette(), {Bytes(16)});
        EXPECT_EQ(std::get<DxtnContent>(parsed(bytes).content).format, format);
    }
}

// Raw1 and raw3 chains end at a zero size, but a DXT chain carries on, so a level's position in
// images stays equal to its mip number. Level 0 is 2 * 2 blocks of 8 bytes, the 32 stored here;
// the smaller levels need one block each.
TEST(BlpDirectParse, DxtChainTakesEveryLevelEvenEmptyOnes) {
    // 8x8 with mips: levels 0..3, level 2 stored empty.
    Bytes bytes = blp2_file({.compression = 2, .has_mipmaps = 1, .width = 8, .height = 8}, test_palette(),
                            {Bytes(32, 1), Bytes(8, 2), Bytes(), Bytes(8, 4)});
    BlpImage image = parsed(bytes);
    const auto& dxt = std::get<DxtnContent>(image.content);
    ASSERT_EQ(dxt.images.size(), 4u);
    EXPECT_TRUE(dxt.images[2].blocks.empty());
    EXPECT_EQ(dxt.images[3].blocks, Bytes(8, 4));
}

TEST(BlpDirectParse, RejectsDamagedFiles) {
    Bytes short_palette = blp2_file({.compression = 1}, Bytes(1000), {});
    // Fixes the end of the file 1000 bytes into the palette, 24 short of its 256 * 4 = 1024 bytes.
    short_palette.resize(BLP2_CONTENT + 1000);

    Bytes blp1_offset_at_end = blp1_file({.content = 1, .width = 1, .height = 1}, test_palette(), {});
    put_u32(blp1_offset_at_end, BLP1_OFFSETS, static_cast<std::uint32_t>(blp1_offset_at_end.size()));
    // The table says size 1, yet the expected message names size 0: an offset that is itself out
    // of bounds is reported without the size from the table.
    put_u32(blp1_offset_at_end, BLP1_SIZES, 1);

    Bytes raw1_level_past_end = blp2_file({.compression = 1, .has_mipmaps = 1, .width = 2, .height = 2},
                                          test_palette(), {Bytes(4), Bytes(1)});
    // Level 1 starts 4 bytes after the palette and has 1 byte in the file, so its offset is valid
    // and only the offset plus the claimed 5 bytes runs past the end.
    put_u32(raw1_level_past_end, BLP2_SIZES + 4, 5);

    Bytes blp0 = {'B', 'L', 'P', '0'};
    // The fields are content, alpha bits, width, height, extra and the mipmap flag. BLP0 has no
    // offset and size tables, so the palette follows directly.
    for (std::uint32_t v : {1u, 0u, 4u, 4u, 0u, 0u})
        append_u32(blp0, v);
    append(blp0, test_palette());

    // One byte short of 4 * 4 indexes. Unlike a DXT level, a raw level that is too short is an
    // error and not a shorter result.
    Bytes short_index_bytes =
        blp2_file({.compression = 1, .width = 4, .height = 4}, test_palette(), {Bytes(15)});
    Bytes short_raw3 = blp2_file({.compression = 3, .width = 2, .height = 2}, test_palette(), {Bytes(15)});
    // In 32 bits 0xFFFFFFFF * 0xFFFFFFFF wraps to 1 pixel, which the 16 stored bytes would
    // satisfy. The load ends in an error only if the pixel count is compared with the data without
    // that wrap.
    Bytes huge_raw3 =
        blp2_file({.compression = 3, .width = 0xFFFFFFFF, .height = 0xFFFFFFFF}, test_palette(), {Bytes(16)});

    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"palette cut short", short_palette,
         DIRECT + "Context: color palette. Error: Unexpected end of file"},
        {"blp1 level at end of file", blp1_offset_at_end,
         DIRECT + "Part of image exceeds bounds of file at offset " +
             std::to_string(blp1_offset_at_end.size()) + " with size 0"},
        {"blp2 raw1 level 1 past end", raw1_level_past_end,
         DIRECT + "Context: raw1 format. Error: Part of image exceeds bounds of file at offset " +
             std::to_string(BLP2_CONTENT + 1024 + 4) + " with size 5"},
        {"blp0 without level files", blp0, DIRECT + "There is no body of image for BLP0 mipmap number 0"},
        {"dxt with 8-bit alpha type",
         blp2_file({.compression = 2, .alpha_type = 8}, test_palette(), {Bytes(16)}),
         DIRECT + "Library doesn't support alpha type: 8"},
        {"direct content with jpeg compression", blp2_file({.compression = 0}, test_palette(), {Bytes(16)}),
         DIRECT + "Impossible branch, JPEG compression but direct content type"},
        {"raw1 level shorter than its pixels", short_index_bytes,
         DIRECT + "Context: raw1 format. Error: Unexpected end of file"},
        {"raw3 level shorter than its pixels", short_raw3,
         DIRECT + "Context: raw3 format. Error: Unexpected end of file"},
        {"raw3 header claiming 2^64 pixels", huge_raw3,
         DIRECT + "Context: raw3 format. Error: Unexpected end of file"},
    };
    for (const auto& c : cases) {
        clear_log();
        EXPECT_EQ(load_error(c.bytes), c.expected) << c.name;
    }
}

TEST(BlpDirectParse, LogsWhyDxtWithEightBitAlphaIsRefused) {
    clear_log();
    load_error(blp2_file({.compression = 2, .alpha_type = 8}, test_palette(), {Bytes(16)}));
    EXPECT_TRUE(logged("qel_blp::parser::direct", spdlog::level::err,
                       "Alpha type 8-bit (8) is not supported for BLP2!"));
}

TEST(BlpDirectParse, LogsWhyALevelIsOutOfBounds) {
    Bytes bytes = blp1_file({.content = 1, .width = 1, .height = 1}, test_palette(), {});
    auto length = static_cast<std::uint32_t>(bytes.size());
    put_u32(bytes, BLP1_OFFSETS, length);
    clear_log();
    load_error(bytes);
    EXPECT_TRUE(logged("qel_blp::parser::bounds", spdlog::level::err,
                       fmt::format("Offset of mipmap 0 is out of bounds! {} >= {}", length, length)));

    Bytes dxt = blp2_file({.compression = 2, .width = 4, .height = 4}, test_palette(), {Bytes(8)});
    // The level starts at 1172, and 1172 + 0xFFFFFFFF wraps to 1171 in 32 bits, a position inside
    // the file, so the sum needs 64 bits; the expected text widens it the same way. This check
    // logs under the BLP2 target, the offset check above under the bounds target.
    put_u32(dxt, BLP2_SIZES, 0xFFFFFFFF);
    clear_log();
    load_error(dxt);
    EXPECT_TRUE(logged(BLP2_TARGET, spdlog::level::err,
                       fmt::format("Offset+size of mipmap 0 is out of bounds! {} > {}",
                                   std::uint64_t{BLP2_CONTENT + 1024} + 0xFFFFFFFFu, dxt.size())));
}
