// BLP files are a header, a 256-colour palette (direct content) or a shared JPEG header,
// then one block of bytes per mip level, found through 16 offsets and 16 sizes.
#include "blp.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>

#include <jpeglib.h>
#include <squish.h>

namespace demo {

namespace {

constexpr std::uint32_t MAX_LEVELS = 16;
constexpr int JPEG_QUALITY = 90;

// The next level: half the size (at least 1), each pixel the mean of the ones it covers.
Image halve(const Image& src) {
    Image dst;
    dst.width = std::max(1u, src.width / 2);
    dst.height = std::max(1u, src.height / 2);
    dst.rgba.resize(std::size_t{dst.width} * dst.height * 4);
    std::uint32_t fx = src.width / dst.width, fy = src.height / dst.height;
    for (std::uint32_t y = 0; y < dst.height; ++y)
        for (std::uint32_t x = 0; x < dst.width; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint32_t sum = 0;
                for (std::uint32_t dy = 0; dy < fy; ++dy)
                    for (std::uint32_t dx = 0; dx < fx; ++dx)
                        sum += src.rgba[((std::size_t{y} * fy + dy) * src.width + x * fx + dx) * 4 + c];
                dst.rgba[(std::size_t{y} * dst.width + x) * 4 + c] =
                    static_cast<std::uint8_t>((sum + fx * fy / 2) / (fx * fy));
            }
    return dst;
}

std::vector<Image> mip_chain(const Image& picture) {
    std::vector<Image> levels{picture};
    std::uint32_t count = blp_level_count(picture.width, picture.height);
    while (levels.size() < count)
        levels.push_back(halve(levels.back()));
    return levels;
}

// ---------------------------------------------------------------- DXT

int squish_flags(BlpKind kind) {
    switch (kind) {
        case BlpKind::Dxt1: return squish::kDxt1 | squish::kColourClusterFit;
        case BlpKind::Dxt3: return squish::kDxt3 | squish::kColourClusterFit;
        default: return squish::kDxt5 | squish::kColourClusterFit;
    }
}

// Block by block, left to right and top to bottom; pixels of a block that lie past the
// level's edge are masked out. (One call per block: the library's whole-image call
// spreads small pictures over threads, which costs more than it saves here.)
Bytes dxt_level(const Image& level, BlpKind kind) {
    int flags = squish_flags(kind);
    std::size_t block_size = kind == BlpKind::Dxt1 ? 8 : 16;
    std::uint32_t bw = (level.width + 3) / 4, bh = (level.height + 3) / 4;
    Bytes blocks(std::size_t{bw} * bh * block_size);
    std::array<std::uint8_t, 64> pixels{};
    for (std::uint32_t by = 0; by < bh; ++by)
        for (std::uint32_t bx = 0; bx < bw; ++bx) {
            int mask = 0;
            for (std::uint32_t py = 0; py < 4; ++py)
                for (std::uint32_t px = 0; px < 4; ++px) {
                    std::uint32_t x = bx * 4 + px, y = by * 4 + py, i = py * 4 + px;
                    if (x >= level.width || y >= level.height)
                        continue;
                    mask |= 1 << i;
                    std::copy_n(&level.rgba[(std::size_t{y} * level.width + x) * 4], 4, &pixels[i * 4]);
                }
            squish::CompressMasked(pixels.data(), mask, &blocks[(std::size_t{by} * bw + bx) * block_size],
                                   flags);
        }
    return blocks;
}

// ---------------------------------------------------------------- palettized

struct Palette {
    std::vector<Rgba> colours;  // 256

    std::uint8_t nearest(const std::uint8_t* p) const {
        int best = 0, best_distance = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            int dr = colours[i].r - p[0], dg = colours[i].g - p[1], db = colours[i].b - p[2];
            int d = dr * dr + dg * dg + db * db;
            if (d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        return static_cast<std::uint8_t>(best);
    }
};

// The 256 most common colours of the picture at 5 bits per channel (ties by colour
// value, so the result never depends on iteration order); unused entries stay black.
Palette make_palette(const Image& picture) {
    std::map<std::uint32_t, std::uint32_t> counts;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        std::uint32_t key =
            (picture.rgba[i] >> 3) << 10 | (picture.rgba[i + 1] >> 3) << 5 | picture.rgba[i + 2] >> 3;
        ++counts[key];
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked(counts.begin(), counts.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.second > b.second; });
    Palette palette;
    palette.colours.resize(256);
    for (std::size_t i = 0; i < ranked.size() && i < 256; ++i) {
        std::uint32_t key = ranked[i].first;
        auto expand = [](std::uint32_t v5) { return static_cast<std::uint8_t>(v5 << 3 | v5 >> 2); };
        palette.colours[i] = {expand(key >> 10 & 31), expand(key >> 5 & 31), expand(key & 31), 255};
    }
    return palette;
}

// Palette entries are stored as the bytes blue, green, red, alpha.
void write_palette(ByteWriter& w, const Palette& palette) {
    for (const Rgba& c : palette.colours) {
        w.u8(c.b);
        w.u8(c.g);
        w.u8(c.r);
        w.u8(c.a);
    }
}

// One palettized level: an index byte per pixel, then the alpha values packed by
// `alpha_bits` (here 0 or 8).
Bytes palettized_level(const Image& level, const Palette& palette, std::uint32_t alpha_bits) {
    std::size_t n = std::size_t{level.width} * level.height;
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = palette.nearest(&level.rgba[i * 4]);
    if (alpha_bits == 8)
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(level.rgba[i * 4 + 3]);
    return out;
}

// ---------------------------------------------------------------- JPEG

// One complete JPEG stream of a level. The decoder's first and third channels trade
// places after decoding, so the pixels go in as blue, green, red.
Bytes jpeg_stream(const Image& level) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = level.width;
    cinfo.image_height = level.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, JPEG_QUALITY, TRUE);
    cinfo.optimize_coding = FALSE;  // standard tables, the same for every level
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t{level.width} * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* src = &level.rgba[std::size_t{cinfo.next_scanline} * level.width * 4];
        for (std::uint32_t x = 0; x < level.width; ++x) {
            row[x * 3] = src[x * 4 + 2];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// Where the frame header (SOF0) starts: everything before it (start of image, JFIF
// segment, quantisation tables) is the same for every level of one quality.
std::size_t frame_start(const Bytes& jpeg) {
    std::size_t at = 2;  // past the start-of-image marker
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == 0xC0)
            return at;
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    throw std::logic_error("JPEG stream without a frame header");
}

// ---------------------------------------------------------------- files

void write_tables(ByteWriter& w, std::size_t tables_at, std::uint32_t level, std::uint32_t offset,
                  std::uint32_t size) {
    w.put_u32(tables_at + level * 4, offset);
    w.put_u32(tables_at + MAX_LEVELS * 4 + level * 4, size);
}

// Appends the level blocks and fills the offset and size tables that start at `tables_at`.
void write_levels(ByteWriter& w, std::size_t tables_at, const std::vector<Bytes>& blocks) {
    for (std::uint32_t k = 0; k < blocks.size(); ++k) {
        write_tables(w, tables_at, k, static_cast<std::uint32_t>(w.size()),
                     static_cast<std::uint32_t>(blocks[k].size()));
        w.bytes(blocks[k]);
    }
}

// An uncompressed level: each pixel's bytes blue, green, red, alpha.
Bytes uncompressed_level(const Image& level) {
    Bytes out(level.rgba.size());
    for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i] = level.rgba[i + 2];
        out[i + 1] = level.rgba[i + 1];
        out[i + 2] = level.rgba[i];
        out[i + 3] = level.rgba[i + 3];
    }
    return out;
}

Bytes encode_blp2(const std::vector<Image>& levels, BlpKind kind) {
    ByteWriter w;
    w.text("BLP2");
    w.u32(1);  // direct content
    bool palettized = kind == BlpKind::Palettized, uncompressed = kind == BlpKind::Uncompressed;
    w.u8(palettized ? 1 : uncompressed ? 3 : 2);  // compression: palettized, uncompressed or DXT
    std::uint8_t alpha_bits = kind == BlpKind::Dxt1 ? 0 : 8;
    std::uint8_t alpha_type = kind == BlpKind::Dxt3 ? 1 : kind == BlpKind::Dxt5 ? 7 : 0;
    if (palettized || uncompressed)
        alpha_type = 8;
    w.u8(alpha_bits);
    w.u8(alpha_type);
    w.u8(1);  // has mip levels
    w.u32(levels[0].width);
    w.u32(levels[0].height);
    std::size_t tables_at = w.size();
    w.zeros(MAX_LEVELS * 8);
    Palette palette =
        palettized ? make_palette(levels[0]) : Palette{std::vector<Rgba>(256, Rgba{0, 0, 0, 0})};
    write_palette(w, palette);
    std::vector<Bytes> blocks;
    for (const Image& level : levels)
        blocks.push_back(palettized     ? palettized_level(level, palette, alpha_bits)
                         : uncompressed ? uncompressed_level(level)
                                        : dxt_level(level, kind));
    write_levels(w, tables_at, blocks);
    return w.take();
}

Bytes encode_blp1(const std::vector<Image>& levels, BlpKind kind) {
    ByteWriter w;
    w.text("BLP1");
    bool jpeg = kind == BlpKind::Jpeg;
    w.u32(jpeg ? 0 : 1);  // content
    w.u32(0);  // alpha bits
    w.u32(levels[0].width);
    w.u32(levels[0].height);
    w.u32(jpeg ? 0 : 4);  // extra: kept by the reader, uninterpreted
    w.u32(1);  // has mip levels
    std::size_t tables_at = w.size();
    w.zeros(MAX_LEVELS * 8);
    std::vector<Bytes> blocks;
    if (jpeg) {
        std::vector<Bytes> streams;
        for (const Image& level : levels)
            streams.push_back(jpeg_stream(level));
        std::size_t h = frame_start(streams[0]);
        Bytes header(streams[0].begin(), streams[0].begin() + static_cast<std::ptrdiff_t>(h));
        for (const Bytes& s : streams) {
            if (frame_start(s) != h || !std::equal(header.begin(), header.end(), s.begin()))
                throw std::logic_error("JPEG levels with different headers");
            blocks.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(h), s.end());
        }
        w.u32(static_cast<std::uint32_t>(h));
        w.bytes(header);
        w.zeros(2);  // the header block carries two bytes beyond the header proper
    } else {
        Palette palette = make_palette(levels[0]);
        write_palette(w, palette);
        for (const Image& level : levels)
            blocks.push_back(palettized_level(level, palette, 0));
    }
    write_levels(w, tables_at, blocks);
    return w.take();
}

}  // namespace

Image draw(std::uint32_t width, std::uint32_t height,
           const std::function<Rgba(std::uint32_t, std::uint32_t)>& pixel) {
    Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            Rgba c = pixel(x, y);
            std::uint8_t* p = &image.rgba[(std::size_t{y} * width + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    return image;
}

Bytes encode_blp(const Image& picture, BlpKind kind) {
    std::vector<Image> levels = mip_chain(picture);
    if (kind == BlpKind::Jpeg || kind == BlpKind::PalettizedOld)
        return encode_blp1(levels, kind);
    return encode_blp2(levels, kind);
}

}  // namespace demo
