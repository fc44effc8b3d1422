// Conversion of stored levels to pixels, for every content kind, and its failures.
#include <gtest/gtest.h>

#include <qel_blp/blp.hpp>

#include "qel_blp_test/blp_test_files.hpp"
#include "convert/convert.hpp"

using namespace qel_blp;
using namespace blp_test;

namespace {

// On failure the expectation is recorded and an empty image is returned, so the test goes on and
// reports instead of reading a value that is not there.
BlpImage parsed(const Bytes& bytes) {
    auto image = load_blp(bytes);
    EXPECT_TRUE(image.has_value()) << (image ? "" : to_string(image.error()));
    return image ? std::move(*image) : BlpImage{};
}

DecodedImage converted(const BlpImage& image, std::uint32_t level = 0) {
    auto result = blp_to_image(image, level);
    EXPECT_TRUE(result.has_value()) << (result ? "" : to_string(result.error()));
    return result ? std::move(*result) : DecodedImage{};
}

// The opposite of `converted`: an unexpected success is recorded and gives an empty string, so
// error() is never called on a result that has none.
std::string convert_error(const BlpImage& image, std::uint32_t level = 0) {
    auto result = blp_to_image(image, level);
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : to_string(result.error());
}

// The level bytes are the palette indexes, one per pixel, followed by the packed alpha. A 4x2
// level with 1-bit alpha is 8 index bytes and 1 alpha byte.
BlpImage palettized(std::uint8_t alpha_bits, std::uint32_t w, std::uint32_t h, Bytes level) {
    return parsed(blp2_file({.compression = 1, .alpha_bits = alpha_bits, .width = w, .height = h},
                            test_palette(), {std::move(level)}));
}

// The alpha type chooses the block format: the tests pair 0 with DXT1, 1 with DXT3 and 7 with
// DXT5.
BlpImage dxt_image(std::uint8_t alpha_type, std::uint32_t w, std::uint32_t h, Bytes blocks) {
    return parsed(blp2_file({.compression = 2, .alpha_type = alpha_type, .width = w, .height = h},
                            test_palette(), {std::move(blocks)}));
}

// Builds the content by hand, without the parser. The stream is cut at `header_size`, which must
// not exceed its length, and two zero bytes are added to the header part because jpeg_mipmap_bytes
// removes two.
BlpImage jpeg_image(const Bytes& stream, std::size_t header_size) {
    JpegContent content;
    content.header.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(header_size));
    content.header.insert(content.header.end(), {0, 0});
    content.images.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(header_size), stream.end());
    return BlpImage{BlpHeader{}, std::move(content)};
}

// Takes each fourth byte starting at index 3, so the image must have four bytes per pixel; an RGB
// image would give colour bytes instead.
std::vector<int> alphas(const DecodedImage& image) {
    std::vector<int> out;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        out.push_back(image.pixels[i]);
    return out;
}

// The sizes are compared first so the loop cannot run past `expected`. A failed ASSERT leaves only
// this helper, and the calling test carries on.
void expect_near_pixels(const Bytes& actual, const Bytes& expected, int tolerance, const char* name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance) << name << " byte " << i;
    }
}

}  // namespace

// Each image stores level 0 only and is asked for level 1. The JPEG entry is three arbitrary
// bytes, so getting this message also shows that the level is checked before decoding starts.
TEST(BlpConvert, RefusesLevelsThatAreNotStored) {
    BlpImage images[] = {
        palettized(0, 1, 1, {5}),
        parsed(blp2_file({.compression = 3, .width = 1, .height = 1}, test_palette(), {Bytes(4)})),
        dxt_image(0, 4, 4, Bytes(8)),
        jpeg_image(Bytes{1, 2, 3}, 1),
    };
    for (const auto& image : images) {
        EXPECT_EQ(convert_error(image, 1), "There is no image in the BLP mipmaps level 1!");
    }
}

TEST(BlpConvert, PalettizedColoursComeFromThePaletteWithoutItsAlpha) {
    Bytes palette = test_palette();
    // Palette entries are stored blue, green, red, alpha, so entry 5 must come out as 22 33 44.
    // Its fourth byte, 0x11, must not appear: without alpha bits the result is RGB, and to_rgba8
    // fills in 255.
    palette[5 * 4 + 0] = 0x44;
    palette[5 * 4 + 1] = 0x33;
    palette[5 * 4 + 2] = 0x22;
    palette[5 * 4 + 3] = 0x11;
    BlpImage image = parsed(blp2_file({.compression = 1, .width = 2, .height = 1}, palette, {Bytes{5, 0}}));
    DecodedImage rgb = converted(image);
    EXPECT_EQ(rgb.layout, PixelLayout::Rgb8);
    EXPECT_EQ(rgb.pixels, (Bytes{0x22, 0x33, 0x44, 2, 1, 0}));
    EXPECT_EQ(to_rgba8(rgb).pixels, (Bytes{0x22, 0x33, 0x44, 255, 2, 1, 0, 255}));
}

TEST(BlpConvert, PalettizedAlphaUnpacksByBitDepth) {
    // One bit per pixel, lowest bit first: 0x05 is binary 00000101, so the first and third pixels
    // are opaque and the other six transparent.
    DecodedImage one_bit = converted(palettized(1, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7, 0x05}));
    EXPECT_EQ(alphas(one_bit), (std::vector<int>{255, 0, 255, 0, 0, 0, 0, 0}));
    // The second pixel has index 1 and a cleared alpha bit; its colour is still looked up and
    // kept.
    EXPECT_EQ(Bytes(one_bit.pixels.begin() + 4, one_bit.pixels.begin() + 8), (Bytes{3, 2, 1, 0}));

    // Two pixels share a byte, low half first, and each half is scaled by 17: 0xF3 gives 3 * 17 =
    // 51 and 15 * 17 = 255.
    DecodedImage four_bit = converted(palettized(4, 2, 1, {0, 0, 0xF3}));
    EXPECT_EQ(alphas(four_bit), (std::vector<int>{51, 255}));

    DecodedImage eight_bit = converted(palettized(8, 2, 1, {0, 0, 9, 200}));
    EXPECT_EQ(alphas(eight_bit), (std::vector<int>{9, 200}));
}

// The images are parsed in a valid state and then altered in memory, because the parser would not
// produce these mismatches from a file.
TEST(BlpConvert, RejectsContentThatDisagreesWithTheHeader) {
    BlpImage eight_bit = palettized(8, 2, 2, Bytes(4 + 5));
    // The parse keeps the 4 alpha bytes it expects; a fifth stored value is a mismatch.
    std::get<Raw1Content>(eight_bit.content).images[0].alpha.push_back(0);

    // 64 one-bit values need 8 bytes. Cutting the list to 7 leaves 7 * 8 = 56 values, the number
    // the message reports.
    BlpImage one_bit = palettized(1, 8, 8, Bytes(64 + 8));
    std::get<Raw1Content>(one_bit.content).images[0].alpha.resize(7);

    BlpImage short_palette = palettized(0, 1, 1, {0});
    std::get<Raw1Content>(short_palette.content).palette.resize(255);

    BlpImage indexes = palettized(0, 2, 1, {0, 0});
    std::get<Raw1Content>(indexes.content).images[0].indexes.push_back(0);

    BlpImage raw3 =
        parsed(blp2_file({.compression = 3, .width = 1, .height = 1}, test_palette(), {Bytes(4)}));
    // Each element is a whole 32-bit pixel, so one more makes two pixels for a 1x1 level.
    std::get<Raw3Content>(raw3.content).images[0].push_back(0);

    // Holds the images by reference, so the altered images above have to stay alive while the
    // table is used.
    struct Case {
        const char* name;
        const BlpImage& image;
        std::string expected;
    } cases[] = {
        {"8-bit alpha count", eight_bit,
         "Header sizes for mipmap 0 are 2x2, but there are 5 alpha values actually in content."},
        {"1-bit alpha count", one_bit,
         "Header sizes for mipmap 0 are 8x8, but there are 56 alpha values actually in content."},
        {"palette length", short_palette, "Color map length 255, 256 expected!"},
        {"index count", indexes,
         "Header sizes for mipmap 0 are 2x1, but there are 3 pixels actually in content."},
        {"raw3 pixel count", raw3,
         "Header sizes for mipmap 0 are 1x1, but there are 2 pixels actually in content."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_error(c.image), c.expected) << c.name;
    }
    // A BLP2 alpha depth is stored as read, so a depth of 2 passes the parser and is refused only
    // here, in the conversion.
    EXPECT_EQ(convert_error(palettized(2, 1, 1, {0, 0})),
              "There are invalid alpha bits for the Raw1 format. Got 2, expected: 0, 1, 4, 8.");
}

// Stored pixels are in blue, green, red, alpha order: the first and third bytes change places, and
// the alpha byte 0x40 is kept.
TEST(BlpConvert, UncompressedPixelsReorderToRgba) {
    BlpImage image = parsed(blp2_file({.compression = 3, .width = 1, .height = 1}, test_palette(),
                                      {Bytes{0x10, 0x20, 0x30, 0x40}}));
    EXPECT_EQ(converted(image).pixels, (Bytes{0x30, 0x20, 0x10, 0x40}));
}

// The reference is the library's own decode of the same blocks, not the source picture, because
// DXT loses detail. The 6x5 case is not a multiple of four: it is stored as 2x2 blocks covering
// 8x8 pixels, and the surplus must be cropped.
TEST(BlpConvert, DxtLevelsDecodeLikeLibsquish) {
    struct Case {
        std::uint8_t alpha_type;
        int flags;
        std::uint32_t w, h;
    } cases[] = {{0, squish::kDxt1, 8, 8}, {1, squish::kDxt3, 6, 5}, {7, squish::kDxt5, 16, 4}};
    for (const auto& c : cases) {
        Bytes rgba = pattern_rgba(c.w, c.h);
        Bytes blocks = dxt_encode(rgba, int(c.w), int(c.h), c.flags);
        DecodedImage image = converted(dxt_image(c.alpha_type, c.w, c.h, blocks));
        EXPECT_EQ(image.width, c.w);
        EXPECT_EQ(image.height, c.h);
        EXPECT_EQ(image.pixels, dxt_decode(blocks, int(c.w), int(c.h), c.flags)) << c.flags;
    }
}

// An 8x2 DXT1 level needs two 8-byte blocks. Only the first is supplied, and the result must equal
// decoding that block followed by eight zero bytes.
TEST(BlpConvert, ShortDxtDataDecodesMissingBlocksAsZero) {
    Bytes rgba = pattern_rgba(8, 2);
    Bytes both = dxt_encode(rgba, 8, 2, squish::kDxt1);
    Bytes first(both.begin(), both.begin() + 8);
    Bytes padded = first;
    padded.resize(16, 0);
    EXPECT_EQ(converted(dxt_image(0, 8, 2, first)).pixels, dxt_decode(padded, 8, 2, squish::kDxt1));

    // Extra bytes beyond the expected blocks do not matter.
    Bytes block = dxt_encode(pattern_rgba(4, 4), 4, 4, squish::kDxt5);
    Bytes longer = block;
    // A DXT5 block is 16 bytes, so 32 filler bytes follow it. They are put into the parsed image
    // directly and must leave the pixels unchanged.
    longer.resize(48, 0xEE);
    BlpImage image = dxt_image(7, 4, 4, block);
    std::get<DxtnContent>(image.content).images[0].blocks = longer;
    EXPECT_EQ(converted(image).pixels, dxt_decode(block, 4, 4, squish::kDxt5));

    // 1x1 keeps the block's top-left pixel.
    Bytes rgba4 = pattern_rgba(4, 4);
    Bytes one = dxt_encode(rgba4, 4, 4, squish::kDxt1);
    Bytes full = dxt_decode(one, 4, 4, squish::kDxt1);
    // The level is 1x1 but still stored as a full 4x4 block, so only the first four bytes of the
    // block's decoded pixels are expected.
    EXPECT_EQ(converted(dxt_image(0, 1, 1, one)).pixels, Bytes(full.begin(), full.begin() + 4));
}

// The limit of 536870912 bytes is exactly 16384 * 8192 * 4, so 16384x8193 exceeds it by one row of
// 65536 bytes. 65535x65535 would need about 17 GB. Only eight bytes of block data are given, so
// the refusal has to come from the header sizes.
TEST(BlpConvert, RefusesOversizedOrEmptyDxtLevelsWithoutAllocating) {
    BlpImage huge = dxt_image(0, 65535, 65535, Bytes(8));
    EXPECT_EQ(convert_error(huge),
              "Header sizes for mipmap 0 are 65535x65535, which is more than 536870912 bytes of "
              "decoded pixels; refusing to decode it.");
    // One row over the limit is refused as well.
    EXPECT_EQ(convert_error(dxt_image(0, 16384, 8193, Bytes(8))),
              "Header sizes for mipmap 0 are 16384x8193, which is more than 536870912 bytes of "
              "decoded pixels; refusing to decode it.");

    // A width of 0 is not an error: the conversion succeeds with no pixels, even though a block is
    // stored.
    DecodedImage empty = converted(dxt_image(0, 0, 16, Bytes(8)));
    EXPECT_EQ(empty.width, 0u);
    EXPECT_TRUE(empty.pixels.empty());
}

// Flat 8x8 images make the expected value the same for all pixels. Images with one or three
// components get an alpha of 255, while a fourth component is used as the alpha without being
// moved.
TEST(BlpConvert, JpegLevelsSwapRedAndBlue) {
    struct Case {
        const char* name;
        int components;
        Bytes pixel;  // as stored in the JPEG
        Bytes expected;  // RGBA after conversion
    } cases[] = {
        {"three components", 3, {10, 20, 30}, {30, 20, 10, 255}},
        {"four components keep their alpha", 4, {10, 20, 30, 40}, {30, 20, 10, 40}},
        {"grey", 1, {90}, {90, 90, 90, 255}},
    };
    for (const auto& c : cases) {
        Bytes pixels;
        for (int i = 0; i < 8 * 8; ++i)
            append(pixels, c.pixel);
        Bytes stream = jpeg_encode(pixels, 8, 8, c.components);
        DecodedImage image = converted(jpeg_image(stream, 20));
        ASSERT_EQ(image.width, 8u) << c.name;
        ASSERT_EQ(image.height, 8u) << c.name;
        Bytes expected;
        for (int i = 0; i < 8 * 8; ++i)
            append(expected, c.expected);
        // JPEG is lossy, so even a flat colour may come back slightly different; a difference of 2
        // per byte is accepted.
        expect_near_pixels(image.pixels, expected, 2, c.name);
    }

    // A picture, not a flat colour: exactly the decoder's pixels with red and blue swapped.
    Bytes rgb;
    Bytes rgba = pattern_rgba(24, 16);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    Bytes stream = jpeg_encode(rgb, 24, 16, 3, 90);
    // Decodes the whole stream directly as the reference. Both sides go through the same decoder,
    // so the comparison can be exact despite the lossy format.
    auto bare = convert::decode_jpeg(stream);
    ASSERT_TRUE(bare.has_value());
    for (std::size_t i = 0; i < bare->pixels.size(); i += 4)
        std::swap(bare->pixels[i], bare->pixels[i + 2]);
    // The stream is split after 100 bytes here and after 20 above; where the header ends must not
    // matter, since the two parts are joined again before decoding.
    EXPECT_EQ(converted(jpeg_image(stream, 100)).pixels, bare->pixels);
}

// Each case damages the stream in a different way, and the decoder's own reason must reach the
// caller behind the common prefix of the message.
TEST(BlpConvert, DamagedJpegLevelsFailToDecode) {
    Bytes stream = jpeg_encode(Bytes(16 * 16 * 3, 128), 16, 16, 3);
    Bytes busy = pattern_rgba(32, 32);  // read as 4096 bytes of 3-channel pixels, more than enough
    Bytes picture = jpeg_encode(busy, 32, 32, 3);
    // Removing the last 200 bytes keeps the JPEG headers but loses the end of the picture data, so
    // decoding starts and then runs out of input.
    Bytes truncated(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(picture.size() - 200));
    Bytes huge = stream;
    // The bound of i + 8 keeps the last byte written below inside the stream.
    for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // SOF0: height and width follow the precision
            // After the two marker bytes come two length bytes and one precision byte, so the
            // height is at i + 5 and the width at i + 7, high byte first. 0xEA60 is 234 * 256 + 96
            // = 60000.
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    }
    // Clearing the body leaves only the first 200 bytes of the stream, which end before the marker
    // that starts the picture data.
    BlpImage header_only = jpeg_image(stream, 200);
    std::get<JpegContent>(header_only.content).images[0].clear();

    struct Case {
        const char* name;
        BlpImage image;
        std::string expected;
    } cases[] = {
        {"header only", header_only, "Convertation error: Invalid JPEG file structure: missing SOS marker"},
        {"cut short", jpeg_image(truncated, 100), "Convertation error: Premature end of JPEG file"},
        {"60000x60000", jpeg_image(huge, 100),
         "Convertation error: Image of 60000x60000 exceeds the decoder's memory limit"},
        {"not a jpeg", jpeg_image(Bytes{1, 2, 3, 4}, 2),
         "Convertation error: Not a JPEG file: starts with 0x01 0x02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_error(c.image), c.expected) << c.name;
    }
}
