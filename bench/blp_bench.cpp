// Texture decoding cost: a 512x512 texture with its full mip chain (10 levels) through
// the game's loader, against bare libsquish / libjpeg-turbo decodes of the same data.
// The ratio of each pair is the reader's overhead (parse, copies, checks, RGBA packing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <squish.h>

#include "qel_blp_test/blp_test_files.hpp"
#include "data/texture/texture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t SIZE = 512;
// Both tables have room for 16 four-byte entries: 20 + 64 = 84 and 84 + 64 = 148, where the
// content starts.
constexpr std::size_t BLP2_OFFSETS = 20, BLP2_SIZES = 84, BLP2_CONTENT = 148;

// Writes little-endian at a given position, growing the buffer when it is too short; with `at`
// equal to the size, it appends.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A repeatable image, different in each channel, so that every run compresses and decodes the same
// data.
Bytes pattern(std::uint32_t w, std::uint32_t h, int channels) {
    // Widening the first factor makes the whole product a size_t.
    Bytes out(std::size_t{w} * h * channels);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &out[(std::size_t{y} * w + x) * channels];
            for (int c = 0; c < channels; ++c) {
                // The shift applies to x * y before the xor. For x = 8, y = 4, c = 1: 32 + 24 =
                // 56, 32 >> 4 = 2, and 56 ^ 2 = 58. The cast keeps the low 8 bits.
                p[c] = static_cast<std::uint8_t>((x * (c + 3) + y * (7 - c)) ^ (x * y >> 4));
            }
        }
    }
    return out;
}

// Level 0 is 512 and level 9 is 512 >> 9 = 1, which makes the ten levels; the maximum keeps the
// side from reaching 0 after that.
std::uint32_t level_side(std::uint32_t level) { return std::max<std::uint32_t>(1, SIZE >> level); }

// The same levels in two forms: the loader reads `file`, the bare decoders read `levels`.
struct Texture {
    Bytes file;  // the BLP file
    std::vector<Bytes> levels;  // DXT blocks, or complete JPEG streams, per level
};

// Leaves the offset and size tables zero; append_levels fills them in once the bodies are placed.
Bytes blp2_header(std::uint32_t content, std::uint8_t compression, std::uint8_t alpha_type) {
    Bytes out{'B', 'L', 'P', '2'};
    put_u32(out, 4, content);
    // Only 8 bytes exist so far, and the next four are set by index.
    out.resize(12);
    out[8] = compression;
    out[9] = 8;
    out[10] = alpha_type;
    out[11] = 1;
    put_u32(out, 12, SIZE);
    put_u32(out, 16, SIZE);
    out.resize(BLP2_CONTENT, 0);
    return out;
}

// Expects a file that already has its header, so that the table entries are overwritten in place
// and only the bodies add length.
void append_levels(Bytes& file, const std::vector<Bytes>& bodies) {
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        // Must be taken before the insert, while the file's end is still the body's start.
        put_u32(file, BLP2_OFFSETS + 4 * k, static_cast<std::uint32_t>(file.size()));
        put_u32(file, BLP2_SIZES + 4 * k, static_cast<std::uint32_t>(bodies[k].size()));
        file.insert(file.end(), bodies[k].begin(), bodies[k].end());
    }
}

const Texture& dxt5_texture() {
    static const Texture texture = [] {
        Texture t;
        t.file = blp2_header(1, 2, 7);
        // Level 0 therefore starts at 148 + 1024 = 1172, the first offset recorded.
        t.file.resize(BLP2_CONTENT + 1024, 0);  // palette
        for (std::uint32_t k = 0; k < 10; ++k) {
            std::uint32_t side = level_side(k);
            Bytes rgba = pattern(side, side, 4);
            // DXT5 uses 16 bytes for each 4 x 4 block, rounded up to whole blocks: 262,144 bytes
            // for level 0, and still 16 for the levels of side 2 and 1.
            Bytes blocks(static_cast<std::size_t>(
                squish::GetStorageRequirements(int(side), int(side), squish::kDxt5)));
            // Range fit is the library's quick colour method. It shapes only this preparation,
            // which runs before the timed loops.
            squish::CompressImage(rgba.data(), int(side), int(side), blocks.data(),
                                  squish::kDxt5 | squish::kColourRangeFit);
            t.levels.push_back(std::move(blocks));
        }
        append_levels(t.file, t.levels);
        return t;
    }();
    return texture;
}

const Texture& jpeg_texture() {
    static const Texture texture = [] {
        Texture t;
        for (std::uint32_t k = 0; k < 10; ++k) {
            std::uint32_t side = level_side(k);
            t.levels.push_back(blp_test::jpeg_encode(pattern(side, side, 4), side, side, 4, 90));
        }
        // The shared header is the streams' common prefix (the tables before each SOF).
        std::size_t common = t.levels[0].size();
        // Starts from the whole first stream and can only shrink: if one stream agrees with it for
        // 600 bytes and a later one for 580, 580 remains.
        for (const auto& s : t.levels) {
            std::size_t n = 0;
            while (n < common && n < s.size() && s[n] == t.levels[0][n])
                ++n;
            common = n;
        }
        t.file = blp2_header(0, 0, 8);
        // Appends the prefix's length at 148, so the prefix itself starts at 152.
        put_u32(t.file, t.file.size(), static_cast<std::uint32_t>(common));
        t.file.insert(t.file.end(), t.levels[0].begin(),
                      t.levels[0].begin() + static_cast<std::ptrdiff_t>(common));
        // Two bytes that `common` does not count. The bodies are still found, since append_levels
        // records their real positions.
        t.file.insert(t.file.end(), {0, 0});
        std::vector<Bytes> bodies;
        // Each body is what follows the prefix, so prefix and body joined give the complete stream
        // again; t.levels keeps the streams whole for the bare decoder.
        for (const auto& s : t.levels)
            bodies.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(common), s.end());
        append_levels(t.file, bodies);
        return t;
    }();
    return texture;
}

// Marks the run as failed unless the loader returned all ten levels, so that a partial load is not
// reported as a fast one. The error text is read only when there is no image.
void check_loaded(benchmark::State& state, const tl::expected<engine::Image, std::string>& image) {
    if (!image || image->mip_level_count != 10) {
        state.SkipWithError(image ? "wrong mip count" : image.error().c_str());
    }
}

void BM_LoaderDxt5(benchmark::State& state) {
    // Fetched before the loop, so the building and compressing are not timed.
    const Texture& t = dxt5_texture();
    for (auto _ : state) {
        auto image = texture::image_from_blp_bytes("bench.blp", t.file);
        check_loaded(state, image);
        benchmark::DoNotOptimize(image);
    }
}

void BM_BareSquishDxt5(benchmark::State& state) {
    const Texture& t = dxt5_texture();
    for (auto _ : state) {
        // Fresh output per level, as a real decode has to allocate it too.
        for (std::uint32_t k = 0; k < 10; ++k) {
            std::uint32_t side = level_side(k);
            Bytes rgba(std::size_t{side} * side * 4);
            squish::DecompressImage(rgba.data(), int(side), int(side), t.levels[k].data(), squish::kDxt5);
            benchmark::DoNotOptimize(rgba.data());
        }
    }
}

// libsquish's per-block call over the same levels, without its OpenMP image loop.
void BM_BareSquishBlocksDxt5(benchmark::State& state) {
    const Texture& t = dxt5_texture();
    // One decoded block: 4 x 4 pixels of 4 bytes.
    std::uint8_t block[64];
    for (auto _ : state) {
        for (std::uint32_t k = 0; k < 10; ++k) {
            std::uint32_t side = level_side(k);
            Bytes rgba(std::size_t{side} * side * 4);
            const std::uint8_t* source = t.levels[k].data();
            for (std::uint32_t by = 0; by < side; by += 4) {
                // Blocks are stored row by row, 16 bytes each, so the source simply moves on with
                // the inner loop.
                for (std::uint32_t bx = 0; bx < side; bx += 4, source += 16) {
                    squish::Decompress(block, source, squish::kDxt5);
                    // Clips the block to the level's edge. At side 2 only 2 rows of 8 bytes are
                    // copied; a full block would write past the 16-byte output.
                    for (std::uint32_t y = 0; y < std::min<std::uint32_t>(4, side - by); ++y) {
                        std::copy_n(block + y * 16, std::min<std::uint32_t>(4, side - bx) * 4,
                                    rgba.data() + (std::size_t{by + y} * side + bx) * 4);
                    }
                }
            }
            benchmark::DoNotOptimize(rgba.data());
        }
    }
}

void BM_LoaderJpeg(benchmark::State& state) {
    const Texture& t = jpeg_texture();
    for (auto _ : state) {
        auto image = texture::image_from_blp_bytes("bench.blp", t.file);
        check_loaded(state, image);
        benchmark::DoNotOptimize(image);
    }
}

void BM_BareLibjpeg(benchmark::State& state) {
    const Texture& t = jpeg_texture();
    for (auto _ : state) {
        for (const Bytes& stream : t.levels) {
            jpeg_decompress_struct cinfo{};
            jpeg_error_mgr errors{};
            // Has to be in place before the decompressor is created, as creation can already
            // report errors. The standard handler ends the process on a fatal one.
            cinfo.err = jpeg_std_error(&errors);
            jpeg_create_decompress(&cinfo);
            jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
            jpeg_read_header(&cinfo, TRUE);
            // Set between these two calls because reading the header fills in a default and
            // starting the decode fixes the choice. CMYK gives four bytes a pixel, which the sizes
            // below rely on.
            cinfo.out_color_space = JCS_CMYK;
            jpeg_start_decompress(&cinfo);
            // The output dimensions are valid only once decompression has started.
            Bytes pixels(std::size_t{cinfo.output_width} * cinfo.output_height * 4);
            // Each call delivers at most one row and advances output_scanline, which both picks
            // the next row's address and ends the loop.
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = pixels.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 4;
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            // Allowed only after all rows have been read; the destroy that follows frees the
            // decoder's memory, once per stream.
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            benchmark::DoNotOptimize(pixels.data());
        }
    }
}

}  // namespace

BENCHMARK(BM_LoaderDxt5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSquishDxt5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSquishBlocksDxt5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoaderJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
