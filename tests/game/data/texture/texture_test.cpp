// Game texture loader: BLP bytes to an engine image with its mip chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qel_blp_test/blp_test_files.hpp"
#include "data/assets/assets.hpp"
#include "data/texture/texture.hpp"

using namespace blp_test;

namespace {

// Feeds BLP files built in memory to the texture loader and compares the resulting image, byte for
// byte where the format allows it, or the exact error text. The builders encode each mip level
// separately, and the DXT one can also hand back the decoded pixels, which serve as the expected
// data. Several tests then damage a valid file by patching its size table or its body, so a single
// fault is present at a time. The last test takes the same bytes through the asset folder, which
// must be set as root before the load.
engine::Image loaded(const Bytes& bytes, const char* path = "textures/test.blp") {
    auto image = texture::image_from_blp_bytes(path, bytes);
    EXPECT_TRUE(image.has_value()) << (image ? "" : image.error());
    return image ? std::move(*image) : engine::Image{};
}

std::string load_error(const Bytes& bytes, const char* path = "textures/test.blp") {
    auto image = texture::image_from_blp_bytes(path, bytes);
    EXPECT_FALSE(image.has_value());
    // An unexpected success gives an empty string, so the caller's comparison with the expected
    // text fails as well, without reading an error that does not exist.
    return image ? std::string() : image.error();
}

// A DXT BLP2 with levels down to 1x1, each level its own pattern; also returns the
// RGBA libsquish decodes for each level.
Bytes dxt_texture(std::uint32_t w, std::uint32_t h, std::uint8_t alpha_type, int flags,
                  std::vector<Bytes>* decoded = nullptr) {
    std::vector<Bytes> levels;
    for (std::uint32_t k = 0;; ++k) {
        // Each side halves on its own and stays at 1 once it gets there: 256x64 passes through
        // 8x2, 4x1 and 2x1 before 1x1, nine levels in all.
        std::uint32_t lw = std::max<std::uint32_t>(1, w >> k), lh = std::max<std::uint32_t>(1, h >> k);
        Bytes blocks =
            dxt_encode(pattern_rgba(lw, lh, static_cast<std::uint8_t>(k)), int(lw), int(lh), flags);
        // DXT loses detail, so the expected pixels come from decoding the blocks, not from the
        // pattern. This has to happen before the blocks are moved into `levels`.
        if (decoded)
            decoded->push_back(dxt_decode(blocks, int(lw), int(lh), flags));
        levels.push_back(std::move(blocks));
        // Tested after the level is stored, so the 1x1 level is part of the chain.
        if (lw == 1 && lh == 1)
            break;
    }
    // `alpha_type` has to match the squish flag the blocks were encoded with, since the header is
    // all the loader has to tell the DXT kinds apart. The tests pair 0 with DXT1, 1 with DXT3 and
    // 7 with DXT5.
    return blp2_file({.compression = 2, .alpha_type = alpha_type, .has_mipmaps = 1, .width = w, .height = h},
                     test_palette(), levels);
}

// A JPEG-content BLP2 whose level k is the 3-channel JPEG of the given size.
Bytes jpeg_texture(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes, std::uint32_t w,
                   std::uint32_t h) {
    // The level sizes are independent of the header's `w` and `h`, so a test can store a level
    // whose size contradicts its header.
    std::vector<Bytes> streams;
    for (auto [lw, lh] : sizes)
        streams.push_back(jpeg_encode(Bytes(std::size_t{lw} * lh * 3, 77), lw, lh, 3));
    // The levels share one JPEG header, stored once before them; each level then holds just its
    // own body.
    JpegSplit split = split_jpegs(streams);
    return blp2_file({.content = 0, .has_mipmaps = 1, .width = w, .height = h}, jpeg_prefix(split.header),
                     split.bodies);
}

}  // namespace

TEST(TextureLoad, KeepsEveryHalvingLevelOfADxtTexture) {
    std::vector<Bytes> decoded;
    engine::Image image = loaded(dxt_texture(256, 64, 0, squish::kDxt1, &decoded));
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 64u);
    EXPECT_EQ(image.mip_level_count, 9u);
    // The nine levels at 4 bytes a pixel: 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 8 + 4.
    EXPECT_EQ(image.data.size(), 87388u);
    EXPECT_EQ(image.format, engine::ImageFormat::Rgba8UnormSrgb);
    for (std::uint32_t k = 0; k < 9; ++k) {
        // Levels lie one after another in a single buffer. Comparing each slice with its own
        // pattern catches a swapped or shifted level, which the total size would not show.
        Bytes level(image.data.begin() + static_cast<std::ptrdiff_t>(image.level_offset(k)),
                    image.data.begin() + static_cast<std::ptrdiff_t>(image.level_offset(k) +
                                                                     engine::Image::level_size(256, 64, k)));
        EXPECT_EQ(level, decoded[k]) << "level " << k;
    }
}

TEST(TextureLoad, GivesTheRepeatingLinearSampler) {
    engine::SamplerDescriptor s = loaded(dxt_texture(4, 4, 7, squish::kDxt5)).sampler;
    EXPECT_EQ(s.address_mode_u, engine::AddressMode::Repeat);
    EXPECT_EQ(s.address_mode_v, engine::AddressMode::Repeat);
    EXPECT_EQ(s.address_mode_w, engine::AddressMode::ClampToEdge);
    EXPECT_EQ(s.mag_filter, engine::FilterMode::Linear);
    EXPECT_EQ(s.min_filter, engine::FilterMode::Linear);
    EXPECT_EQ(s.mipmap_filter, engine::FilterMode::Linear);
    EXPECT_EQ(s.anisotropy_clamp, 8);
    EXPECT_EQ(s.lod_min_clamp, 0.0f);
    // The longest chain allowed, 16384 down to 1, has 15 levels, so this range cuts none of them
    // off.
    EXPECT_EQ(s.lod_max_clamp, 32.0f);
}

TEST(TextureLoad, TextureWithoutMipsIsOneLevel) {
    Bytes blocks = dxt_encode(pattern_rgba(8, 4), 8, 4, squish::kDxt3);
    engine::Image image = loaded(
        blp2_file({.compression = 2, .alpha_type = 1, .width = 8, .height = 4}, test_palette(), {blocks}));
    EXPECT_EQ(image.mip_level_count, 1u);
    // The whole buffer is compared, so any bytes after level 0 would fail here.
    EXPECT_EQ(image.data, dxt_decode(blocks, 8, 4, squish::kDxt3));
}

TEST(TextureLoad, PalettizedWithoutAlphaComesOutOpaque) {
    engine::Image image = loaded(blp1_file({.content = 1, .alpha_bits = 0, .width = 2, .height = 2},
                                           test_palette(), {Bytes{0, 1, 2, 255}}));
    // Entry i of the test palette comes out as red i + 2, green i + 1 and blue i, modulo 256:
    // index 255 gives 1, 0, 255. With no alpha bits stored, each pixel gets alpha 255.
    EXPECT_EQ(image.data, (Bytes{2, 1, 0, 255, 3, 2, 1, 255, 4, 3, 2, 255, 1, 0, 255, 255}));
}

TEST(TextureLoad, StopsTheChainAtTheFirstLevelOfTheWrongSize) {
    // Level 1 decodes to 3x3 instead of 4x4: only level 0 stays.
    engine::Image wrong = loaded(jpeg_texture({{8, 8}, {3, 3}, {2, 2}}, 8, 8));
    // Level 2 has the right size of 2x2 but is dropped too, because a chain cannot have a gap.
    EXPECT_EQ(wrong.mip_level_count, 1u);
    EXPECT_EQ(wrong.data.size(), 8u * 8u * 4u);
    // JPEG is lossy, so the grey value 77 may be off by a little. The alpha is exact because a
    // 3-channel stream has none and it is filled in.
    EXPECT_NEAR(wrong.data[0], 77, 2);
    EXPECT_EQ(wrong.data[3], 255);

    engine::Image right = loaded(jpeg_texture({{8, 8}, {4, 4}, {2, 2}, {1, 1}}, 8, 8));
    EXPECT_EQ(right.mip_level_count, 4u);
    EXPECT_EQ(right.data.size(), (64u + 16u + 4u + 1u) * 4u);
}

TEST(TextureLoad, ReportsFailuresWithThePath) {
    // Level 3's body is not JPEG data: the whole texture fails although 0..2 converted.
    Bytes broken = jpeg_texture({{8, 8}, {4, 4}, {2, 2}, {1, 1}}, 8, 8);
    // Reads entry 3 of the table of 4-byte little-endian offsets. Just the low two bytes are used,
    // which is enough while the level starts below 65536.
    std::size_t level3 = std::size_t{broken[BLP2_OFFSETS + 12]} | std::size_t{broken[BLP2_OFFSETS + 13]} << 8;
    ASSERT_LT(level3, broken.size());
    // Level 3 is the last one stored, so zeroing up to the end of the file leaves levels 0 to 2
    // intact.
    for (std::size_t i = level3; i < broken.size(); ++i)
        broken[i] = 0x00;

    Bytes short_palette = blp1_file({.content = 1}, Bytes(1000), {});
    // A palette takes 256 * 4 = 1024 bytes; ending the file after 1000 makes the read run out
    // inside it.
    short_palette.resize(BLP1_CONTENT + 1000);

    EXPECT_EQ(load_error(short_palette, "tex/a.blp"),
              "tex/a.blp: Context: image content. Error: Context: direct content. Error: Context: "
              "color palette. Error: Unexpected end of file");
    // `rfind` from position 0 tests for a prefix. What follows it comes from the decoder and is
    // left open.
    EXPECT_EQ(load_error(broken, "tex/b.blp").rfind("tex/b.blp: Convertation error: ", 0), 0u);
    // Two pixels with 8 alpha bits need two index bytes and two alpha bytes, and the level holds
    // three.
    EXPECT_EQ(
        load_error(blp1_file({.content = 1, .alpha_bits = 8, .width = 2, .height = 1}, test_palette(),
                             {Bytes{0, 0, 1}}),
                   "tex/c.blp"),
        "tex/c.blp: Context: image content. Error: Context: direct content. Error: Unexpected end of file");
}

TEST(TextureLoad, RefusesEmptyTextures) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"dxt 0 wide", blp2_file({.compression = 2, .width = 0, .height = 16}, test_palette(), {Bytes(8)}),
         "t.blp: Texture size is 0x16, an empty texture"},
        {"palettized 0 high", blp1_file({.content = 1, .width = 4, .height = 0}, test_palette(), {Bytes(1)}),
         "t.blp: Texture size is 4x0, an empty texture"},
        {"uncompressed 0x0",
         blp2_file({.compression = 3, .width = 0, .height = 0}, test_palette(), {Bytes(4)}),
         "t.blp: Texture size is 0x0, an empty texture"},
        {"dxt with no bytes at level 0",
         [] {
             Bytes b = blp2_file({.compression = 2, .width = 4, .height = 4}, test_palette(), {Bytes(8)});
             // This `put_u32` overwrites four bytes at an offset, so the file keeps its block and
             // only the recorded size becomes 0.
             put_u32(b, BLP2_SIZES, 0);
             return b;
         }(),
         "t.blp: Texture stores no data for its first level"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.bytes, "t.blp"), c.expected) << c.name;
    }
}

TEST(TextureLoad, RefusesTexturesTheRendererCannotHold) {
    // One DXT1 block stands for a whole texture; the missing blocks would decode black.
    auto one_block = [](std::uint32_t w, std::uint32_t h) {
        // The size in the header, not the amount of data, decides what would be allocated, so an
        // eight-byte level is enough to reach each limit.
        return blp2_file({.compression = 2, .width = w, .height = h}, test_palette(), {Bytes(8, 0x55)});
    };
    // The limits are separate. 8192x16383 passes both sides, but at 4 bytes a pixel it takes
    // 536838144 bytes, twice the allowed total.
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"too high", one_block(128, 917'632),
         "t.blp: Texture size is 128x917632, larger than the renderer's 16384 a side"},
        {"too wide", one_block(16'385, 4),
         "t.blp: Texture size is 16385x4, larger than the renderer's 16384 a side"},
        {"half a gigabyte", one_block(8192, 16'383),
         "t.blp: Texture of 8192x16383 with 1 mip levels decodes to 536838144 bytes, more than 268435456"},
        // A JPEG level decodes to its own size, whatever the header says.
        {"jpeg wider than its header", jpeg_texture({{16'400, 8}}, 8, 8),
         "t.blp: Texture size is 16400x8, larger than the renderer's 16384 a side"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.bytes, "t.blp"), c.expected) << c.name;
    }
    // Exactly 16384 is accepted; the limit is inclusive.
    engine::Image widest = loaded(one_block(16'384, 4));
    EXPECT_EQ(widest.width, 16'384u);
    EXPECT_EQ(widest.data.size(), 16'384u * 4u * 4u);
}

// The byte limit is inclusive and covers all levels: 8192x8192 takes exactly 268435456 bytes, and
// its next level would add 67108864. A full chain of 4096x4096 takes 89478484 and fits, while
// 16384x16384 has legal sides but needs 1 GiB.
TEST(TextureLoad, SizeLimitCountsEverySideAndTheWholeChain) {
    struct Case {
        std::uint32_t width, height, levels;
        bool fits;
    } cases[] = {
        {16'384, 1, 15, true},  {16'385, 1, 1, false},      {1, 16'385, 1, false},
        {8192, 8192, 1, true},  // exactly 256 MiB
        {8192, 8192, 2, false}, {16'384, 16'384, 1, false}, {4096, 4096, 13, true},
    };
    for (const auto& c : cases) {
        auto fits = texture::check_texture_size("t.blp", c.width, c.height, c.levels);
        EXPECT_EQ(fits.has_value(), c.fits) << c.width << "x" << c.height << " " << c.levels;
    }
}

TEST(TextureLoad, EmptyMipLevelEndsTheChain) {
    // DXT: level 2 stores nothing; it would decode black, so levels 0 and 1 are kept.
    Bytes dxt = dxt_texture(16, 16, 0, squish::kDxt1);
    // Size entries are 4 bytes each, so + 8 is level 2. Levels 3 and 4 still have data and are
    // dropped with it.
    put_u32(dxt, BLP2_SIZES + 8, 0);
    engine::Image from_dxt = loaded(dxt);
    EXPECT_EQ(from_dxt.mip_level_count, 2u);
    EXPECT_EQ(from_dxt.data.size(), (256u + 64u) * 4u);

    // JPEG: an empty body at level 1 would fail the whole texture; level 0 is kept.
    Bytes jpeg = jpeg_texture({{8, 8}, {4, 4}, {2, 2}, {1, 1}}, 8, 8);
    put_u32(jpeg, BLP2_SIZES + 4, 0);
    engine::Image from_jpeg = loaded(jpeg);
    EXPECT_EQ(from_jpeg.mip_level_count, 1u);
    EXPECT_EQ(from_jpeg.data.size(), 64u * 4u);
}

TEST(TextureLoad, FetchesThroughTheAssetFolder) {
    auto folder = std::filesystem::temp_directory_path() / ("velmora_texture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "textures");
    Bytes bytes = dxt_texture(8, 8, 0, squish::kDxt1);
    {
        // The enclosing block closes the stream, so the file is complete before it is loaded.
        std::ofstream out(folder / "textures/fetched.blp", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    assets::set_asset_root(folder.string());

    // A path the fetcher cannot serve fails with the fetcher's own text, unwrapped.
    auto missing = texture::load_blp_image("textures/missing.blp");
    ASSERT_FALSE(missing.has_value());
    // The expected text is taken from the fetcher itself, so the test does not depend on its
    // wording.
    auto fetch_error = assets::fetch_asset("textures/missing.blp");
    ASSERT_FALSE(fetch_error.has_value());
    EXPECT_EQ(missing.error(), fetch_error.error());

    auto image = texture::load_blp_image("textures/fetched.blp");
    // The image owns its pixels, so the folder can go before the checks, and a failing check from
    // here on leaves nothing behind.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->data, loaded(bytes).data);
    EXPECT_EQ(image->mip_level_count, 4u);
}
