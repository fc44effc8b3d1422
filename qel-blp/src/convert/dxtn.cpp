// DXT1/3/5 levels through libsquish. Missing trailing blocks decode as all-zero blocks.
// The level's size comes from the header alone, so it is checked against
// MAX_DECODED_BYTES before anything is allocated.
#include <algorithm>

#include <squish.h>

#include "convert/convert.hpp"

namespace qel_blp::convert {

namespace {

int squish_flags(DxtnFormat format) {
    switch (format) {
        case DxtnFormat::Dxt1: return squish::kDxt1;
        case DxtnFormat::Dxt3: return squish::kDxt3;
        case DxtnFormat::Dxt5: return squish::kDxt5;
    }
    return squish::kDxt1;
}

// Block by block through squish::Decompress rather than squish::DecompressImage: the
// latter opens an OpenMP team per call, which many loader threads decoding at once
// oversubscribe badly (tens of times slower on a busy machine). Pixels of blocks that
// overhang the right or bottom edge are dropped.
void decode_blocks(const std::uint8_t* blocks, std::uint32_t width, std::uint32_t height, int flags,
                   std::size_t block_size, std::uint8_t* out) {
    std::uint8_t decoded[16 * 4];
    std::size_t row_bytes = std::size_t{width} * 4;
    for (std::uint32_t by = 0; by < height; by += 4) {
        for (std::uint32_t bx = 0; bx < width; bx += 4) {
            squish::Decompress(decoded, blocks, flags);
            blocks += block_size;
            std::uint32_t visible_w = std::min<std::uint32_t>(4, width - bx);
            std::uint32_t visible_h = std::min<std::uint32_t>(4, height - by);
            for (std::uint32_t y = 0; y < visible_h; ++y) {
                std::copy_n(decoded + y * 16, visible_w * 4,
                            out + (by + y) * row_bytes + std::size_t{bx} * 4);
            }
        }
    }
}

}  // namespace

Result dxtn_to_image(const BlpHeader& header, const DxtnContent& content, std::uint32_t level) {
    if (level >= content.images.size())
        return tl::unexpected(no_image_at(level));
    const Bytes& stored = content.images[level].blocks;
    std::uint32_t width = header.level_width(level);
    std::uint32_t height = header.level_height(level);
    std::uint64_t pixels = std::uint64_t{width} * height;  // w, h < 2^32: no overflow
    if (pixels > MAX_DECODED_BYTES / 4) {
        return tl::unexpected(BlpConvertError{BlpConvertError::TooLarge{level, width, height}});
    }
    // Only level 0 can be 0 wide or high; the decompressor must not see it. The empty
    // image is refused by the texture loader, which knows what an empty texture means.
    if (width == 0 || height == 0) {
        return DecodedImage{width, height, PixelLayout::Rgba8, {}};
    }

    std::size_t block_size = content.format == DxtnFormat::Dxt1 ? 8 : 16;
    std::size_t expected = ((width + std::size_t{3}) / 4) * ((height + std::size_t{3}) / 4) * block_size;
    const std::uint8_t* blocks = stored.data();
    Bytes padded;
    if (stored.size() < expected) {
        padded.assign(expected, 0);
        std::copy(stored.begin(), stored.end(), padded.begin());
        blocks = padded.data();
    }
    DecodedImage result{width, height, PixelLayout::Rgba8, Bytes(static_cast<std::size_t>(pixels) * 4)};
    decode_blocks(blocks, width, height, squish_flags(content.format), block_size, result.pixels.data());
    return result;
}

}  // namespace qel_blp::convert
