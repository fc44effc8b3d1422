// JPEG content parse: the shared header block, one body per level, stream assembly.
#include <gtest/gtest.h>

#include <qel_blp/blp.hpp>

#include "qel_blp_test/blp_test_files.hpp"
#include "types/jpeg.hpp"

using namespace qel_blp;
using namespace blp_test;

namespace {

const std::string JPEG = "Context: image content. Error: Context: jpeg content. Error: ";
const std::string TARGET = "qel_blp::parser::jpeg";

Bytes header_of_size(std::uint32_t h) {
    Bytes header(h);
    for (std::uint32_t i = 0; i < h; ++i)
        header[i] = static_cast<std::uint8_t>(i * 3);
    return header;
}

std::string load_error(const Bytes& bytes) {
    auto result = load_blp(bytes);
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : to_string(result.error());
}

}  // namespace

TEST(BlpJpegParse, KeepsHeaderBlockAndBodies) {
    Bytes header = header_of_size(10);
    Bytes bytes = blp2_file({.content = 0, .has_mipmaps = 1, .width = 4, .height = 4}, jpeg_prefix(header),
                            {Bytes{1, 2, 3}, Bytes{4, 5}, Bytes{6}});
    auto image = load_blp(bytes);
    ASSERT_TRUE(image.has_value());
    const auto& jpeg = std::get<JpegContent>(image->content);
    Bytes block = header;
    // The size field does not count the two bytes that follow the header, here 0xAB and 0xCD, but
    // the parser keeps them: a size of 10 gives a block of 12.
    block.insert(block.end(), {0xAB, 0xCD});
    EXPECT_EQ(jpeg.header, block);
    ASSERT_EQ(jpeg.images.size(), 3u);
    EXPECT_EQ(jpeg.images[1], (Bytes{4, 5}));

    // The stream of a level leaves those two bytes out again: the first 10 bytes of the block,
    // then the level's body.
    Bytes stream = header;
    stream.insert(stream.end(), {4, 5});
    EXPECT_EQ(types::jpeg_mipmap_bytes(jpeg, 1), stream);
    // Levels 0 to 2 exist, so asking for level 3 gives no stream.
    EXPECT_EQ(types::jpeg_mipmap_bytes(jpeg, 3), std::nullopt);
}

TEST(BlpJpegParse, HeaderBlockMustFitTheContent) {
    // Exactly h + 2 bytes after the size field parse (the level table points nowhere useful
    // then, so the level is given a zero-length slice at the start of the content).
    for (std::size_t after : {12u, 11u}) {
        Bytes content;
        append_u32(content, 10);
        // The 4 is the size field itself. After it the block needs 10 + 2 bytes, so 12 just fits
        // and 11 is one byte short.
        content.resize(4 + after, 7);
        Bytes bytes = blp2_file({.content = 0, .width = 1, .height = 1}, content, {});
        put_u32(bytes, BLP2_OFFSETS, BLP2_CONTENT);
        auto image = load_blp(bytes);
        if (after == 12) {
            ASSERT_TRUE(image.has_value()) << to_string(image.error());
            EXPECT_EQ(std::get<JpegContent>(image->content).header.size(), 12u);
        } else {
            ASSERT_FALSE(image.has_value());
            EXPECT_EQ(to_string(image.error()), JPEG + "Unexpected end of file");
        }
    }
    Bytes all_bits;
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would fit in the 60 bytes after the size field,
    // so the block length must not be computed that way.
    append_u32(all_bits, 0xFFFFFFFF);
    all_bits.resize(64);
    EXPECT_EQ(load_error(blp2_file({.content = 0}, all_bits, {})), JPEG + "Unexpected end of file");
    // Two bytes cannot even hold the 4-byte size field, which gives the same error.
    EXPECT_EQ(load_error(blp2_file({.content = 0}, Bytes{1, 0}, {})), JPEG + "Unexpected end of file");
}

// The limit applies to the size field and not to the stored block: 624 passes quietly although 626
// bytes are kept, and 625 warns. The warning does not fail the load.
TEST(BlpJpegParse, WarnsAboutLargeHeadersOnly) {
    for (std::uint32_t h : {624u, 625u}) {
        clear_log();
        ASSERT_TRUE(load_blp(blp2_file({.content = 0}, jpeg_prefix(header_of_size(h)), {Bytes{1}})));
        EXPECT_EQ(logged(TARGET, spdlog::level::warn,
                         "JPEG header size 625 is greater than 624, that might cause crashes of some tools."),
                  h == 625);
    }
}

TEST(BlpJpegParse, EmptyHeaderGivesBodyAloneAsStream) {
    auto image = load_blp(blp2_file({.content = 0}, jpeg_prefix({}), {Bytes{9, 8, 7}}));
    ASSERT_TRUE(image.has_value());
    const auto& jpeg = std::get<JpegContent>(image->content);
    // What remains of the block is the two bytes after the empty header, and they stay out of the
    // stream below.
    EXPECT_EQ(jpeg.header.size(), 2u);
    EXPECT_EQ(types::jpeg_mipmap_bytes(jpeg, 0), (Bytes{9, 8, 7}));
}

TEST(BlpJpegParse, TakesEveryLevelIncludingEmptyOnes) {
    // 64x64: mip count 6, levels 0..6. Level 5 is empty but inside the file.
    std::vector<Bytes> bodies(7, Bytes{1, 2});
    bodies[5].clear();
    Bytes bytes = blp2_file({.content = 0, .has_mipmaps = 1, .width = 64, .height = 64},
                            jpeg_prefix(header_of_size(4)), bodies);
    auto image = load_blp(bytes);
    ASSERT_TRUE(image.has_value());
    const auto& jpeg = std::get<JpegContent>(image->content);
    ASSERT_EQ(jpeg.images.size(), 7u);
    EXPECT_TRUE(jpeg.images[5].empty());

    // 512x512: level 9 with no data but an offset beyond the end fails the parse.
    Bytes far = blp2_file({.content = 0, .has_mipmaps = 1, .width = 512, .height = 512},
                          jpeg_prefix(header_of_size(4)), std::vector<Bytes>(9, Bytes{1}));
    // 512x512 has mip count 9, so levels 0 to 9 are read, and the nine bodies leave level 9
    // without data. An empty level is not skipped: its offset is still checked against the file
    // length.
    put_u32(far, BLP2_OFFSETS + 4 * 9, 100000);
    EXPECT_EQ(load_error(far), JPEG + "Part of image exceeds bounds of file at offset 100000 with size 0");
}

TEST(BlpJpegParse, Blp0WithoutLevelFilesFails) {
    Bytes blp0 = {'B', 'L', 'P', '0'};
    // Content 0 selects JPEG. The header block after these fields is complete, so the parse gets
    // as far as level 0 and fails there, because load_blp is given no path from which level files
    // could be found.
    for (std::uint32_t v : {0u, 0u, 4u, 4u, 0u, 0u})
        append_u32(blp0, v);
    append(blp0, jpeg_prefix(header_of_size(4)));
    EXPECT_EQ(load_error(blp0), JPEG + "There is no body of image for BLP0 mipmap number 0");
}

TEST(BlpJpegParse, ContentFieldAloneDecidesJpegWhateverTheCompressionByte) {
    for (std::uint8_t compression : {0, 1, 2, 3}) {
        // With direct content and compression 2, alpha type 8 is refused. Here it loads, so JPEG
        // content depends on neither of the two fields.
        Bytes bytes = blp2_file({.content = 0, .compression = compression, .alpha_type = 8},
                                jpeg_prefix(header_of_size(4)), {Bytes{1, 2}});
        auto image = load_blp(bytes);
        ASSERT_TRUE(image.has_value()) << int(compression) << ": " << to_string(image.error());
        EXPECT_EQ(std::get<JpegContent>(image->content).images, std::vector<Bytes>{(Bytes{1, 2})})
            << int(compression);
    }
}

// The reported mip count stays at 16, which as a level number is one past the last table entry,
// 15. Code that walks levels up to the count therefore has to stop at the table's end too. Each
// body holds its own number, so the comparison also checks the order.
TEST(BlpJpegParse, NeverConsidersMoreThanSixteenLevels) {
    // 65536x1: mip count 16, so levels 0..16 would follow; the tables hold 16.
    std::vector<Bytes> bodies;
    for (std::uint8_t k = 0; k < 16; ++k)
        bodies.push_back(Bytes{k});
    Bytes bytes = blp2_file({.content = 0, .has_mipmaps = 1, .width = 65536, .height = 1},
                            jpeg_prefix(header_of_size(4)), bodies);
    auto image = load_blp(bytes);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(blp_mipmap_count(image->header), 16u);
    EXPECT_EQ(std::get<JpegContent>(image->content).images, bodies);
}
